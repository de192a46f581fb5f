"""Printing: File > Print (Ctrl+P) and a page's window.print() open GTK's print dialog for the
page in the window, without holding up the program: the page's desktop_print is answered while
the dialog is still open, and Escape closes it. With no printer, the dialog offers Print to
File, which writes the page as a PDF document."""

import os
import re

from kestrin_e2e import procs
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.inspect_pages import INSPECT_PRINT, PAGE_COLOURS
from kestrin_e2e.pages import APP

PRINT_PAGE = APP + INSPECT_PRINT
DIALOG_TITLE = "Print"


class PrintTest(E2ETestCase):

    def dialogs(self, app):
        """The program's shown windows besides the main window."""
        return [i for i in self.x11.visible_windows_of(app.pid) if i.window != app.window()]

    def wait_for_dialog(self, app, how):
        dialog = procs.wait_until(
            lambda: next((i for i in self.dialogs(app) if i.name == DIALOG_TITLE), None), 45,
            lambda: f"the print dialog after {how} (shown besides the main window:"
            f" {self.dialogs(app)})")
        self.snapshot(f"print-dialog-{how}")
        return dialog

    def close_dialog(self, app, dialog):
        self.x11.focus(dialog.window)
        self.x11.key("Escape")
        procs.wait_until(lambda: dialog.window not in [i.window for i in self.dialogs(app)], 30,
                         "the print dialog to close")
        self.assertTrue(app.is_shown())

    def printed_files(self):
        """The PDF documents printed into the session's home folder (Print to File's default
        place), with their contents once complete."""
        found = {}
        for folder, _, names in os.walk(self.session.home):
            for name in names:
                if name.endswith(".pdf"):
                    with open(os.path.join(folder, name), "rb") as f:
                        found[os.path.join(folder, name)] = f.read()
        return found

    def click(self, app, control):
        mark = self.service.mark()
        app.click_box(app.wait_for_colour(PAGE_COLOURS[control], f"the control {control}"))
        return mark

    def test_print_dialog_from_the_keyboard_and_from_the_page(self):
        app = self.start_app("kestrin://open" + INSPECT_PRINT[len("/app"):])
        self.wait_for_page_load(PRINT_PAGE)

        # File > Print from the keyboard; the dialog's only printer is Print to File (the
        # first row of its list, which has the keyboard focus), and Print writes the page.
        app.key("ctrl+p")
        dialog = self.wait_for_dialog(app, "ctrl-p")
        self.x11.focus(dialog.window)
        self.x11.key("Down", "Return")
        documents = procs.wait_until(
            lambda: {p: d for p, d in self.printed_files().items() if b"%%EOF" in d[-32:]}, 60,
            lambda: f"a printed document (found {list(self.printed_files())})")
        [(path, document)] = documents.items()
        self.assertTrue(document.startswith(b"%PDF-"), path)
        self.assertEqual(len(re.findall(rb"/Type\s*/Page\b", document)), 1, "pages printed")
        procs.wait_until(lambda: dialog.window not in [i.window for i in self.dialogs(app)], 30,
                         "the print dialog to close after printing")

        # window.print() on an app page returns at once and opens the dialog.
        mark = self.click(app, "print-window")
        report = self.service.wait_for_report(30, mark, "window.print() returning",
                                              event="print-returned")
        self.assertEqual(report["result"], "undefined")
        self.close_dialog(app, self.wait_for_dialog(app, "window-print"))

        # desktop_print is answered while the dialog it opened is still open.
        mark = self.click(app, "print-command")
        dialog = self.wait_for_dialog(app, "desktop-print")
        report = self.service.wait_for_report(30, mark, "the answer to desktop_print",
                                              event="print-answer")
        self.assertEqual((report["outcome"], report["detail"]), ("resolved", "null"))
        self.assertIn(dialog.window, [i.window for i in self.dialogs(app)],
                      "the dialog closed before the answer came")
        self.close_dialog(app, dialog)

        # The page goes on responding.
        mark = self.click(app, "print-ping")
        self.service.wait_for_report(30, mark, "the page's answer to a click", event="ping")
        self.assertTrue(app.alive(), app.stderr())


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
