"""The dock of a test session: records every launcher-entry signal
(com.canonical.Unity.LauncherEntry.Update) on the session bus, one JSON object per line:

    {"path": "/com/...", "signature": "(sa{sv})", "app_uri": "application://...",
     "properties": {"count": {"type": "x", "value": 7},
                    "count-visible": {"type": "b", "value": true}}}

    /usr/bin/python3 launcher_listener.py LOG

Once it listens it owns the name test.kestrin.LauncherListener, so that a test can wait for
it. Runs until it is ended."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "test.kestrin.LauncherListener"
INTERFACE = "com.canonical.Unity.LauncherEntry"


def main():
    log_path = sys.argv[1]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def on_signal(connection, sender, path, interface, member, parameters):
        entry = {"path": path, "signature": parameters.get_type_string()}
        if parameters.get_type_string() == "(sa{sv})":
            uri = parameters.get_child_value(0).get_string()
            properties = {}
            dictionary = parameters.get_child_value(1)
            for i in range(dictionary.n_children()):
                item = dictionary.get_child_value(i)
                key = item.get_child_value(0).get_string()
                value = item.get_child_value(1).get_variant()
                properties[key] = {"type": value.get_type_string(), "value": value.unpack()}
            entry.update(app_uri=uri, properties=properties)
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    bus.signal_subscribe(None, INTERFACE, "Update", None, None, Gio.DBusSignalFlags.NONE,
                         on_signal)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
