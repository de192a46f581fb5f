"""Find in page: Edit ▸ Find… (Ctrl+F) shows the find bar above the page. For a known page it
says where the current match is among all of them ("1 of 12"); Next and Previous (Ctrl+G and
Shift+Ctrl+G, Enter and Shift+Enter in the field, the bar's buttons) move the page's selection
from match to match around the page's end; every match is marked; Escape closes the bar, takes
the marks away and gives the keyboard back to the page; a new document closes it. It works on
the packaged offline page too, and nothing typed into it, shortcuts of the Edit menu included,
reaches the page.

The bar's texts and buttons are read from the accessibility tree; the page reports its
selection and every key it gets (kestrin_e2e/editing_pages.py)."""

import re

from kestrin_e2e import editing_pages, procs
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.dialogs import read_accessibility
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.pages import APP

ROOT_URL = APP + "/"
FIND_URL = APP + editing_pages.FIND_PAGE
EDIT_MENU, FIND_ITEM = 2, 6  # Undo, Redo, Cut, Copy, Paste, Select All, Find…
# WebKit marks the matches other than the current one in yellow.
MARK = (0xFF, 0xFF, 0x00)
RETRY_BUTTON = (0x26, 0x3D, 0x51)  # the offline page's Retry button
STATUS = re.compile(r"^(\d+ of \d+|\d+ matches?|No matches|More than \d+ matches)$")


class FindTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.reader = read_accessibility(self)

    # -- the find bar, as the accessibility tree shows it ------------------------------------

    def bar(self, app):
        """The find bar's status ("" when it says nothing or is closed) and its buttons."""
        status, buttons = "", {}
        for window in self.reader.windows(app.pid):
            status = next((t for t in window["texts"] if STATUS.match(t)), status)
            buttons.update({b["name"]: (b["x"], b["y"]) for b in window["buttons"]})
        return status, buttons

    def wait_status(self, app, status):
        procs.wait_until(lambda: self.bar(app)[0] == status, 30,
                         lambda: f"the find bar to say {status!r} (it says {self.bar(app)[0]!r})",
                         interval=0.3)

    def type_text(self, text):
        self.x11._run(["xdotool", "type", "--delay", "60", text])

    # -- what the page saw --------------------------------------------------------------------

    def wait_selection(self, element, since):
        """Waits for the page to report its selection in `element` (an id) after `since`."""
        self.service.wait_for_report(45, since, "the page's selection", event="selection",
                                     id=element)

    def keys_seen(self, since):
        return [(r["key"], r["ctrl"], r["shift"]) for r in self.service.reports(since)
                if r.get("event") == "key"]

    def test_counts_steps_marks_and_closes_without_the_page_seeing_a_key(self):
        app = self.start_app()
        self.wait_for_page_load(ROOT_URL)
        self.second_launch("kestrin://open/find")
        self.wait_for_page_load(FIND_URL)
        self.assertEqual(self.bar(app)[0], "", "the find bar is closed at first")

        quiet = self.service.mark()
        MenuBar(self.x11, app.pid, app.window()).choose(EDIT_MENU, FIND_ITEM)
        self.type_text(editing_pages.FIND_WORD)
        self.wait_status(app, f"1 of {editing_pages.FIND_COUNT}")
        self.wait_selection("h1", quiet)
        self.assertIsNotNone(app.wait_for_colour(MARK, "the marks of the other matches"))
        self.snapshot("found")

        steps = [(("ctrl+g",), 2), (("Return",), 3), (("shift+Return",), 2),
                 (("shift+ctrl+g",), 1), (("shift+ctrl+g",), 12), (("Return",), 1)]
        for keys, position in steps:
            with self.subTest(keys=keys):
                mark = self.service.mark()
                app.key(*keys)
                self.wait_status(app, f"{position} of {editing_pages.FIND_COUNT}")
                self.wait_selection(f"h{position}", mark)
        mark = self.service.mark()
        self.x11.click(*self.bar(app)[1]["Find Next"])
        self.wait_status(app, f"2 of {editing_pages.FIND_COUNT}")
        self.wait_selection("h2", mark)

        # The Edit menu's shortcuts act on the field: Select All and Copy take its text, a key
        # replaces it, Paste brings it back.
        app.key("ctrl+a", "ctrl+c")
        self.type_text("x")
        self.wait_status(app, "No matches")
        app.key("ctrl+a", "ctrl+v")
        self.wait_status(app, f"1 of {editing_pages.FIND_COUNT}")
        self.assertEqual(self.keys_seen(quiet), [], "keys typed into the find bar")
        self.assertFalse([r for r in self.service.reports(quiet)
                          if r.get("event") == "selection" and len(r.get("text", "")) > 20],
                         "Select All selected the page")

        # Escape: the bar closes, the marks go, and the page has the keyboard again.
        app.key("Escape")
        self.wait_status(app, "")
        app.wait_for_colour_gone(MARK, "the marks to go")
        mark = self.service.mark()
        app.key("k")
        self.service.wait_for_report(30, mark, "the key after Escape", event="key", key="k")

        # Opened again, it finds its last text again; a new document closes it.
        app.key("ctrl+f")
        self.wait_status(app, f"1 of {editing_pages.FIND_COUNT}")
        mark = self.service.mark()
        app.key("ctrl+r")
        self.wait_for_page_load(FIND_URL, since=mark)
        self.wait_status(app, "")

    def test_finds_on_the_offline_page(self):
        self.service.down()
        app = self.start_app()
        app.wait_for_colour(RETRY_BUTTON, "the offline page")
        app.key("ctrl+f")
        # "Connect to Kestrin" and "Kestrin could not load."
        self.type_text("kestrin")
        self.wait_status(app, "1 of 2")
        app.key("ctrl+g")
        self.wait_status(app, "2 of 2")
        self.type_text(" could")
        self.wait_status(app, "1 of 1")
        self.snapshot("offline-found")
        app.key("Escape")
        self.wait_status(app, "")


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
