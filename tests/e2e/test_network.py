"""The program on a network that comes and goes, and on a machine that sleeps: the offline page
leaves by itself when the network returns (and a service that stays down is asked only a few
times a minute), the feed's back-off that a lost network caused ends when the network returns
or the machine wakes, and one that the service caused does not.

The namespace has no default route, so GIO's network monitor reports no network, as on a laptop
between networks; a test adds one (namespace.set_default_route) when the network "returns", and
GIO reports the change as it would on a real machine. A wake is logind's PrepareForSleep(false)
on a private system bus, from python3-dbusmock's logind template."""

import subprocess
import time

from kestrin_e2e import namespace, procs
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.feed_pages import CONSOLE_AS, FEED, FEED_PATH, ME
from kestrin_e2e.pages import APP

RETRY_BUTTON = (0x26, 0x3D, 0x51)  # the offline page's Retry button


def link(path):
    """The open link of the app page `path` (/app/...)."""
    return "kestrin://open" + path[len("/app"):]


class LogindMock:
    """A private system bus with logind (python3-dbusmock's template) on it."""

    def __init__(self, session):
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True, env=session.env())
        self.address = self._daemon.stdout.readline().strip()
        env = dict(session.env(), DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self._env = env
        self._mock = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        procs.wait_until(self._ready, 30, "logind on the private system bus")

    def _ready(self):
        result = subprocess.run(
            ["dbus-send", f"--bus={self.address}", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.login1"], capture_output=True, text=True, timeout=30)
        return "boolean true" in result.stdout

    def prepare_for_sleep(self, going_to_sleep, spoofed=False):
        """logind's PrepareForSleep signal; `spoofed`: sent by another program on the bus,
        which the program must not take for logind."""
        value = "true" if going_to_sleep else "false"
        if spoofed:
            command = ["gdbus", "emit", "--address", self.address, "--object-path",
                       "/org/freedesktop/login1", "--signal",
                       "org.freedesktop.login1.Manager.PrepareForSleep", value]
        else:
            command = ["gdbus", "call", "--address", self.address, "--dest",
                       "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                       "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                       "org.freedesktop.login1.Manager", "PrepareForSleep", "b", f"[<{value}>]"]
        subprocess.run(command, check=True, capture_output=True, timeout=30, env=self._env)

    def stop(self):
        procs.stop(self._mock)
        procs.stop(self._daemon)


class NetworkTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        FEED.reset()
        self.addCleanup(FEED.reset)
        namespace.set_default_route(False)
        self.addCleanup(namespace.set_default_route, False)
        # The program's debug lines, kept with a failure's evidence.
        self.session.program_env["G_MESSAGES_DEBUG"] = "kestrin"

    # -- helpers ----------------------------------------------------------------------------

    def start_signed_in(self):
        """The program on the app origin, then on the feed's console page as user 42 (whose
        reply signs the window in)."""
        app = self.start_app()
        self.wait_for_page_load(APP + "/")
        mark = self.service.mark()
        self.second_launch(link(CONSOLE_AS + "42"))
        self.wait_for_page_load(APP + CONSOLE_AS + "42", since=mark)
        self.wait_for_feed_request(mark, "the first feed request")
        return app

    def refresh(self):
        """The page asks for a poll cycle now (notifications.refresh())."""
        seq = FEED.command("refresh")
        report = self.service.wait_for_report(45, self.mark, "the console page's refresh",
                                              event="feed-command", seq=str(seq))
        self.assertEqual((report["outcome"], report["detail"]), ("resolved", "null"))

    def feed_requests(self, since):
        return [r for r in self.service.requests(since)
                if r.host == "app.kestrin.test" and r.path == FEED_PATH]

    def wait_for_feed_request(self, since, what, timeout=45):
        return self.service.wait_for_request(
            lambda r: r.host == "app.kestrin.test" and r.path == FEED_PATH, timeout, since, what)

    def assert_no_feed_request(self, since, seconds, what):
        time.sleep(seconds)
        self.assertEqual(self.feed_requests(since), [], what)

    def lose_the_network_under_a_feed_request(self):
        """The next feed request goes out while the desktop reports no network and gets no
        answer: the feed backs off (120 s), and a refresh sends no feed request."""
        namespace.set_default_route(False)
        # Twice: a client whose kept connection dies before any answer tries once more on a
        # new one.
        FEED.drop_feed(2)
        mark = self.service.mark()
        self.refresh()
        procs.wait_until(lambda: len(self.feed_requests(mark)) == 2, 45,
                         "the feed requests that get no answer")
        # The cycle has ended once the identity request of the next refresh has come.
        later = self.service.mark()
        self.refresh()
        self.service.wait_for_request(lambda r: r.path == ME, 45, later, "the next cycle")
        self.assert_no_feed_request(later, 2, "a feed request during the back-off")

    def root_checks(self, since):
        return [r for r in self.service.requests(since)
                if r.host == "app.kestrin.test" and r.path == "/"]

    # -- the tests --------------------------------------------------------------------------

    def test_the_offline_page_leaves_by_itself_when_the_network_returns(self):
        # Started while the service cannot be reached: the offline page.
        self.service.down()
        app = self.start_app()
        app.wait_for_colour(RETRY_BUTTON, "the offline page's Retry button")
        # The network returns (and with it the service): the app page, without Retry.
        self.service.up()
        mark = self.service.mark()
        namespace.set_default_route(True)
        self.wait_for_page_load(APP + "/", timeout=30, since=mark)
        self.snapshot("back")

    def test_a_service_that_stays_down_is_asked_a_few_times_a_minute(self):
        self.service.set_root_status(503)
        app = self.start_app()
        app.wait_for_colour(RETRY_BUTTON, "the offline page's Retry button")
        start = self.service.mark()
        namespace.set_default_route(True)
        # Checks at about 0, 10 and 30 s after the network's return, then not before 70 s.
        procs.wait_until(lambda: len(self.root_checks(start)) >= 1, 15,
                         "a check when the network returned")
        time.sleep(40)
        checks = len(self.root_checks(start))
        self.assertIn(checks, range(2, 5), f"{checks} checks in 40 s")
        # More changes of the network meanwhile add no check.
        namespace.set_default_route(False)
        namespace.set_default_route(True)
        time.sleep(3)
        self.assertLessEqual(len(self.root_checks(start)), checks + 1)
        # The service answers again: the app page at the next check.
        self.service.set_root_status(200)
        mark = self.service.mark()
        self.wait_for_page_load(APP + "/", timeout=90, since=mark)

    def test_the_feed_comes_back_with_the_network(self):
        self.start_signed_in()
        self.lose_the_network_under_a_feed_request()
        # The network returns: a feed request within 10 s, without anyone asking.
        mark = self.service.mark()
        namespace.set_default_route(True)
        self.wait_for_feed_request(mark, "a feed request after the network's return", timeout=10)
        # And the page's refresh() reaches the feed again.
        later = self.service.mark()
        self.refresh()
        self.wait_for_feed_request(later, "the feed asked for at the page's refresh")

        # A service that answers 503 after the return: its back-off stays, through another
        # return of the network and the page's refresh.
        FEED.answer_feed(503, {"error": "unavailable"})
        mark = self.service.mark()
        self.refresh()
        self.wait_for_feed_request(mark, "the feed request answered 503")
        later = self.service.mark()
        namespace.set_default_route(False)
        namespace.set_default_route(True)
        self.assert_no_feed_request(later, 8, "a feed request after a 503, at the network's return")
        self.refresh()
        self.assert_no_feed_request(later, 2, "a feed request after a 503, at the page's refresh")

    def test_a_feed_page_past_the_limit_is_an_answer_not_a_failure(self):
        # A valid page of 9 MiB (the limit is 8 MiB) is dropped, but it is the service's
        # answer: no back-off, and the next cycle asks for the feed at once.
        self.start_signed_in()
        big = {"ownerId": 42, "cursor": 5,
               "events": [{"id": "big", "title": "Big", "body": "b" * (9 << 20), "url": "/app/x"}]}
        FEED.answer_feed(200, big)
        mark = self.service.mark()
        self.refresh()
        self.wait_for_feed_request(mark, "the feed request answered with 9 MiB")
        later = self.service.mark()
        self.refresh()
        feed = self.wait_for_feed_request(later, "the next feed request, without a back-off")
        self.assertEqual(feed.query, {"cursor": "0"}, "the cursor moved on a dropped page")

    def test_the_feed_comes_back_when_the_machine_wakes(self):
        logind = LogindMock(self.session)
        self.addCleanup(logind.stop)
        self.session.program_env["DBUS_SYSTEM_BUS_ADDRESS"] = logind.address
        self.start_signed_in()
        self.lose_the_network_under_a_feed_request()
        # Another program on the bus saying logind's words changes nothing.
        mark = self.service.mark()
        logind.prepare_for_sleep(False, spoofed=True)
        self.assert_no_feed_request(mark, 7, "a feed request after a spoofed wake")
        # The machine wakes: a feed request at once (within the 0-5 s spread).
        logind.prepare_for_sleep(True)
        logind.prepare_for_sleep(False)
        self.wait_for_feed_request(mark, "a feed request after the wake", timeout=10)
