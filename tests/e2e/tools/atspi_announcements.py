#!/usr/bin/env python3
"""Prints, one JSON line each, the announcements that applications raise on the accessibility bus
(what a screen reader speaks whatever has the focus): {"text": ..., "app": ...}. Prints "ready"
first, once it listens, and ends after the given number of seconds."""
import json
import sys

from atspi_walk import Atspi
from gi.repository import GLib


def text_of(event):
    data = event.any_data
    if isinstance(data, str) and data:
        return data
    # Some releases put the text in the type's detail ("object:announcement:<text>").
    parts = (event.type or '').split(':', 2)
    return parts[2] if len(parts) == 3 else ''


def on_event(event):
    try:
        app = event.source.get_application().get_name() if event.source else ''
    except Exception:
        app = ''
    print(json.dumps({'text': text_of(event), 'app': app}, ensure_ascii=False), flush=True)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    listener = Atspi.EventListener.new(on_event)
    listener.register('object:announcement')
    print('ready', flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()


if __name__ == '__main__':
    main()
