"""The program's own requests take the web view's route: through the proxy the desktop names
(GNOME's manual setting, a PAC address, or the environment where GIO follows it), and direct
where the desktop says "no proxy", whatever the environment holds.

Where the proxy is mandatory (kestrin_e2e/proxy.py: the test hosts resolve to an address the
namespace has no route to; only the proxy, an HTTP CONNECT proxy on 127.0.0.1, reaches the
service), the program leaves the offline page (its reachability check and then the web view's
load of the app origin), signs a user in through the browser (the code exchange, hand-off,
revoke and browser session), polls the signed-in user's feed and checks the identity at a
notification's click. (The update check's road through the proxy is in test_updates.py: only an
installed bundle checks.) Each of these requests is traced to the proxy's tunnel it
came through: the service logs the port each request's connection came from, the proxy the port
of each tunnel's connection to the service."""

import os

from kestrin_e2e import procs
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.feed_pages import CONSOLE, CONSOLE_AS, ENDPOINTS, FEED, FEED_PATH, ME, USER
from kestrin_e2e.feed_pages import event, target_of
from kestrin_e2e.notification_bus import NotificationBus
from kestrin_e2e.pages import APP
from kestrin_e2e.proxy import TunnelProxy, desktop_settings, proxy_only_network
from kestrin_e2e.signin_pages import (BROWSER_SESSION, BROWSER_SESSION_PATH, CODE, CODE_PATH,
                                      COLOURS as SIGNIN_COLOURS, HANDOFF, HANDOFF_PATH, REVOKE,
                                      REVOKE_PATH, SIGNIN, SIGNIN_PAGE, approve)

ROOT_URL = APP + "/"
APP_HOME = APP + "/app/"
NATIVE = {("POST", CODE_PATH): CODE, ("POST", HANDOFF_PATH): HANDOFF,
          ("DELETE", REVOKE_PATH): REVOKE, ("POST", BROWSER_SESSION_PATH): BROWSER_SESSION}


class ProxyTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        SIGNIN.reset()
        FEED.reset()
        self.addCleanup(FEED.reset)
        self.session.program_env["G_MESSAGES_DEBUG"] = "kestrin"
        self.proxy = TunnelProxy().start()
        self.addCleanup(self.proxy.stop)
        self.bus = NotificationBus(self.session)
        self.addCleanup(self.bus.close)

    def proxy_is_mandatory(self):
        network = proxy_only_network()
        network.__enter__()
        self.addCleanup(network.__exit__, None, None, None)

    # -- what the tests look at -------------------------------------------------------------

    def assert_through_proxy(self, requests, what):
        self.assertTrue(requests, f"no {what}")
        for r in requests:
            self.assertIsNotNone(self.proxy.carried(r),
                                 f"{what}: {r!r} came from port {r.peer_port}, through none of"
                                 f" the proxy's tunnels {self.proxy.tunnels()}")

    def wait_for(self, predicate, what, since=None, timeout=45):
        return self.service.wait_for_request(predicate, timeout,
                                             self.mark if since is None else since, what)

    def _save_logs(self):
        super()._save_logs()
        with open(os.path.join(self._results_folder(), "tunnels.txt"), "w",
                  encoding="utf-8") as f:
            f.writelines(f"{t!r}\n" for t in self.proxy.tunnels())

    # -- the road every proxy test takes ----------------------------------------------------

    def use_the_service(self):
        """Starts the program and uses each of its own requests once; checks that each, and
        the web view's, came through the proxy."""
        first = event(1)
        FEED.add_events(USER, first)
        app = self.start_app()

        # The offline page is left: the reachability check answered, the web view loaded the
        # app origin.
        self.wait_for_page_load(ROOT_URL)
        check = self.wait_for(lambda r: r.is_reachability_check, "the reachability check")
        page = next(r for r in self.page_loads() if r.url == ROOT_URL)
        self.assert_through_proxy([check], "the reachability check")
        self.assert_through_proxy([page], "the web view's load of the app origin")

        # A sign-in through the browser (which takes the proxy too): the hand-off's requests.
        mark = self.service.mark()
        self.second_launch("kestrin://open/signin")
        self.wait_for_page_load(SIGNIN_PAGE, since=mark)
        asked = len(self.session.browser_log())
        app.click_box(app.wait_for_colour(SIGNIN_COLOURS["signin-google"], "the provider link"))
        address = procs.wait_until(
            lambda: len(log := self.session.browser_log()) > asked and log[-1], 30,
            "the default browser to be asked for the authorize page")
        callback = approve(address, proxy=("127.0.0.1", self.proxy.port))
        mark = self.service.mark()
        self.second_launch(callback)
        self.wait_for_page_load(APP_HOME, since=mark)
        handoff = [r for r in self.service.requests(mark)
                   if (r.method, r.path) in NATIVE and not r.from_web_view]
        self.assertEqual([NATIVE[(r.method, r.path)] for r in handoff],
                         [CODE, HANDOFF, REVOKE, BROWSER_SESSION])
        self.assert_through_proxy(handoff, "the sign-in hand-off")

        # The signed-in user's feed, polled at the page's request.
        mark = self.service.mark()
        self.second_launch("kestrin://open" + CONSOLE[len("/app"):])
        self.wait_for_page_load(APP + CONSOLE, since=mark)
        seq = FEED.command("refresh")
        self.service.wait_for_report(45, mark, "the console's refresh", event="feed-command",
                                     seq=str(seq))
        notices = self.bus.wait_for_notices(lambda n: len(n) >= 1, 45, "the feed's notification")
        self.assertEqual(notices[0].summary, first["title"])
        # (These carry the web view's user agent; the pages themselves never ask for them.)
        feed = [r for r in self.service.requests(mark) if r.path in ENDPOINTS]
        self.assertIn(FEED_PATH, [r.path for r in feed])
        self.assert_through_proxy(feed, "the feed's requests")

        # A click on the notification: the identity check, then the page.
        mark = self.service.mark()
        self.bus.click(notices[0].server_id)
        self.wait_for_page_load(target_of(first), since=mark)
        click = [r for r in self.service.requests(mark) if r.path == ME]
        self.assert_through_proxy(click, "the click's identity check")

        # Nothing reached the service any other way, and the proxy's log names the hosts.
        self.assert_through_proxy(self.service.requests(self.mark), "a request")
        self.assertEqual({t.target for t in self.proxy.tunnels()}, {"app.kestrin.test:443"})
        return app

    # -- the tests --------------------------------------------------------------------------

    def test_the_desktops_manual_proxy_is_everyones_route(self):
        self.proxy_is_mandatory()
        desktop_settings(self.session, "manual", https=("127.0.0.1", self.proxy.port))
        self.use_the_service()

    def test_a_pac_address_routes_everything_through_its_proxy(self):
        self.proxy_is_mandatory()
        desktop_settings(self.session, "auto", pac_url=self.proxy.pac_url)
        self.use_the_service()
        self.assertGreater(self.proxy.pac_fetches(), 0)

    def test_the_environments_proxy_where_the_desktop_follows_it(self):
        # Outside GNOME, GIO's resolver (libproxy's) takes the environment's proxy.
        self.proxy_is_mandatory()
        self.session.program_env["https_proxy"] = self.proxy.url
        self.use_the_service()

    def test_no_proxy_on_the_desktop_is_direct_whatever_the_environment_says(self):
        # GNOME's resolver with the mode "none" answers direct, also when the environment names
        # a proxy: the web view goes direct, and so do the program's own requests.
        desktop_settings(self.session, "none")
        self.session.program_env.update({"https_proxy": self.proxy.url,
                                         "HTTPS_PROXY": self.proxy.url,
                                         "all_proxy": self.proxy.url})
        app = self.start_app()
        self.wait_for_page_load(ROOT_URL)
        self.wait_for(lambda r: r.is_reachability_check, "the reachability check")
        mark = self.service.mark()
        self.second_launch("kestrin://open" + (CONSOLE_AS + str(USER))[len("/app"):])
        self.wait_for_page_load(APP + CONSOLE_AS + str(USER), since=mark)
        seq = FEED.command("refresh")
        self.service.wait_for_report(45, mark, "the console's refresh", event="feed-command",
                                     seq=str(seq))
        self.wait_for(lambda r: r.path == FEED_PATH, "the feed request", since=mark)
        self.assertEqual(self.proxy.tunnels(), [])
        self.assertTrue(app.alive())
