"""The window keeps to the service's pages: outside navigations are cancelled (nothing is
requested, the page stays), outside new-window requests go to the default browser or mail
program, app pages asked for in a new window load in the main window, and no second window is
ever made.

The outside site elsewhere.test resolves to the fake service too, so any request for it would
be recorded. Every control is clicked with real input events (xdotool), so window.open and
target=_blank links act with a user gesture, as they do for a person."""

from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP, BOOK, CONTROL_COLOURS, OUTSIDE, ROOT

LINKS = APP + "/app/links"


class NavigationTest(E2ETestCase):

    def click(self, app, control):
        box = app.wait_for_colour(CONTROL_COLOURS[control], f"the control {control}")
        app.click_box(box)

    def assert_stays(self, app, control, page):
        """Clicks `control`, whose action must not take the window off `page`."""
        mark = self.service.mark()
        self.click(app, control)
        self.service.wait_for_report(30, mark, event="still-here", what=control, href=page)
        self.assertEqual(self.page_loads(since=mark), [], f"a page load after {control}")

    def test_outside_navigations_and_new_window_requests(self):
        app = self.start_app("kestrin://open/links")
        self.wait_for_page_load(LINKS)
        window = app.window()

        # Outside navigations on an app page are cancelled.
        for control in ("nav-assign", "nav-untrusted", "nav-form", "nav-http"):
            self.assert_stays(app, control, LINKS)
        self.snapshot("after-cancelled-navigations")

        # Outside new-window requests reach the default browser (and the mail program).
        for control, address in (("win-blank-out", OUTSIDE + "/blank-link"),
                                 ("win-open-out", OUTSIDE + "/window-open"),
                                 ("win-mailto", "mailto:help@kestrin.test")):
            self.assert_stays(app, control, LINKS)
            self.session.wait_for_browser(address)

        # An app page asked for in a new window loads in the main window.
        mark = self.service.mark()
        self.click(app, "win-app")
        self.wait_for_page_load(APP + "/pricing", since=mark)

        # A page of the booking host (internal: it loads in the window; the page bridge is not
        # active there, so everything below is decided by the shell's own hooks).
        self.second_launch("kestrin://open/links")
        self.wait_for_page_load(LINKS, since=mark)
        mark = self.service.mark()
        self.click(app, "go-book")
        self.wait_for_page_load(BOOK + "/", since=mark)
        self.assert_stays(app, "book-out", BOOK + "/")  # the root host outside /docs
        self.assert_stays(app, "book-blank-out", BOOK + "/")
        self.session.wait_for_browser(OUTSIDE + "/from-book")
        mark = self.service.mark()
        self.assert_stays(app, "book-open-blank", BOOK + "/")  # about:blank: refused
        report = self.service.wait_for_report(30, mark, event="open-blank")
        self.assertEqual(report["result"], "null", "window.open() made a window")
        self.assert_stays(app, "book-tel", BOOK + "/")  # neither internal nor external
        mark = self.service.mark()
        self.click(app, "book-open-app")
        self.wait_for_page_load(APP + "/pricing", since=mark)

        # The documentation of the root host stays in the window.
        self.second_launch("kestrin://open/links")
        self.wait_for_page_load(LINKS, since=mark)
        mark = self.service.mark()
        self.click(app, "go-docs")
        self.wait_for_page_load(ROOT + "/docs/", since=mark)
        self.snapshot("docs")

        # Nothing outside was ever requested, nothing but the outside addresses reached the
        # browser, and there is still one window.
        outside = [r for r in self.service.requests(self.mark)
                   if r.host == "elsewhere.test" or r.scheme == "http"
                   or (r.host == "kestrin.test" and r.path == "/privacy/")]
        self.assertEqual(outside, [])
        self.assertEqual(sorted(self.session.browser_log()),
                         sorted([OUTSIDE + "/blank-link", OUTSIDE + "/window-open",
                                 "mailto:help@kestrin.test", OUTSIDE + "/from-book"]))
        self.assertEqual([w.window for w in self.x11.visible_windows_of(app.pid)], [window])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
