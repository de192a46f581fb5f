#!/usr/bin/python3
"""Another program of the desktop and its clipboard, as a GTK program (an editor) uses it.

    clipboard_owner.py own TEXT    takes the CLIPBOARD selection with TEXT, offered under every
                                   text target, prints "owned" and serves it until ended
    clipboard_owner.py read        prints the selection's text (exit status 1 when no one
                                   offers text)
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
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
