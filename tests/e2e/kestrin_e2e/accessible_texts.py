"""Reads the top-level windows of a process from the accessibility tree (AT-SPI), for as long
as the test session lasts. Run as a program of the test session (its bus):

    /usr/bin/python3 accessible_texts.py

Each line on standard input names a process id; the answer is one JSON object a line for each
of its top-level windows, {"name", "role", "box", "texts", "buttons", "items"} (the window's [x,
y, width, height] on the screen, the texts in the order of the tree, the buttons as {"name", "x",
"y"} with the centre of each on the screen, the menu items as {"name", "x", "y", "checked"}),
then a line holding a single ".". Dialogs ("alert") are read whole; other windows only as far
as they are shown, and never into a web page or the menu bar.

One reader serves the whole session, and handles the accessibility bus's events in between:
GTK's bridge hands a reader that first meets a program every object it has kept, also those
of windows destroyed since, and reports a fault (a GLib critical) for each of those. A reader
that met the program before any of its dialogs went away never asks for them."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_NODES = 400  # a dialog has a few dozen; a web view is never read through


# Not read into in windows other than dialogs: the page and the menu bar's menus.
SKIPPED = (Atspi.Role.DOCUMENT_WEB, Atspi.Role.MENU_BAR)
MENU_ITEMS = (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM)


def centre(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def walk(node, found, budget, whole=True):
    """`whole`: every node (a dialog); otherwise only what is shown, and not into SKIPPED."""
    if node is None or budget[0] <= 0:
        return
    budget[0] -= 1
    role = node.get_role()
    if not whole:
        if role in SKIPPED or not node.get_state_set().contains(Atspi.StateType.SHOWING):
            return
    name = node.get_name() or ""
    if role == Atspi.Role.PUSH_BUTTON:
        x, y = centre(node)
        found["buttons"].append({"name": name, "x": x, "y": y})
        return
    if role in MENU_ITEMS:
        x, y = centre(node)
        found["items"].append({"name": name, "x": x, "y": y, "checked": node.get_state_set()
                               .contains(Atspi.StateType.CHECKED)})
        return
    if role in (Atspi.Role.LABEL, Atspi.Role.TEXT, Atspi.Role.STATIC) and name:
        found["texts"].append(name)
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), found, budget, whole)


def windows_of(pid):
    """Dialogs ("alert") are read through; other windows (the main window with its web view, a
    menu that pops up) as far as they are shown."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None:
                continue
            box = window.get_extents(Atspi.CoordType.SCREEN)
            entry = {"name": window.get_name() or "", "role": window.get_role_name(),
                     "box": [box.x, box.y, box.width, box.height], "texts": [], "buttons": [],
                     "items": []}
            walk(window, entry, [MAX_NODES], whole=window.get_role() == Atspi.Role.ALERT)
            yield entry


def main():
    loop = GLib.MainLoop()

    def answer(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            for entry in windows_of(int(line)):
                print(json.dumps(entry))
        except (ValueError, GLib.Error) as e:
            print(json.dumps({"error": str(e)}))
        print(".", flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, answer)
    loop.run()


if __name__ == "__main__":
    main()
