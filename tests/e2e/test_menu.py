"""The application menu from the keyboard and with the mouse: the zoom steps (seen by the page
as its CSS width, window.innerWidth, which is the view's width divided by the page zoom), Open
at Login (the XDG autostart entry), Settings, Reload and Help."""

import os

from kestrin_e2e import procs
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.pages import APP, ROOT

ROOT_URL = APP + "/"

# Menus and items, in their fixed order (separators are not items).
KESTRIN, FILE, EDIT, VIEW, WINDOW, HELP = range(6)
OPEN_AT_LOGIN = 3   # About, Settings…, Enable Notifications…, Open at Login
ZOOM_IN, ZOOM_OUT, ACTUAL_SIZE = 3, 4, 5   # Back, Forward, Reload, Zoom In, Zoom Out, Actual Size
KESTRIN_HELP = 0


class MenuTest(E2ETestCase):

    def page_width(self, href, since):
        """The page's latest innerWidth report (reports carry the page's own counter n)."""
        reports = [r for r in self.service.reports(since)
                   if r.get("href") == href and r.get("event") in ("load", "resize")]
        if not reports:
            return None
        return int(max(reports, key=lambda r: int(r["n"]))["iw"])

    def wait_zoom(self, zoom, base_width, since):
        expected = base_width / zoom
        procs.wait_until(
            lambda: (w := self.page_width(ROOT_URL, since)) is not None and abs(w - expected) <= 1,
            30, lambda: f"the page zoom {zoom} (width {expected:.1f}; the page reports"
            f" {self.page_width(ROOT_URL, since)})")

    def autostart_on(self):
        try:
            with open(self.session.autostart_entry_path(APP_ID), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return False
        return "Hidden=true" not in text.replace(" ", "")

    def test_zoom_and_open_at_login_from_keyboard_and_menu(self):
        app = self.start_app()
        report = self.wait_for_page_load(ROOT_URL)
        base = int(report["iw"])
        page = self.mark
        bar = MenuBar(self.x11, app.pid, app.window())
        self.assertEqual(len(bar.titles()), 6, "Kestrin, File, Edit, View, Window, Help")

        # Zoom from the keyboard: steps of 0.1, held within 0.5 and 2.0, and back to 1.0.
        app.key("ctrl+equal")
        self.wait_zoom(1.1, base, page)
        app.key("ctrl+minus", "ctrl+minus")
        self.wait_zoom(0.9, base, page)
        app.key("ctrl+0")
        self.wait_zoom(1.0, base, page)
        app.key(*["ctrl+equal"] * 12)
        self.wait_zoom(2.0, base, page)
        self.snapshot("zoom-2.0")
        app.key("ctrl+0")
        self.wait_zoom(1.0, base, page)
        app.key(*["ctrl+minus"] * 6)
        self.wait_zoom(0.5, base, page)
        self.snapshot("zoom-0.5")

        # And from the View menu.
        bar.choose(VIEW, ACTUAL_SIZE)
        self.wait_zoom(1.0, base, page)
        bar.choose(VIEW, ZOOM_IN)
        self.wait_zoom(1.1, base, page)
        bar.choose(VIEW, ZOOM_IN)
        self.wait_zoom(1.2, base, page)
        bar.choose(VIEW, ZOOM_OUT)
        self.wait_zoom(1.1, base, page)
        bar.choose(VIEW, ACTUAL_SIZE)
        self.wait_zoom(1.0, base, page)

        # Open at Login from the keyboard (F10 opens the first menu) and with the mouse.
        entry = self.session.autostart_entry_path(APP_ID)
        self.assertFalse(os.path.exists(entry))
        bar.open_with_keyboard()
        self.x11.key(*["Down"] * (OPEN_AT_LOGIN + 1), "Return")
        procs.wait_until(self.autostart_on, 30, f"the autostart entry {entry}")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("[Desktop Entry]", text)
        exec_line = next((line for line in text.splitlines() if line.startswith("Exec=")), "")
        self.assertIn(os.path.realpath(self.binary), exec_line)
        bar.choose(KESTRIN, OPEN_AT_LOGIN)
        procs.wait_until(lambda: not self.autostart_on(), 30, "launch at login to be off")
        bar.choose(KESTRIN, OPEN_AT_LOGIN)
        procs.wait_until(self.autostart_on, 30, "launch at login to be on again")

        # Settings… (Ctrl+,) opens the settings page; Reload (Ctrl+R) loads it again; Kestrin
        # Help opens the documentation in the default browser, not in the window.
        mark = self.service.mark()
        app.key("ctrl+comma")
        self.wait_for_page_load(APP + "/app/settings", since=mark)
        mark = self.service.mark()
        app.key("ctrl+r")
        self.wait_for_page_load(APP + "/app/settings", since=mark)
        bar.choose(HELP, KESTRIN_HELP)
        self.session.wait_for_browser(ROOT + "/docs/")
        self.assertEqual([r for r in self.service.requests(mark) if r.host == "kestrin.test"], [])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
