#!/usr/bin/env python3
"""What a screen reader finds in the console's window outside its web document: waits until the
window shows a label with the given text and a push button with the given name, prints both as
JSON, and presses the button as assistive technology does (its AT-SPI action). Fails after the
given number of seconds.
    window_message.py APP_NAME LABEL_TEXT BUTTON_NAME SECONDS"""
import json
import sys
import time

from atspi_walk import Atspi, applications, walk


def shown(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def find(app_name, label_text, button_name):
    for app in applications(app_name):
        label = button = None
        for node in walk(app):
            try:
                role, name = node.get_role(), node.get_name() or ''
                if role == Atspi.Role.LABEL and name == label_text and shown(node):
                    label = node
                if role == Atspi.Role.PUSH_BUTTON and name == button_name and shown(node):
                    button = node
            except Exception:  # a node gone while reading
                continue
        if label and button:
            return label, button
    return None


def main():
    app_name, label_text, button_name, timeout = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find(app_name, label_text, button_name)
        if found:
            label, button = found
            action = button.get_action_iface()
            print(json.dumps({
                'label': {'name': label.get_name(), 'role': label.get_role_name()},
                'button': {'name': button.get_name(), 'role': button.get_role_name(),
                           'action': action.get_action_name(0) if action else None},
            }, ensure_ascii=False))
            if not action or not action.do_action(0):
                print(f'the button {button_name!r} cannot be pressed', file=sys.stderr)
                return 1
            return 0
        time.sleep(0.25)
    print(f'timed out waiting for {label_text!r} and the button {button_name!r}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
