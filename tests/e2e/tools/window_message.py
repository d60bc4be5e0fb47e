#!/usr/bin/env python3
"""What a screen reader finds in the console's window outside its web document: waits until the
window shows a label with the given text and a push button with the given name, and prints both as
JSON, with what describes the button (its described-by relation). Fails after the given number of
seconds.
    window_message.py APP_NAME LABEL_TEXT BUTTON_NAME SECONDS"""
import json
import sys
import time

from atspi_walk import Atspi, applications, role_of, walk


def shown(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def described_by(node):
    names = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.DESCRIBED_BY:
            names += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return names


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
            print(json.dumps({
                'label': {'name': label.get_name(), 'role': role_of(label)},
                'button': {'name': button.get_name(), 'role': role_of(button),
                           'describedBy': described_by(button)},
            }, ensure_ascii=False))
            return 0
        time.sleep(0.25)
    print(f'timed out waiting for {label_text!r} and the button {button_name!r}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
