"""The page bridge in the real program: window.kestrinDesktop on app pages, nothing of the
bridge elsewhere, and where the user's clicks on links and the pages' window.open calls lead.

Every control is clicked with real input events (xdotool), so the clicks are trusted, as a
person's are. The app pages watch the command channel's traffic in their own document and report
each command the bridge sends with its answer (bridge_pages). The outside site elsewhere.test
resolves to the fake service, so a navigation that should not have happened would show in the
request log."""

import json

from kestrin_e2e import bridge_pages, procs
from kestrin_e2e.bridge_pages import BLANK_APP_PATH, POPUP_APP_PATH, PROVIDER_START
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP, BOOK, CONTROL_COLOURS, OUTSIDE, ROOT

DESKTOP = APP + bridge_pages.DESKTOP_PATH
LINKS = APP + bridge_pages.LINKS_PATH
BOOKING = BOOK + bridge_pages.BOOKING_PATH
AUTHORIZE = APP + "/api/v1/native/authorize?"

# open_external's answer for an address that is not https or mailto.
UNAVAILABLE = "This link is unavailable."

# The parameters every page report carries besides its own.
_REPORT_FIELDS = ("event", "n", "href", "iw", "dpr", "host")


class BridgeTest(E2ETestCase):

    def click(self, app, control):
        box = app.wait_for_colour(CONTROL_COLOURS[control], f"the control {control}")
        app.click_box(box)

    def click_and_stay(self, app, control):
        """Clicks `control` on the links page, which must stay; returns the mark before."""
        mark = self.service.mark()
        self.click(app, control)
        self.service.wait_for_report(30, mark, "the page still there", event="still-here",
                                     what=control, href=LINKS)
        return mark

    def answer(self, since, **fields):
        """The links page's report of a command the bridge sent and the shell answered."""
        return self.service.wait_for_report(30, since, "the answer to the bridge's command",
                                            event="bridge-answer", **fields)

    def commands_sent(self, since):
        return [(r["command"], r["url"], r["provider"]) for r in self.service.reports(since)
                if r.get("event") == "bridge-sent"]

    def test_desktop_object_and_pages_without_the_bridge(self):
        app = self.start_app("kestrin://open/bridge-desktop")
        self.wait_for_page_load(DESKTOP)

        report = self.service.wait_for_report(30, self.mark, "the desktop object's findings",
                                              event="bridge-desktop")
        found = {k: json.loads(v) for k, v in report.items() if k not in _REPORT_FIELDS}
        self.assertEqual(found, {
            "type": "object",
            "writable": False,
            "configurable": False,
            "frozen": True,
            "version": "0.1.2",
            "platform": "macos",  # the Linux web view's user agent does not say Windows
            "keys": ["badge", "notifications", "platform", "version"],
            "badge": "function",
            "notificationsFrozen": True,
            "notifications": ["refresh:function", "requestPermission:function",
                              "test:function"],
            "tamper": ["TypeError"] * 5,
            "same": True,
            "openReplaced": True,
            "printReplaced": True,
        })
        # The page may report the user agent itself too; the answer is null.
        ready = self.service.wait_for_report(30, self.mark, event="page-desktop-ready")
        self.assertEqual((ready["outcome"], ready["detail"]), ("resolved", "null"))

        # A link to the booking host is followed in the window; the bridge is absent there.
        mark = self.service.mark()
        self.click(app, "bridge-go-book")
        self.wait_for_page_load(BOOKING, since=mark)
        booking = self.service.wait_for_report(30, mark, event="bridge-booking")
        self.assertEqual((booking["desktop"], booking["openNative"], booking["printNative"]),
                         ("undefined", "true", "true"))
        self.assertEqual(self.session.browser_log(), [])

    def test_link_clicks_and_window_open(self):
        app = self.start_app("kestrin://open/bridge-links")
        self.wait_for_page_load(LINKS)
        window = app.window()
        start = self.service.mark()

        # Outside addresses, and provider starts with a query or a fragment, go to the default
        # browser through open_external, exactly as written.
        for control, address in (("bridge-out", OUTSIDE + "/bridge-out"),
                                 ("bridge-privacy", ROOT + "/privacy/"),
                                 ("bridge-google-query", APP + PROVIDER_START + "?next=%2Fapp"),
                                 ("bridge-google-fragment", APP + PROVIDER_START + "#again")):
            mark = self.click_and_stay(app, control)
            self.answer(mark, command="open_external", url=address, outcome="resolved",
                        detail="null")
            self.session.wait_for_browser(address)

        # Other schemes go to open_external too, which refuses them; the link's own action
        # (here: a javascript: link's script) does not happen.
        for control, address in (("bridge-http", "http://app.kestrin.test/app/bridge-http"),
                                 ("bridge-javascript",
                                  "javascript:kestrinTestReport('javascript-ran')"),
                                 ("bridge-tel", "tel:+15550100"),
                                 ("bridge-data", "data:text/plain,bridge-data")):
            mark = self.click_and_stay(app, control)
            self.answer(mark, command="open_external", url=address, outcome="rejected",
                        detail=UNAVAILABLE)
        mark = self.click_and_stay(app, "bridge-blob")
        self.service.wait_for_request(
            lambda r: (r.path == "/report" and r.query.get("event") == "bridge-answer"
                       and r.query.get("command") == "open_external"
                       and r.query.get("url", "").startswith("blob:" + APP + "/")
                       and r.query.get("outcome") == "rejected"
                       and r.query.get("detail") == UNAVAILABLE),
            30, mark, "open_external of the blob: link refused")

        # A click that a page script makes is left to the web view, whose navigation rules
        # cancel it.
        mark = self.click_and_stay(app, "bridge-scripted")
        self.assertEqual(self.commands_sent(mark), [])

        # window.open: an http address gives null and goes nowhere; a mailto address goes to
        # the mail program; window.open() gives a stand-in window whose address, once set,
        # goes to the browser, and which closes.
        mark = self.click_and_stay(app, "bridge-open-http")
        opened = self.service.wait_for_report(30, mark, event="bridge-open",
                                              what="bridge-open-http")
        self.assertEqual(opened["kind"], "null")
        self.assertEqual(self.commands_sent(mark), [])
        mark = self.click_and_stay(app, "bridge-open-mailto")
        opened = self.service.wait_for_report(30, mark, event="bridge-open",
                                              what="bridge-open-mailto")
        self.assertEqual(opened["kind"], "null")
        self.answer(mark, command="open_external", url="mailto:bridge@kestrin.test",
                    outcome="resolved", detail="null")
        self.session.wait_for_browser("mailto:bridge@kestrin.test")
        mark = self.click_and_stay(app, "bridge-popup-out")
        opened = self.service.wait_for_report(30, mark, event="bridge-open",
                                              what="bridge-popup-out")
        self.assertEqual({k: opened[k] for k in ("kind", "closed", "href", "after", "closedAfter")},
                         {"kind": "object", "closed": "false", "href": "about:blank",
                          "after": OUTSIDE + "/bridge-popup", "closedAfter": "true"})
        self.answer(mark, command="open_external", url=OUTSIDE + "/bridge-popup",
                    outcome="resolved", detail="null")
        self.session.wait_for_browser(OUTSIDE + "/bridge-popup")
        self.snapshot("after-links")

        # The window stayed on the links page throughout; nothing outside was requested; the
        # browser got exactly the addresses that belong there.
        self.assertEqual([r.url for r in self.page_loads(since=start)], [])
        stray = [r for r in self.service.requests(start)
                 if r.host == "elsewhere.test" or r.scheme == "http"
                 or r.path in ("/privacy/", PROVIDER_START)
                 or (r.path == "/report" and r.query.get("event") == "javascript-ran")]
        self.assertEqual(stray, [])
        to_browser = [OUTSIDE + "/bridge-out", ROOT + "/privacy/",
                      APP + PROVIDER_START + "?next=%2Fapp", APP + PROVIDER_START + "#again",
                      "mailto:bridge@kestrin.test", OUTSIDE + "/bridge-popup"]
        self.assertEqual(sorted(self.session.browser_log()), sorted(to_browser))

        # A target=_blank link to an app page loads in the window.
        mark = self.service.mark()
        self.click(app, "bridge-blank-app")
        self.wait_for_page_load(APP + BLANK_APP_PATH, since=mark)

        # An app address given to the stand-in window loads in the window.
        mark = self.service.mark()
        self.second_launch("kestrin://open/bridge-links")
        self.wait_for_page_load(LINKS, since=mark)
        self.click(app, "bridge-popup-app")
        opened = self.service.wait_for_report(30, mark, event="bridge-open",
                                              what="bridge-popup-app")
        self.assertEqual(opened["kind"], "object")
        self.wait_for_page_load(APP + POPUP_APP_PATH, since=mark)
        self.assertEqual(sorted(self.session.browser_log()), sorted(to_browser))

        # The bare provider start becomes start_signin: the default browser gets the authorize
        # page for that provider, and the start address itself is never requested.
        mark = self.service.mark()
        self.second_launch("kestrin://open/bridge-links")
        self.wait_for_page_load(LINKS, since=mark)
        self.click(app, "bridge-google")
        self.answer(mark, command="start_signin", provider="google", outcome="resolved",
                    detail="null")
        self.snapshot("after-sign-in-start")
        procs.wait_until(lambda: len(self.session.browser_log()) > len(to_browser), 30,
                         lambda: "the browser to be asked for the authorize page (it was asked"
                         f" for {self.session.browser_log()})")
        [authorize] = [a for a in self.session.browser_log() if a not in to_browser]
        self.assertTrue(authorize.startswith(AUTHORIZE), authorize)
        self.assertIn("provider=google", authorize.split("?", 1)[1].split("&"))
        self.assertEqual([r for r in self.service.requests(start) if r.path == PROVIDER_START],
                         [])
        self.assertEqual([w.window for w in self.x11.visible_windows_of(app.pid)], [window])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
