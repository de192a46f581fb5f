"""The command channel refuses what a page may not send: nothing at all from a cross-origin
frame inside an app page, and retry_connection (granted to the offline page only) from an app
page."""

from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP, COMMAND_ANSWERS, OUTSIDE

# The channel's own answer to a command the page is not granted.
NOT_ALLOWED = "Not allowed."


class CommandTest(E2ETestCase):

    def command_reports(self, since, host):
        return [r for r in self.service.reports(since)
                if r.get("event") == "command" and r["host"] == host]

    def test_frames_and_app_pages_cannot_send_what_they_are_not_granted(self):
        app = self.start_app("kestrin://open/frame-host")
        self.wait_for_page_load(APP + "/app/frame-host")
        self.service.wait_for_report(120, self.mark, "the frame's last report",
                                     event="frame-done")

        # The top-level app page reaches the shell: every command it sends is answered.
        top = self.command_reports(self.mark, "app.kestrin.test")
        self.assertEqual([r["way"] for r in top], ["top:desktop_ready", "top:open_external"])
        for report in top:
            self.assertIn(report["outcome"], ("resolved", "rejected"), report)

        # The frame does not: no way it tries gets an answer from the shell.
        frame = self.command_reports(self.mark, "api.kestrin.test")
        self.assertGreater(len(frame), 10)
        answered = [r for r in frame if r["outcome"] in ("resolved", "rejected")]
        self.assertEqual(answered, [], "a command from the frame was answered")
        self.assertNotIn(OUTSIDE + "/from-frame", self.session.browser_log())
        opened_from_top = next(r for r in top if r["way"] == "top:open_external")
        if opened_from_top["outcome"] == "resolved":
            self.session.wait_for_browser(OUTSIDE + "/from-top")

        # An app page may not send retry_connection: refused by the channel, and the shell
        # does not check the service or move the window.
        mark = self.service.mark()
        self.second_launch("kestrin://open/retry")
        self.wait_for_page_load(APP + "/app/retry", since=mark)
        self.service.wait_for_report(60, mark, "the retry page's last report", event="retry-done")
        [report] = self.command_reports(mark, "app.kestrin.test")
        self.assertEqual((report["way"], report["outcome"], report["detail"]),
                         ("top:retry_connection", "rejected", NOT_ALLOWED))
        self.assertEqual([r for r in self.service.requests(mark) if r.is_reachability_check], [])
        self.assertEqual([r.url for r in self.page_loads(since=mark)], [APP + "/app/retry"])
        self.assertTrue(app.alive())

    def test_answers_of_the_page_commands(self):
        # Opening a mailto address must fail for one of the cases.
        self.session.break_mail_program()
        self.start_app("kestrin://open/command-answers")
        self.wait_for_page_load(APP + "/app/command-answers")
        self.service.wait_for_report(120, self.mark, "the page's last report",
                                     event="answers-done")

        answers = {r["way"]: (r["outcome"], r["detail"])
                   for r in self.command_reports(self.mark, "app.kestrin.test")}
        self.assertEqual(answers, {way: (outcome, detail)
                                   for way, _, _, outcome, detail in COMMAND_ANSWERS})
        # Only the accepted address was opened, as the parser writes it back.
        self.session.wait_for_browser(OUTSIDE + "/answers")
        self.assertEqual(self.session.browser_log(), [OUTSIDE + "/answers"])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
