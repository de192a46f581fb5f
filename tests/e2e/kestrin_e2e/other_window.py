#!/usr/bin/python3
"""Another application of the desktop: one plain GTK window with the given title, which runs
until it is ended.

    other_window.py TITLE
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(900, 600)
    window.add(Gtk.Label(label=sys.argv[1]))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
