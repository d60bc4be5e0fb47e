#!/usr/bin/env python3
"""The installed console as its user starts it, read from outside as a screen reader reads it. Run
inside the user's D-Bus session (dbus-run-session): starts Xvfb, the accessibility bus and
/usr/bin/brindlewood-console; waits until the dashboard shows the device's name; asks the console's
local service for its status with the key its manager wrote for this user; prints both as JSON,
with the executables of the console's child processes, and ends what it started. Fails after the
given number of seconds.
    dashboard_device.py SECONDS"""
import json
import os
import subprocess
import sys
import time
import urllib.request

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

from atspi_walk import Atspi, applications, walk  # noqa: E402

APP = '/usr/bin/brindlewood-console'
SERVICE = 'http://127.0.0.1:43120'
NAME_LABEL = '设备名称'
PLACEHOLDER = '正在获取设备信息…'


def wait_for(condition, deadline, what, console=None):
    """Polls `condition` until it gives a truthy value; errors count as "not yet". Stops early when
    the console has ended."""
    last_error = None
    while time.monotonic() < deadline:
        if console is not None and console.poll() is not None:
            raise RuntimeError(f'the console ended with status {console.returncode} while waiting for {what}')
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # not there yet
            last_error = error
        time.sleep(0.1)
    raise TimeoutError(f'timed out waiting for {what}' + (f' (last error: {last_error})' if last_error else ''))


def start_display():
    """Xvfb on the first free display, which it reports itself (-displayfd)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp', '-screen', '0', '1280x900x24'],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reported:
        number = reported.readline().strip()
    if not number:
        raise RuntimeError(f'Xvfb reported no display (status {server.poll()})')
    return server, f':{number}'


def enable_accessibility(deadline):
    """The accessibility bus, switched on as a screen reader's session has it."""
    launcher = subprocess.Popen(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'])
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    enable = GLib.Variant('(ssv)', ('org.a11y.Status', 'IsEnabled', GLib.Variant('b', True)))
    wait_for(lambda: session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties', 'Set',
                                       enable, None, Gio.DBusCallFlags.NO_AUTO_START, 5000, None) or True,
             deadline, 'the accessibility bus')
    return launcher


def text_of(node):
    text = node.get_text_iface()
    return (Atspi.Text.get_text(text, 0, -1) if text else node.get_name() or '').strip()


def shown_device_name():
    """The value beside the dashboard's device-name label, once it is no longer the placeholder."""
    for app in applications('brindlewood-console'):
        for node in walk(app):
            if node.get_role() == Atspi.Role.DESCRIPTION_TERM and text_of(node) == NAME_LABEL:
                row = node.get_parent()
                values = [row.get_child_at_index(i) for i in range(row.get_child_count())]
                shown = [text_of(v) for v in values if v.get_role() == Atspi.Role.DESCRIPTION_VALUE]
                if shown and shown[0] != PLACEHOLDER:
                    return shown[0]
    return None


def service_status():
    with open(os.path.expanduser('~/.brindlewood-console/service-key'), encoding='utf-8') as file:
        key = file.read().strip()
    request = urllib.request.Request(f'{SERVICE}/api/status', headers={'Authorization': f'Bearer {key}'})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def parent_of(pid):
    with open(f'/proc/{pid}/stat', encoding='utf-8', errors='replace') as file:
        return int(file.read().rsplit(')', 1)[1].split()[1])


def child_executables(pid):
    """The executables of a process's children (its manager among them)."""
    found = []
    for entry in filter(str.isdigit, os.listdir('/proc')):
        try:
            if parent_of(entry) == pid:
                found.append(os.readlink(f'/proc/{entry}/exe'))
        except OSError:  # ended meanwhile
            continue
    return sorted(found)


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    started = []
    try:
        display, os.environ['DISPLAY'] = start_display()
        started.append(display)
        started.append(enable_accessibility(deadline))
        console = subprocess.Popen([APP])
        started.append(console)
        shown = wait_for(shown_device_name, deadline, 'the device name on the dashboard', console)
        status = wait_for(service_status, deadline, "the local service's status", console)
        found = {'shown': shown, 'status': status, 'children': child_executables(console.pid)}
        print(json.dumps(found, ensure_ascii=False), flush=True)
        return 0
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


if __name__ == '__main__':
    sys.exit(main())
