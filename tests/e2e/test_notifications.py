"""Notifications and the badge in the real program: the signed-in user's feed events shown as
desktop notifications (the recording notification server of the session), a click on one
(the server's ActionInvoked) opening its page, the launcher badge (the launcher-entry signals
the session's dock listener records) following the service's count of pending requests, how
refused and failed feed replies are handled, the delivery state kept across a restart, and
what happens without a notification server.

The window gets its session from an app page whose reply sets the kn_web cookie (feed_pages);
the console page of feed_pages runs the page interface (window.kestrinDesktop.notifications)
when the test asks, as the web application's own script would. A click on a notification is
the notification server's signal, as a person's click there sends it."""

import json
import os

from kestrin_e2e import feed_pages, procs
from kestrin_e2e.app import APP_ID, settle
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.desktop import NOTIFICATIONS_NAME
from kestrin_e2e.feed_pages import (CONSOLE, CONSOLE_AS, CONSOLE_SIGN_OUT, COUNT, ENDPOINTS, FEED,
                                    FEED_PATH, ME, MISSING, OTHER_USER, USER, event, target_of)
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.notification_bus import LauncherListener, NotificationBus
from kestrin_e2e.pages import APP

KESTRIN_MENU = 0
ENABLE_NOTIFICATIONS = 2  # About, Settings…, Enable Notifications…
DISABLED = "Notifications are disabled in system settings."
APP_URI = f"application://{APP_ID}.desktop"
COOKIE_42 = "kn_web=" + feed_pages.session_value(USER)
COOKIE_43 = "kn_web=" + feed_pages.session_value(OTHER_USER)

# The headers of the shell's requests, in the order sent (curl puts Host first).
IDENTITY_HEADERS = ["host", "user-agent", "cookie"]
FEED_HEADERS = ["host", "user-agent", "x-kestrin-expected-web-user-id", "cookie"]


def link(path):
    """The open link of the app page `path` (/app/...)."""
    return "kestrin://open" + path[len("/app"):]


