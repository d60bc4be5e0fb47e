#!/usr/bin/env python3
"""Prints, as JSON, what a screen reader finds in the console's window: the web document's name,
the language of its first run of text, the named buttons (with their roles), and the live regions. Waits until the
document shows the given button name, or fails after the given number of seconds."""
import json
import sys
import time

from atspi_walk import Atspi, applications, role_of, walk


def attributes(node):
    try:
        return dict(node.get_attributes() or {})
    except Exception:
        return {}


def document_of(app):
    for node in walk(app):
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return node
    return None


def read(app_name):
    for app in applications(app_name):
        document = document_of(app)
        if document is None:
            continue
        buttons, regions = [], []
        for node in walk(document):
            role = role_of(node)
            name = node.get_name() or ''
            if role in ('push button', 'toggle button', 'combo box') and name:
                buttons.append({'name': name, 'role': role})
            if role in ('status bar', 'log', 'alert'):
                found = attributes(node)
                regions.append({'role': role, 'name': name, 'live': found.get('live') or found.get('container-live')})
        # WebKitGTK leaves the document's own locale empty; the language of a run of text is in
        # the text attributes of the element that holds it.
        languages = {}
        for node in walk(document):
            try:
                text = node.get_text_iface()
                if text is None:
                    continue
                # The run's own attributes, without the defaults (get_text_attributes, the same
                # call, is deprecated from AT-SPI 2.56 on).
                run = Atspi.Text.get_attribute_run(text, 0, False)[0]
                language = dict(run or {}).get('language')
                if language:
                    languages[(Atspi.Text.get_text(text, 0, 40) or '').strip('\ufffc ')] = language
            except Exception:  # a node gone while reading
                continue
        return {
            'frame': app.get_child_at_index(0).get_name() if app.get_child_count() else None,
            'document': document.get_name(),
            'languages': languages,
            'attributes': attributes(document),
            'buttons': buttons,
            'regions': regions,
        }
    return None


def main():
    app_name, wanted, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = read(app_name)
        if last and any(b['name'] == wanted for b in last['buttons']):
            print(json.dumps(last, ensure_ascii=False))
            return 0
        time.sleep(0.25)
    print(json.dumps(last, ensure_ascii=False))
    print(f'timed out waiting for the button {wanted!r}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
