#!/usr/bin/env python3
"""Reads and drives the notification server of the test's session bus (python3-dbusmock's
notification_daemon template, started by the test):

  notifications.py calls              the Notify calls so far, as JSON: [{id, replacesId, appName,
                                      summary, body, actions, hints}] (id: what the server answered)
  notifications.py invoke ID ACTION   the user activates the notification ID (ACTION "default": its
                                      body) or one of its buttons: the server's ActionInvoked signal
"""
import json
import sys

import dbus

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'


def mock():
    return dbus.Interface(dbus.SessionBus().get_object(NAME, PATH), 'org.freedesktop.DBus.Mock')


def calls():
    shown, next_id = [], 1
    for _, args in mock().GetMethodCalls('Notify'):
        replaces = int(args[1])
        # The template answers a replacement with its id, and numbers new ones from 1.
        if replaces:
            answered = replaces
        else:
            answered, next_id = next_id, next_id + 1
        shown.append({
            'id': answered,
            'replacesId': replaces,
            'appName': str(args[0]),
            'summary': str(args[3]),
            'body': str(args[4]),
            'actions': [str(a) for a in args[5]],
            'hints': {str(k): str(v) for k, v in args[6].items()},
        })
    return shown


def main():
    if sys.argv[1:2] == ['calls']:
        print(json.dumps(calls(), ensure_ascii=False))
    elif sys.argv[1:2] == ['invoke'] and len(sys.argv) == 4:
        mock().EmitSignal(NAME, 'ActionInvoked', 'us', [dbus.UInt32(int(sys.argv[2])), sys.argv[3]])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