def shown_body(text):
    """A body as the notification server gets it: it reads markup (its capabilities say
    "body-markup"), so the program escapes the text."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


class NotificationTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        FEED.reset()
        self.addCleanup(FEED.reset)
        self.bus = NotificationBus(self.session)
        self.addCleanup(self.bus.close)
        self.dock = LauncherListener(self.session).start()
        self.addCleanup(self.dock.stop)

    # -- helpers ----------------------------------------------------------------------------

    def start_on(self, path):
        """Starts the program on the app origin, then opens the app page `path` through an
        open link from a second launch. (An open link on the first launch's command line is
        loaded twice at start, at once and again by the start-up navigation, and now and then
        WebKitGTK then sends no request at all: the window stays blank until the page-load
        watchdog sends it to the offline page. These tests are about something else.)"""
        app = self.start_app()
        self.wait_for_page_load(APP + "/")
        mark = self.service.mark()
        self.second_launch(link(path))
        self.wait_for_page_load(APP + path, since=mark)
        return app

    def page_does(self, what, timeout=45):
        """Asks the console page to run `what`; returns (outcome, detail) of its report."""
        seq = FEED.command(what)
        report = self.service.wait_for_report(timeout, self.mark, f"the console page's {what}",
                                              event="feed-command", seq=str(seq))
        return report["outcome"], report["detail"]

    def refresh(self):
        """The page asks for a poll cycle now (notifications.refresh())."""
        self.assertEqual(self.page_does("refresh"), ("resolved", "null"))

    def requests_to(self, paths, since):
        return [r for r in self.service.requests(since)
                if r.host == "app.kestrin.test" and r.path in paths]

    def wait_for_request_to(self, path, since, what=None, timeout=45):
        return self.service.wait_for_request(
            lambda r: r.host == "app.kestrin.test" and r.path == path, timeout, since,
            what or f"request to {path}")

    def delivery_path(self):
        return os.path.join(self.session.data_home, APP_ID, "delivery.json")

    def delivery(self):
        """delivery.json as {"owner", "cursor", "seen" (sorted)}, or None."""
        try:
            with open(self.delivery_path(), encoding="utf-8") as f:
                state = json.load(f)
        except (OSError, ValueError):
            return None
        if isinstance(state, dict) and isinstance(state.get("seen"), list):
            state["seen"] = sorted(state["seen"])
        return state

    def wait_for_delivery(self, owner, cursor, seen, timeout=45):
        expected = {"owner": owner, "cursor": cursor, "seen": sorted(seen)}
        procs.wait_until(lambda: self.delivery() == expected, timeout,
                         lambda: f"delivery.json {expected} (it holds {self.delivery()})")

    def wait_for_summaries(self, summaries, timeout=45):
        """Waits for as many notifications as `summaries` holds; then they must be exactly
        those, in that order. Returns them."""
        notices = self.bus.wait_for_notices(lambda n: len(n) >= len(summaries), timeout,
                                            f"the notifications {summaries}")
        self.assertEqual([n.summary for n in notices], summaries)
        return notices

    def hide(self, app):
        app.close_request()
        app.wait_hidden()

    def _save_logs(self):
        super()._save_logs()
        folder = self._results_folder()
        try:
            with open(os.path.join(folder, "launcher.log"), "w", encoding="utf-8") as f:
                f.writelines(json.dumps(s) + "\n" for s in self.dock.signals())
        except OSError:
            pass

    # -- the tests --------------------------------------------------------------------------

    def test_feed_events_become_notifications_and_a_click_opens_the_page(self):
        first, second = event(1), event(2, absolute=True)
        FEED.add_events(USER, first, second)
        app = self.start_on(CONSOLE_AS + "42")

        # Within a minute of start (the poller's period), each event is shown once, as the
        # desktop entry's notification, with a default action for the click.
        notices = self.wait_for_summaries([first["title"], second["title"]], timeout=90)
        self.assertEqual([n.body for n in notices],
                         [shown_body(first["body"]), shown_body(second["body"])])
        for notice in notices:
            self.assertEqual((notice.app_name, notice.replaces_id, notice.app_icon,
                              notice.expire_timeout), ("Kestrin", 0, APP_ID, -1))
            self.assertIn("default", notice.actions[0::2], notice.actions)
            self.assertEqual(notice.hints.get("desktop-entry"), APP_ID, notice.hints)
        self.snapshot("notified")

        # What the shell sent: who is signed in, then the feed from its start for nobody yet,
        # then the count; each with the web view's session cookie and its user agent (empty
        # only before the first page told it).
        asked = self.requests_to(ENDPOINTS, self.mark)
        feed = next(r for r in asked if r.path == FEED_PATH)
        self.assertEqual(list(feed.headers), FEED_HEADERS)
        self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"],
                          feed.headers["cookie"]), ({"cursor": "0"}, "0", COOKIE_42))
        for request in asked:
            expected = FEED_HEADERS if request.path == FEED_PATH else IDENTITY_HEADERS
            self.assertEqual(list(request.headers), expected, request)
            self.assertEqual(request.headers["cookie"], COOKIE_42, request)
            agent = request.headers["user-agent"]
            self.assertTrue(agent == "" or "AppleWebKit" in agent, (request, agent))
        self.assertLess(next(r.seq for r in asked if r.path == ME), feed.seq)
        self.wait_for_request_to(COUNT, feed.seq + 1)

        # The page asks for a cycle: a new event is shown at once, read from where the last
        # page ended, for the web user it belonged to. Its title is shown as it is written,
        # but for the NUL, which a notification cannot carry.
        third = event(3, title="Ana & Ben: <b>VIP</b>\x00 booking",
                      body="Bring <nothing> & smile")
        FEED.add_events(USER, third)
        mark = self.service.mark()
        self.refresh()
        notices = self.bus.wait_for_notices(lambda n: len(n) >= 3, 45, "the third notification")
        self.assertEqual(len(notices), 3, notices)
        self.assertEqual((notices[2].summary, notices[2].body),
                         ("Ana & Ben: <b>VIP</b>\ufffd booking", shown_body(third["body"])))
        feed = self.wait_for_request_to(FEED_PATH, mark)
        self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"]),
                         ({"cursor": "2"}, str(USER)))
        self.assertIn("AppleWebKit", feed.headers["user-agent"])
        by_title = {n.summary: n for n in notices}
        third_shown = notices[2].summary

        # A click on a notification brings the hidden window forward and opens exactly its
        # page, once the service confirms that the same web user is still signed in.
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(by_title[first["title"]].server_id)
        app.wait_shown()
        self.wait_for_page_load(target_of(first), since=mark)
        check = self.wait_for_request_to(ME, mark, "the click's identity check")
        self.assertEqual(check.headers["cookie"], COOKIE_42)
        self.assertEqual([r.url for r in self.page_loads(since=mark)], [target_of(first)])

        # While the service says another web user is signed in, a click brings the window
        # forward and leaves it where it is.
        FEED.set_identity({"authenticated": True, "webUserId": OTHER_USER})
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(by_title[second["title"]].server_id)
        app.wait_shown()
        self.wait_for_request_to(ME, mark, "the click's identity check")
        settle(3)
        self.assertEqual(self.page_loads(since=mark), [])
        # Signed in again as the notification's user: the same click opens the page.
        FEED.set_identity(None)
        mark = self.service.mark()
        self.bus.click(by_title[second["title"]].server_id)
        self.wait_for_page_load(target_of(second), since=mark)
        self.assertEqual([r.url for r in self.page_loads(since=mark)], [target_of(second)])

        # Another web user signs in in the window: the feed is read for them from its start,
        # and their event is shown.
        other = event(1, user=OTHER_USER, title="Message for the other user")
        FEED.add_events(OTHER_USER, other)
        mark = self.service.mark()
        self.second_launch(link(CONSOLE_AS + "43"))
        self.wait_for_page_load(APP + CONSOLE_AS + "43", since=mark)
        self.refresh()
        notices = self.wait_for_summaries([first["title"], second["title"], third_shown,
                                           other["title"]])
        feed = next(r for r in self.requests_to([FEED_PATH], mark)
                    if r.headers["cookie"] == COOKIE_43)
        self.assertEqual(feed.headers["x-kestrin-expected-web-user-id"], str(USER))

        # A click on the first user's notification now does nothing at all: the window stays
        # hidden and nothing is loaded. The new user's own notification opens its page.
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(by_title[first["title"]].server_id)
        settle(3)
        self.assertFalse(app.is_shown(), "a click on another user's notification showed the"
                         " window")
        self.assertEqual(self.page_loads(since=mark), [])
        self.bus.click(notices[3].server_id)
        app.wait_shown()
        self.wait_for_page_load(target_of(other), since=mark)
        self.assertEqual([r.url for r in self.page_loads(since=mark)], [target_of(other)])
        check = self.wait_for_request_to(ME, mark, "the click's identity check")
        self.assertEqual(check.headers["cookie"], COOKIE_43)

    def test_badge_follows_the_pending_count_and_no_session_asks_nothing(self):
        FEED.pending = 7
        app = self.start_on(CONSOLE)

        # Without a session cookie every cycle removes the badge and asks the service nothing.
        self.dock.wait_for_badge(0, False)
        since = len(self.dock.signals())
        self.refresh()
        self.dock.wait_for_badge(0, False, since)
        self.assertEqual(self.requests_to(ENDPOINTS, self.mark), [])
        signal = self.dock.signals()[-1]
        self.assertEqual(signal["signature"], "(sa{sv})")
        self.assertEqual(signal["app_uri"], APP_URI)
        self.assertTrue(signal["path"].startswith("/com/canonical/unity/launcherentry/"), signal)
        self.assertEqual({k: v["type"] for k, v in signal["properties"].items()},
                         {"count": "x", "count-visible": "b"})

        # Signed in: the badge shows the count of pending requests.
        mark = self.service.mark()
        self.second_launch(link(CONSOLE_AS + "42"))
        self.wait_for_page_load(APP + CONSOLE_AS + "42", since=mark)
        since = len(self.dock.signals())
        self.refresh()
        self.dock.wait_for_badge(7, True, since)
        count = self.wait_for_request_to(COUNT, mark)
        self.assertEqual(list(count.headers), IDENTITY_HEADERS)
        self.assertEqual(count.headers["cookie"], COOKIE_42)

        # Each count, between two 7s, so that every signal awaited is a new one. Whole numbers
        # above 0 are shown up to 9999; anything else removes the badge.
        for pending, badge in ((0, (0, False)), (-3, (0, False)), (12000, (9999, True)),
                               (2.5, (0, False)), ("12", (0, False)), (MISSING, (0, False)),
                               (2 ** 63, (0, False)), (None, (0, False)), (9999, (9999, True)),
                               (1, (1, True))):
            FEED.pending = pending
            since = len(self.dock.signals())
            self.refresh()
            self.dock.wait_for_badge(*badge, since)
            FEED.pending = 7
            since = len(self.dock.signals())
            self.refresh()
            self.dock.wait_for_badge(7, True, since)

        # Signed out (the page's reply removes the cookie): the badge goes and the service is
        # asked nothing more.
        mark = self.service.mark()
        self.second_launch(link(CONSOLE_SIGN_OUT))
        self.wait_for_page_load(APP + CONSOLE_SIGN_OUT, since=mark)
        since = len(self.dock.signals())
        self.refresh()
        self.dock.wait_for_badge(0, False, since)
        mark = self.service.mark()
        since = len(self.dock.signals())
        self.refresh()
        self.dock.wait_for_badge(0, False, since)
        self.assertEqual(self.requests_to(ENDPOINTS, mark), [])
        self.assertTrue(app.alive())

    def test_refused_failed_and_unusable_feed_replies(self):
        FEED.pending = 7
        first, second = event(1), event(2)
        FEED.add_events(USER, first, second)
        self.start_on(CONSOLE_AS + "42")
        titles = [first["title"], second["title"]]
        self.wait_for_summaries(titles, timeout=90)
        self.dock.wait_for_badge(7, True)
        seen = [first["id"], second["id"]]
        self.wait_for_delivery(USER, 2, seen)

        # 401 and 403: the badge goes, the count is not asked for, and the next cycle asks for
        # the feed again (no back-off).
        for status in (401, 403):
            since = len(self.dock.signals())
            mark = self.service.mark()
            FEED.answer_feed(status, {"error": "not signed in"})
            self.refresh()
            refused = self.wait_for_request_to(FEED_PATH, mark)
            self.dock.wait_for_badge(0, False, since)
            since = len(self.dock.signals())
            again = self.service.mark()
            self.refresh()
            feed = self.wait_for_request_to(FEED_PATH, again,
                                            f"the feed asked for again after {status}")
            self.assertEqual(feed.query, {"cursor": "2"})
            self.dock.wait_for_badge(7, True, since)
            identity = self.wait_for_request_to(ME, again)
            self.assertEqual([r for r in self.requests_to([COUNT], refused.seq)
                              if r.seq < identity.seq], [], f"count asked after {status}")
        self.wait_for_delivery(USER, 2, seen)

        # 409: the cursor goes back to the start and is saved; the feed is read again from
        # there, and what was shown before is not shown again.
        since = len(self.dock.signals())
        mark = self.service.mark()
        FEED.answer_feed(409, {"error": "cursor expired"})
        self.refresh()
        self.wait_for_request_to(FEED_PATH, mark)
        self.dock.wait_for_badge(0, False, since)
        self.wait_for_delivery(USER, 0, seen)
        mark = self.service.mark()
        self.refresh()
        feed = self.wait_for_request_to(FEED_PATH, mark)
        self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"]),
                         ({"cursor": "0"}, str(USER)))
        self.wait_for_delivery(USER, 2, seen)
        third = event(3)
        FEED.add_events(USER, third)
        self.refresh()
        titles.append(third["title"])
        self.wait_for_summaries(titles)
        seen.append(third["id"])
        self.wait_for_delivery(USER, 3, seen)

        # Pages that cannot be used change nothing: no notification, the same cursor and
        # owner asked for next, delivery.json as it was; and no back-off.
        def events_from(n, count):
            return [event(i) for i in range(n, n + count)]
        unusable = [
            ("not JSON", b"<html><body>Service error</body></html>"),
            ("an event with a numeric id",
             {"ownerId": USER, "cursor": 90,
              "events": [event(90), dict(event(91), id=91)]}),
            ("an event without a url",
             {"ownerId": USER, "cursor": 90,
              "events": [{k: v for k, v in event(92).items() if k != "url"}]}),
            ("a cursor written as text",
             {"ownerId": USER, "cursor": "90", "events": [event(93)]}),
            ("owner 0", {"ownerId": 0, "cursor": 90, "events": [event(94)]}),
            ("1,101 events", {"ownerId": USER, "cursor": 2000,
                              "events": events_from(1000, 1101)}),
        ]
        cursor = 3
        for n, (what, body) in enumerate(unusable, start=4):
            mark = self.service.mark()
            FEED.answer_feed(200, body)
            self.refresh()
            dropped = self.wait_for_request_to(FEED_PATH, mark, f"the feed reply with {what}")
            # The next cycle reads on from the same place; its new event is the only one shown.
            usable = event(n)
            FEED.add_events(USER, usable)
            again = self.service.mark()
            self.refresh()
            feed = self.wait_for_request_to(FEED_PATH, again, f"the feed after {what}")
            self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"]),
                             ({"cursor": str(cursor)}, str(USER)), what)
            self.assertEqual(dropped.query, feed.query, what)
            titles.append(usable["title"])
            self.wait_for_summaries(titles)
            seen.append(usable["id"])
            cursor += 1
            self.wait_for_delivery(USER, cursor, seen)

        # A page of exactly 1,100 events is used: its first 100 are shown, and the cursor moves
        # to the page's end.
        full = [event(i) for i in range(3000, 4100)]
        FEED.add_events(USER, *full)
        mark = self.service.mark()
        FEED.answer_feed(200, {"ownerId": USER, "cursor": cursor + 1100, "events": full})
        self.refresh()
        titles += [e["title"] for e in full[:100]]
        self.wait_for_summaries(titles)
        seen += [e["id"] for e in full[:100]]
        cursor += 1100
        self.wait_for_delivery(USER, cursor, seen)

        # 503: the feed is not asked for again while backing off (two minutes after a first
        # failure); cycles still ask who is signed in, and leave the badge as it is.
        mark = self.service.mark()
        FEED.answer_feed(503, b"busy")
        self.refresh()
        self.wait_for_request_to(FEED_PATH, mark)
        backing_off = self.service.mark()
        since = len(self.dock.signals())
        identities = []
        for _ in range(3):
            self.refresh()
            identities.append(self.wait_for_request_to(
                ME, identities[-1].seq + 1 if identities else backing_off))
        self.assertEqual([r for r in self.requests_to([FEED_PATH, COUNT], backing_off)
                          if r.seq < identities[-1].seq], [])
        self.assertEqual(self.dock.signals()[since:], [])
        self.wait_for_delivery(USER, cursor, seen)

    def test_delivery_state_survives_a_restart(self):
        first, second = event(1), event(2)
        FEED.add_events(USER, first, second)
        app = self.start_on(CONSOLE_AS + "42")
        self.wait_for_summaries([first["title"], second["title"]], timeout=90)
        self.wait_for_delivery(USER, 2, [first["id"], second["id"]])
        with open(self.delivery_path(), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith('{"owner":42,"cursor":2,"seen":["'), text)
        self.assertNotIn(" ", text)
        self.assertFalse(text.endswith("\n"))

        # Quit, then the service delivers at least once: every page starts again with the two
        # events before its cursor. A third event is new.
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())
        third = event(3)
        FEED.add_events(USER, third)
        FEED.replay(2)
        mark = self.service.mark()
        self.start_app(name="kestrin-again")

        # The next run reads on from the saved cursor for the saved owner, with the session the
        # window kept; only the new event is shown.
        feed = self.wait_for_request_to(FEED_PATH, mark, timeout=90)
        self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"],
                          feed.headers["cookie"]), ({"cursor": "2"}, str(USER), COOKIE_42))
        self.wait_for_summaries([first["title"], second["title"], third["title"]], timeout=90)
        self.wait_for_delivery(USER, 3, [first["id"], second["id"], third["id"]])
        # Cycles that run before the first page reported the web view's user agent send the
        # header empty.
        for request in self.requests_to(ENDPOINTS, mark):
            expected = FEED_HEADERS if request.path == FEED_PATH else IDENTITY_HEADERS
            self.assertEqual(list(request.headers), expected, request)
            agent = request.headers["user-agent"]
            self.assertTrue(agent == "" or "AppleWebKit" in agent, (request, agent))

    def test_notification_server_that_comes_and_goes(self):
        self.session.stop_notification_server()
        procs.wait_until(lambda: not self.session.name_has_owner(NOTIFICATIONS_NAME), 30,
                         "the notification server to leave the session bus")
        first, second = event(1), event(2)
        FEED.add_events(USER, first, second)
        app = self.start_on(CONSOLE_AS + "42")

        # Nobody shows notifications: the page's test notification is refused.
        self.assertEqual(self.page_does("test"), ("rejected", DISABLED))
        self.assertEqual(self.page_does("permission"), ("resolved", '"denied"'))

        # The feed is read (its owner is saved), but nothing is recorded as shown and the same
        # cursor is asked for again.
        self.wait_for_delivery(USER, 0, [])
        for _ in range(2):
            mark = self.service.mark()
            self.refresh()
            feed = self.wait_for_request_to(FEED_PATH, mark)
            self.assertEqual((feed.query, feed.headers["x-kestrin-expected-web-user-id"]),
                             ({"cursor": "0"}, str(USER)))
        self.wait_for_request_to(COUNT, feed.seq + 1)
        self.wait_for_delivery(USER, 0, [])

        # A notification server comes: without a restart and without anyone asking, the
        # permission follows, and the events waiting are shown at the next cycle.
        self.session.start_notification_server()
        procs.wait_until(lambda: self.bus.calls("GetCapabilities"), 30,
                         "the program to look at the new notification server")
        self.assertEqual(self.page_does("permission"), ("resolved", '"granted"'))
        self.refresh()
        self.wait_for_summaries([first["title"], second["title"]], timeout=90)
        self.wait_for_delivery(USER, 2, [first["id"], second["id"]])
        self.assertEqual(self.page_does("test"), ("resolved", "null"))
        notices = self.wait_for_summaries([first["title"], second["title"], "Kestrin test"])
        self.assertEqual(notices[2].body, "Notifications are ready while Kestrin is running.")
        # A click on the test notification opens the app's start page; back to the console.
        mark = self.service.mark()
        self.bus.click(notices[2].server_id)
        self.wait_for_page_load(APP + "/app/", since=mark)
        mark = self.service.mark()
        self.second_launch(link(CONSOLE_AS + "42"))
        self.wait_for_page_load(APP + CONSOLE_AS + "42", since=mark)

        # Kestrin > Enable Notifications… asks the server again.
        asked = len(self.bus.calls("GetCapabilities"))
        MenuBar(self.x11, app.pid, app.window()).choose(KESTRIN_MENU, ENABLE_NOTIFICATIONS)
        procs.wait_until(lambda: len(self.bus.calls("GetCapabilities")) > asked, 30,
                         "the permission request to ask the notification server")

        # The server goes: at once nothing is allowed, and an event that comes meanwhile is not
        # recorded as shown (no one could show it): the cursor stays where it was.
        self.session.stop_notification_server()
        procs.wait_until(lambda: not self.session.name_has_owner(NOTIFICATIONS_NAME), 30,
                         "the notification server to leave the session bus")
        self.assertEqual(self.page_does("permission"), ("resolved", '"denied"'))
        third = event(3)
        FEED.add_events(USER, third)
        mark = self.service.mark()
        self.refresh()
        feed = self.wait_for_request_to(FEED_PATH, mark)
        self.assertEqual(feed.query, {"cursor": "2"})
        self.wait_for_request_to(COUNT, feed.seq + 1)
        self.wait_for_delivery(USER, 2, [first["id"], second["id"]])

        # It comes back: the event is shown then, once.
        self.session.start_notification_server()
        procs.wait_until(lambda: self.bus.calls("GetCapabilities"), 30,
                         "the program to look at the new notification server")
        procs.wait_until(lambda: self.page_does("permission") == ("resolved", '"granted"'), 30,
                         "the permission to be granted again")
        self.refresh()
        self.wait_for_summaries([third["title"]])
        self.wait_for_delivery(USER, 3, [first["id"], second["id"], third["id"]])

    def test_a_click_hands_the_servers_activation_token_to_the_window(self):
        # A server of version 1.2 of the notification protocol sends an activation token just
        # before the click; the window comes forward with it. (Under X11 GTK sets it as the
        # window's _NET_STARTUP_ID for the moment it asks to come forward, which a window manager's
        # focus rules read; under Wayland it goes to the compositor: see test_gnome.py.)
        first = event(1)
        FEED.add_events(USER, first)
        app = self.start_on(CONSOLE_AS + "42")
        (notice,) = self.wait_for_summaries([first["title"]], timeout=90)
        spy = self.x11.spy_property(app.window(), "_NET_STARTUP_ID",
                                    os.path.join(self.root, "startup-id.log"))
        self.addCleanup(spy.stop)
        procs.wait_until(lambda: spy.values() == [None], 30, "the property spy to start")
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(notice.server_id, activation_token="e2e-click-token-1")
        app.wait_shown()
        self.wait_for_page_load(target_of(first), since=mark)
        procs.wait_until(lambda: "e2e-click-token-1" in spy.values(), 30,
                         lambda: f"the click's token on the window (it had {spy.values()})")

        # A later launch with a token (a link another program opened): the same.
        mark = self.service.mark()
        self.session.program_env.update(XDG_ACTIVATION_TOKEN="e2e-launch-token-2",
                                        DESKTOP_STARTUP_ID="e2e-launch-token-2")
        self.second_launch(link("/app/requests/5"))
        self.session.program_env.clear()
        self.wait_for_page_load(APP + "/app/requests/5", since=mark)
        procs.wait_until(lambda: "e2e-launch-token-2" in spy.values(), 30,
                         lambda: f"the launch's token on the window (it had {spy.values()})")

        # Without a token, or with one that is not a plain text of printable characters,
        # nothing is handed on.
        mark = self.service.mark()
        self.second_launch(link("/app/requests/6"))
        self.wait_for_page_load(APP + "/app/requests/6", since=mark)
        mark = self.service.mark()
        self.bus.click(notice.server_id, activation_token="bad token\twith spaces")
        self.wait_for_page_load(target_of(first), since=mark)
        given = [v for v in spy.values() if v is not None]
        self.assertEqual([v for i, v in enumerate(given) if i == 0 or v != given[i - 1]],
                         ["e2e-click-token-1", "e2e-launch-token-2"], spy.values())

    def test_a_notification_of_an_earlier_run_still_opens_its_page(self):
        first, second = event(1), event(2)
        FEED.add_events(USER, first, second)
        app = self.start_on(CONSOLE_AS + "42")
        notices = self.wait_for_summaries([first["title"], second["title"]], timeout=90)
        clicks_path = os.path.join(self.session.data_home, APP_ID, "notification-clicks.json")

        def saved_ids():
            try:
                with open(clicks_path, encoding="utf-8") as f:
                    return [c["id"] for c in json.load(f)["clicks"]]
            except (OSError, ValueError, KeyError, TypeError):
                return None

        procs.wait_until(lambda: saved_ids() == [1, 2], 30,
                         lambda: f"notification-clicks.json with both (it holds {saved_ids()})")
        # The person dismisses the second one: it is forgotten. Then quit; the server keeps
        # showing the first.
        self.bus.closed(notices[1].server_id)
        procs.wait_until(lambda: saved_ids() == [1], 30,
                         lambda: f"notification-clicks.json with the first only ({saved_ids()})")
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())

        # The next run: a click on the first notification opens its page (once the service
        # confirms the same web user is signed in); the closed one is nobody's.
        mark = self.service.mark()
        asked = len(self.bus.calls("GetCapabilities"))
        app = self.start_app(name="kestrin-again")
        self.wait_for_page_load(APP + "/", since=mark)
        procs.wait_until(lambda: len(self.bus.calls("GetCapabilities")) > asked, 30,
                         "the next run to look at the notification server")
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(notices[0].server_id)
        app.wait_shown()
        self.wait_for_page_load(target_of(first), since=mark)
        self.wait_for_request_to(ME, mark, "the click's identity check")
        self.hide(app)
        mark = self.service.mark()
        self.bus.click(notices[1].server_id)
        settle(3)
        self.assertFalse(app.is_shown(), "a click on a closed notification showed the window")
        self.assertEqual(self.page_loads(since=mark), [])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
