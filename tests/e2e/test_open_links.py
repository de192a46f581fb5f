"""Open links (kestrin://open/...): on the command line of the first launch, where the target
is kept until the service answers, and from second launches; links that are not open links of
app pages are ignored."""

from kestrin_e2e import app as app_module
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP

ROOT_URL = APP + "/"


class OpenLinkTest(E2ETestCase):

    def test_open_links_at_launch_and_from_second_launches(self):
        app = self.start_app("kestrin://open/requests/12")

        # The kept target wins over the app origin once the service answers.
        check = self.service.wait_for_request(lambda r: r.is_reachability_check, 45, self.mark,
                                              "the start-up reachability check")
        self.wait_for_page_load(APP + "/app/requests/12", since=check.seq + 1)
        self.assertNotIn(ROOT_URL, [r.url for r in self.page_loads()],
                         "the app origin was loaded although an open link was kept")
        self.snapshot("requests-12")

        # From a second launch, fragment included; the window comes forward.
        app.key("ctrl+w")
        app.wait_hidden()
        later = self.service.mark()
        self.second_launch("kestrin://open/settings#billing")
        report = self.wait_for_page_load(APP + "/app/settings", since=later)
        app.wait_shown()
        self.assertEqual(report["href"], APP + "/app/settings#billing")

        # Links that are not open links of app pages change nothing. The valid link launched
        # after them marks the point by which they were all handled (in order).
        ignored = self.service.mark()
        for link in ("kestrin://open/../x", "kestrin://open/%2E%2E/x", "kestrin://open/x?y=1",
                     "kestrin://user@open/x", "kestrin://open:8443/x", "kestrin://other/x",
                     "https://app.kestrin.test/app/plain", "/app/local"):
            self.second_launch(link)
        # An unknown option is refused by the launch itself, which never reaches the running
        # copy; after "--" it is an argument like any other, which the running copy ignores.
        refused = app_module.second_launch(self.binary, self.session, "--inspect-windows",
                                           "kestrin://open/requests/99")
        self.assertEqual((refused.returncode, refused.stdout, refused.stderr),
                         (2, "", "kestrin: unknown option '--inspect-windows'"
                                 " (see kestrin --help)\n"))
        self.second_launch("--", "--inspect-windows")
        self.second_launch("kestrin://open/requests/13")
        self.wait_for_page_load(APP + "/app/requests/13", since=ignored)
        self.assertEqual([r.url for r in self.page_loads(since=ignored)],
                         [APP + "/app/requests/13"])

        # Several links in one launch are handled in order: the last one stays.
        several = self.service.mark()
        self.second_launch("kestrin://open/requests/14", "kestrin://open/requests/15")
        self.wait_for_page_load(APP + "/app/requests/15", since=several)
        self.assertTrue(app.alive())


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
