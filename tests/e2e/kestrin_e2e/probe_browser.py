"""A bare WebKitGTK window for checking the harness itself (run with /usr/bin/python3):

    probe_browser.py URL

One GtkWindow with a GtkMenuBar and one WebKitWebView on a web context of its own, loading URL.
It prints one line per event: "load-finished URI", "load-failed URI MESSAGE",
"close-request" (WM_DELETE_WINDOW; the window then hides), "key ctrl+equal" for that shortcut,
"menu ITEM" for an activated menu item, and "title TEXT".
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gtk, WebKit2  # noqa: E402


def say(*parts):
    print(*parts, flush=True)


def main():
    url = sys.argv[1]
    window = Gtk.Window(title="Harness probe")
    window.set_default_size(1000, 700)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    menubar = Gtk.MenuBar()
    for title, items in (("Probe", ["First", "Second", "Third"]), ("View", ["Zoom"])):
        top = Gtk.MenuItem(label=title)
        menu = Gtk.Menu()
        for item_label in items:
            item = Gtk.MenuItem(label=item_label)
            item.connect("activate", lambda _w, name=item_label: say("menu", name))
            menu.append(item)
        top.set_submenu(menu)
        menubar.append(top)
    box.pack_start(menubar, False, False, 0)
    context = WebKit2.WebContext.new()
    view = WebKit2.WebView.new_with_context(context)
    box.pack_start(view, True, True, 0)
    window.add(box)

    def on_load(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            say("load-finished", v.get_uri())

    def on_failed(v, _event, uri, error):
        say("load-failed", uri, error.message)
        return False

    def on_delete(w, _event):
        say("close-request")
        w.hide()
        return True

    def on_key(_w, event):
        if event.state & Gdk.ModifierType.CONTROL_MASK and event.keyval == Gdk.KEY_equal:
            say("key ctrl+equal")
            return True
        return False

    view.connect("load-changed", on_load)
    view.connect("load-failed", on_failed)
    view.connect("notify::title", lambda v, _p: say("title", v.get_title()))
    window.connect("delete-event", on_delete)
    window.connect("key-press-event", on_key)
    window.show_all()
    view.load_uri(url)
    Gtk.main()


if __name__ == "__main__":
    main()
