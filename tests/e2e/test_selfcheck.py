"""Self-check mode (--smoke-test): the packaged fixture page in the window, the checkpoint lines
on standard output, and the fixture's controls driven with real input: the focused text field,
the clipboard, both kinds of download and both outcomes of a new-window request."""

import os
import subprocess

from kestrin_e2e import procs
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.desktop import NOTIFICATIONS_NAME
from kestrin_e2e.inspect_pages import FIXTURE_COLOURS
from kestrin_e2e.pages import APP, ROOT

FIXTURE_LOADED = "SMOKE local-fixture-loaded"
NOT_GRANTED = "SMOKE notification-permission-not-granted"
NEW_WINDOW = "SMOKE new-window-request "
SETTINGS = APP + "/app/settings"
PRIVACY = ROOT + "/privacy/"

# The fixture's downloads: name in the Downloads folder, content.
DOWNLOADS = {"Kestrin-native-smoke.txt": "Kestrin download fixture",
             "Kestrin-native-blob.txt": "Kestrin blob fixture"}

# Reads the text of the display's clipboard as any other program would (the system Python has
# GTK's introspection data; the python3 first on PATH may not).
_READ_CLIPBOARD = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
print(text if text is not None else "", end="")
"""

TEXT_THRESHOLD = 110  # a pixel with a channel darker than this is text (or a control)


class SelfCheckTest(E2ETestCase):

    def lines(self, app):
        return app.stdout().splitlines()

    def wait_for_lines(self, app, expected, timeout=60):
        """Waits for as many lines as `expected` holds; then they must be exactly those."""
        procs.wait_until(lambda: len(self.lines(app)) >= len(expected), timeout,
                         lambda: f"the lines {expected[len(self.lines(app)):]}"
                         f" (standard output so far: {self.lines(app)})")
        self.assertEqual(self.lines(app), expected)

    def click(self, app, control):
        app.click_box(app.wait_for_colour(FIXTURE_COLOURS[control], f"the fixture's {control}"))

    def stop_notification_server(self):
        self.session.stop_notification_server()
        procs.wait_until(lambda: not self.session.name_has_owner(NOTIFICATIONS_NAME), 30,
                         "the notification server to leave the session bus")

    def clipboard(self):
        result = subprocess.run(["/usr/bin/python3", "-c", _READ_CLIPBOARD],
                                env=self.session.env(), capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 0:
            return f"(unreadable: {result.stderr.strip()[-500:]})"
        return result.stdout

    def downloaded(self, name):
        try:
            with open(os.path.join(self.session.downloads_dir, name), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    def text_pixels_above(self, app, box):
        """How many text pixels the window shows above `box` (the fixture's text field is
        there, and nothing that moves on its own but the text field's caret)."""
        image = app.capture()
        rows = image.data[:(box.y - image.y) * image.width * 3]
        return sum(1 for i in range(0, len(rows), 3) if min(rows[i:i + 3]) < TEXT_THRESHOLD)

    def test_self_check_run_with_the_fixture_page(self):
        # Without a notification server on the bus, notifications are not allowed.
        self.stop_notification_server()
        app = self.start_app("--smoke-test", wait_for_bus=False)

        # The fixture page loads and says so; ten seconds later the self-check notification
        # task finds notifications not allowed. Nothing else is written on its own.
        lines = [FIXTURE_LOADED]
        self.wait_for_lines(app, lines)
        self.snapshot("fixture")
        lines.append(NOT_GRANTED)
        self.wait_for_lines(app, lines)
        # Every load of the fixture (here a reload, Ctrl+R) starts the same again.
        app.key("ctrl+r")
        lines.append(FIXTURE_LOADED)
        self.wait_for_lines(app, lines)
        lines.append(NOT_GRANTED)
        self.wait_for_lines(app, lines)

        # The text field has the keyboard focus: typed keys land in it.
        copy = app.wait_for_colour(FIXTURE_COLOURS["smoke-copy"], "the fixture's copy button")
        app.key("End")
        before = self.text_pixels_above(app, copy)
        app.key(*["w"] * 12)
        procs.wait_until(lambda: self.text_pixels_above(app, copy) > before + 100, 30,
                         "the typed text in the fixture's text field")

        # The copy button writes the clipboard fixture.
        self.click(app, "smoke-copy")
        procs.wait_until(lambda: self.clipboard() == "Kestrin clipboard fixture", 30,
                         lambda: f"the clipboard fixture (the clipboard holds"
                         f" {self.clipboard()!r})")

        # Both downloads land in the Downloads folder under the fixture's names.
        self.click(app, "smoke-download-data")
        self.click(app, "smoke-download-blob")
        for name, content in DOWNLOADS.items():
            procs.wait_until(lambda n=name, c=content: self.downloaded(n) == c, 45,
                             lambda n=name: f"{n} in the Downloads folder (which holds"
                             f" {self.session.downloads()})")
        self.assertEqual(self.session.downloads(), sorted(DOWNLOADS))

        # The privacy page (root host) goes to the default browser, not into the window.
        self.click(app, "smoke-external")
        self.session.wait_for_browser(PRIVACY)
        lines.append(NEW_WINDOW + PRIVACY)
        self.wait_for_lines(app, lines)

        # The settings page (app host) loads in the window.
        mark = self.service.mark()
        self.click(app, "smoke-internal")
        self.wait_for_page_load(SETTINGS, since=mark)
        self.snapshot("settings")
        lines.append(NEW_WINDOW + SETTINGS)
        self.wait_for_lines(app, lines)
        self.assertEqual([r for r in self.service.requests(self.mark)
                          if r.host == "kestrin.test"], [], "the privacy page was requested")
        self.assertEqual(self.session.browser_log(), [PRIVACY])
        self.assertTrue(app.alive(), app.stderr())


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
