"""The accessible tree of a running application, walked as a screen reader reads it (AT-SPI)."""
import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402,F401  (re-exported to the tools)

# The tools' names for the roles they report, found by the role itself: AT-SPI's own names change
# between releases (2.46 on Debian 12 names a push button "push button", 2.56 on Debian 13
# "button"), its role numbers do not.
ROLE_NAMES = {
    Atspi.Role.PUSH_BUTTON: 'push button',
    Atspi.Role.TOGGLE_BUTTON: 'toggle button',
    Atspi.Role.COMBO_BOX: 'combo box',
    Atspi.Role.LABEL: 'label',
    Atspi.Role.STATUS_BAR: 'status bar',
    Atspi.Role.LOG: 'log',
    Atspi.Role.ALERT: 'alert',
}


def role_of(node):
    """The node's role by the tools' names above; None for any other role."""
    return ROLE_NAMES.get(node.get_role())


def walk(node, depth=0):
    """The node and every node beneath it, 60 levels deep at most; a node gone while reading is
    skipped (the tree changes under a live application: the next round sees the new one)."""
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:  # gone since it was reached
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def applications(app_name):
    """The desktop's applications whose name contains `app_name`."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app_name in (app.get_name() or ''):
            yield app
