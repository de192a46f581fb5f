"""Spell checking: a misspelled word typed into a text area is underlined, and the page's
context menu offers the dictionary's suggestions (a click on one replaces the word); Edit ▸ Check
Spelling While Typing switches it off (the underline goes, the menu offers nothing) and the
choice survives a restart. The test desktop's locale is C.UTF-8, which names no language: the
English dictionary (hunspell-en-us) is used.

The context menu's items are read from the accessibility tree; the page reports its field's text
(kestrin_e2e/editing_pages.py)."""

import os
import subprocess

from kestrin_e2e import editing_pages, procs
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.dialogs import read_accessibility
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.pages import APP

ROOT_URL = APP + "/"
SPELLING_URL = APP + editing_pages.SPELLING_PAGE
FIELD = editing_pages.COLOURS["spelling-field"]
EDIT_MENU, SPELLING_ITEM = 2, 9  # … Select All, Find…, Find Next, Find Previous, Check Spelling


def underline_pixels(image):
    """Pixels of the red wavy line WebKit draws under a misspelled word."""
    count = 0
    for i in range(0, len(image.data), 3):
        r, g, b = image.data[i], image.data[i + 1], image.data[i + 2]
        if r > 150 and g < 110 and b < 110:
            count += 1
    return count


class SpellingTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.reader = read_accessibility(self)

    def open_field(self, app):
        """Opens the spelling page and puts the keyboard in its field; returns the field's box."""
        mark = self.service.mark()
        self.second_launch("kestrin://open/spelling")
        self.wait_for_page_load(SPELLING_URL, since=mark)
        box = app.wait_for_colour(FIELD, "the text area")
        self.x11.click(box.x + box.width - 40, box.y + box.height - 40)
        return box

    def type_text(self, text):
        self.x11._run(["xdotool", "type", "--delay", "60", text])

    def underlined(self, app, box):
        return underline_pixels(self.x11.capture(box.x, box.y, box.width, box.height)) > 10

    def context_menu(self, app, x, y):
        """Right-clicks at (x, y); returns the items of the menu that opens (name -> centre)."""
        self.x11.click(x, y, button=3)

        def items():
            found = {}
            for window in self.reader.windows(app.pid):
                if window["role"] == "window":
                    found.update({i["name"]: (i["x"], i["y"]) for i in window["items"]})
            return found or None
        return procs.wait_until(items, 30, "the page's context menu", interval=0.3)

    def close_menu(self, app):
        self.x11.key("Escape")
        procs.wait_until(lambda: not any(w["role"] == "window" and w["items"]
                                         for w in self.reader.windows(app.pid)),
                         30, "the context menu to close", interval=0.3)

    def spelling_action_state(self):
        """The state of the application's action "spell-checking", as the desktop reads it
        over D-Bus (org.gtk.Actions)."""
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
             "/" + APP_ID.replace(".", "/"), "--method", "org.gtk.Actions.Describe",
             "spell-checking"], env=self.session.env(), capture_output=True, text=True,
            timeout=30, check=True)
        return result.stdout.strip()

    def test_suggestions_then_off_across_a_restart(self):
        app = self.start_app()
        self.wait_for_page_load(ROOT_URL)
        box = self.open_field(app)
        word_x, word_y = box.x + 70, box.y + 45  # the first word, in the field's 40 px font
        self.type_text("wrold ")
        procs.wait_until(lambda: self.underlined(app, box), 30, "the misspelled word's underline")
        self.snapshot("underlined")

        items = self.context_menu(app, word_x, word_y)
        self.assertIn("world", items)
        self.snapshot("suggestions")
        mark = self.service.mark()
        self.x11.click(*items["world"])
        self.service.wait_for_report(30, mark, "the suggestion in the field", event="field",
                                     value="world ")

        # A second misspelled word, then spell checking off from the Edit menu.
        self.type_text("speling ")
        procs.wait_until(lambda: self.underlined(app, box), 30, "the second word's underline")
        self.assertIn("[<true>]", self.spelling_action_state())
        MenuBar(self.x11, app.pid, app.window()).choose(EDIT_MENU, SPELLING_ITEM)
        procs.wait_until(lambda: not self.underlined(app, box), 30, "the underline to go")
        self.assertIn("[<false>]", self.spelling_action_state())
        choice = os.path.join(self.session.data_home, APP_ID, "spell-checking")
        procs.wait_until(lambda: os.path.exists(choice), 30, "the choice in the data folder")
        with open(choice, encoding="utf-8") as f:
            self.assertEqual(f.read(), "off\n")
        items = self.context_menu(app, box.x + 260, word_y)
        self.assertNotIn("spelling", items)
        self.assertNotIn("Ignore Spelling", items)
        self.close_menu(app)

        # After a restart it is still off.
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0)
        app = self.start_app()
        box = self.open_field(app)
        self.assertIn("[<false>]", self.spelling_action_state())
        self.type_text("wrold ")
        items = self.context_menu(app, word_x, word_y)
        self.assertNotIn("world", items)
        self.assertIn("Paste", items)
        self.close_menu(app)
        self.assertFalse(self.underlined(app, box))


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
