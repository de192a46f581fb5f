#!/usr/bin/python3
"""Another program of the desktop and its clipboard, as a GTK program (an editor) uses it.

    clipboard_owner.py own TEXT    takes the CLIPBOARD selection with TEXT, offered under every
                                   text target, prints "owned" and serves it until ended
    clipboard_owner.py read        prints the selection's text (exit status 1 when no one
                                   offers text)

Under Wayland the compositor offers the clipboard only to the program with the keyboard focus,
and takes it only from that program: there the same is done from a small window of this program
once it has the focus.

    clipboard_owner.py own-focused TEXT
    clipboard_owner.py read-focused
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if sys.argv[1:2] == ["read"]:
        text = clipboard.wait_for_text()
        if text is None:
            return 1
        sys.stdout.write(text)
        return 0
    if sys.argv[1:2] == ["own"] and len(sys.argv) == 3:
        clipboard.set_text(sys.argv[2], -1)
        print("owned", flush=True)
        Gtk.main()
        return 0
    if sys.argv[1:2] in (["own-focused"], ["read-focused"]):
        return focused(clipboard, sys.argv[1], sys.argv[2:])
    sys.exit(__doc__)


def focused(clipboard, mode, args):
    """Does the clipboard's work from a window of its own once that window has the focus."""
    result = {"status": 1}
    window = Gtk.Window(title="Clipboard of another program")
    window.set_default_size(300, 120)

    def on_focus(*_):
        window.disconnect(handler)
        if mode == "own-focused":
            clipboard.set_text(args[0], -1)
            clipboard.store()
            print("owned", flush=True)
            return False
        clipboard.request_text(on_text)
        return False

    def on_text(_clipboard, text):
        if text is not None:
            sys.stdout.write(text)
            result["status"] = 0
        Gtk.main_quit()

    handler = window.connect("focus-in-event", on_focus)
    window.show_all()
    Gtk.main()
    return result["status"]


if __name__ == "__main__":
    sys.exit(main())
