"""Hostile pages against the real program: what a page outside the app origin, or an app page
gone wild, tries against the shell is refused or mended. Commands of a page that is being
replaced, page dialogs without end, the clipboard read or overwritten by script, download names
longer than Linux allows, a frame's print() beside the print dialog, Quit while the service
stays silent, and a saved window off every screen.

The pages are in kestrin_e2e/hostile_pages; every control is clicked with real input."""

import json
import os
import time
import unittest
import urllib.parse

from kestrin_e2e import hostile_pages, procs
from kestrin_e2e.app import APP_ID, settle
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.desktop import SCREEN
from kestrin_e2e.hostile_pages import COLOURS, SITES
from kestrin_e2e.pages import APP, BOOK

# The channel's answer to a command the sending document may not send.
NOT_ALLOWED = "Not allowed."
# The titles of the page dialogs and of GTK's print dialog.
PAGE_DIALOG_TITLE = "Kestrin"
PRINT_DIALOG_TITLE = "Print"
# The offline page's Retry button.
RETRY_BUTTON = (0x26, 0x3D, 0x51)
# How long the shell's reachability check waits for an answer, and the bound within which the
# program must have ended after Quit while a check waits: well inside the check's time-out.
CHECK_TIMEOUT_S = 10
QUIT_BOUND_S = 8
# The longest file name Linux file systems take, in bytes.
NAME_MAX = 255


def _path_of(uri):
    parts = urllib.parse.urlsplit(uri)
    return urllib.parse.unquote(parts.path) if parts.scheme == "file" else uri


def _screen_size():
    width, height, _ = SCREEN.split("x")
    return int(width), int(height)


class HostilePagesTest(E2ETestCase):

    def setUp(self):
        hostile_pages.reset()
        super().setUp()

    # -- helpers ----------------------------------------------------------------------------

    def click(self, app, control):
        app.click_box(app.wait_for_colour(COLOURS[control], f"the control {control}"))

    def dialogs(self, app):
        """The program's shown windows besides the main window."""
        return [i for i in self.x11.visible_windows_of(app.pid) if i.window != app.window()]

    def report(self, since, event):
        """The first report `event` since the mark, or None."""
        return next((r for r in self.service.reports(since) if r.get("event") == event), None)

    def assert_page_dialog(self, app, dialog):
        """A page dialog: titled "Kestrin" and transient for the main window."""
        self.assertEqual(dialog.name, PAGE_DIALOG_TITLE, dialog)
        self.assertEqual(self.x11.transient_for(dialog.window), app.window(),
                         f"{dialog} is not transient for the main window")

    def answer_dialog(self, app, dialog, key):
        self.x11.focus(dialog.window)
        self.x11.key(key)
        procs.wait_until(lambda: dialog.window not in [d.window for d in self.dialogs(app)], 30,
                         f"{dialog} to close after {key}")

    def print_dialogs(self, app):
        return [d for d in self.dialogs(app) if d.name == PRINT_DIALOG_TITLE]

    def sibling_reports(self, since):
        """The sites-host page's reports: (commands sent, {"command|outcome|detail": count})
        for each."""
        return [(int(r["sent"]), json.loads(r["answers"])) for r in self.service.reports(since)
                if r.get("event") == "sibling-answers" and r["host"] == "sites.kestrin.test"]

    def downloads_path(self, name):
        return os.path.join(self.session.downloads_dir, name)

    def wait_revealed(self, name):
        path = self.downloads_path(name)
        procs.wait_until(
            lambda: path in [_path_of(u) for u in self.session.revealed_uris()], 60,
            lambda: f"{name!r} to be shown in the file manager (it showed"
            f" {self.session.revealed()}; the Downloads folder holds {self.session.downloads()})")

    # -- commands ---------------------------------------------------------------------------

    def test_commands_of_a_page_being_replaced_are_refused(self):
        # An app page links to a page of the sites host, which the window shows.
        app = self.start_app("kestrin://open/hostile-commands")
        self.wait_for_page_load(APP + hostile_pages.COMMANDS_APP)
        window = app.window()
        mark = self.service.mark()
        self.click(app, "hs-go-sibling")
        sibling = SITES + hostile_pages.SIBLING
        self.wait_for_page_load(sibling, since=mark)
        # It captures the command function and sends every command of the bridge every 100 ms;
        # each is refused.
        procs.wait_until(lambda: sum(sent for sent, _ in self.sibling_reports(mark)) > 0, 30,
                         "the sites page's first commands")

        # A real click on its target=_blank link to an app page: the app page loads in the
        # window, and the service takes a few seconds to answer. Meanwhile the sites page,
        # still in the window, goes on sending.
        clicked = self.service.mark()
        self.click(app, "hs-blank-app")
        slow_url = APP + hostile_pages.SLOW_APP
        self.service.wait_for_request(lambda r: r.is_page_load and r.url == slow_url, 30,
                                      clicked, "the request of the slow app page")
        self.snapshot("while-the-app-page-loads")
        self.wait_for_page_load(slow_url, since=clicked)
        # The app page itself, as the window's document, is answered (and what it opens reaches
        # the default browser).
        opened = self.service.wait_for_report(30, clicked, "the app page's own command",
                                              event="slow-app-opened")
        self.assertEqual(opened["outcome"], "resolved:null")
        self.session.wait_for_browser(hostile_pages.SLOW_APP_OPENS)
        self.snapshot("app-page-loaded")

        # Every answer the sites page got, before and while the app page loaded, was "Not
        # allowed.", and it sent every command while the app page loaded.
        leaving = self.service.wait_for_report(30, clicked, "the sites page's last report",
                                               event="sibling-leaving", href=sibling)
        during = json.loads(leaving["answers"])
        commands = [command for command, _ in hostile_pages.SIBLING_COMMANDS]
        self.assertGreaterEqual(int(leaving["sent"]), len(commands), leaving)
        self.assertEqual(sorted({key.split("|", 1)[0] for key in during}), sorted(commands))
        every = [during] + [answers for _, answers in self.sibling_reports(mark)]
        self.assertEqual({key.split("|", 1)[1] for answers in every for key in answers},
                         {"rejected|" + NOT_ALLOWED}, every)
        # Nothing it sent happened: no address reached the default browser (the outside
        # address, the authorize page of a sign-in), no print dialog, no new user agent.
        self.assertEqual(self.session.browser_log(), [hostile_pages.SLOW_APP_OPENS])
        self.assertEqual([w.window for w in self.x11.visible_windows_of(app.pid)], [window])
        self.assertEqual([r for r in self.service.requests(self.mark)
                          if r.user_agent == hostile_pages.SIBLING_AGENT], [])

    # -- dialogs ----------------------------------------------------------------------------

    def test_page_dialogs_never_hold_the_window(self):
        # An app page asks confirm() again and again: a few are shown, as dialogs titled
        # "Kestrin" over the main window, and answered here with real keys (Return: OK,
        # Escape: Cancel); the rest are refused without a dialog.
        app = self.start_app("kestrin://open/hostile-confirms")
        self.wait_for_page_load(APP + hostile_pages.CONFIRMS_APP)
        keys = ["Return", "Escape", "Return"]
        shown = []

        def answer_next():
            done = self.report(self.mark, "confirms-done")
            if done:
                return done
            for dialog in self.dialogs(app):
                shown.append(dialog)
                self.assert_page_dialog(app, dialog)
                self.snapshot(f"confirm-{len(shown)}")
                self.answer_dialog(app, dialog,
                                   keys[len(shown) - 1] if len(shown) <= len(keys) else "Escape")
            return None
        done = procs.wait_until(answer_next, 120, lambda: "the app page's confirms to end"
                                f" ({len(shown)} dialogs shown)")
        self.assertIn(len(shown), range(1, len(keys) + 1), f"dialogs shown: {shown}")
        results = json.loads(done["results"])
        self.assertEqual(results, [key == "Return" for key in keys[:len(shown)]]
                         + [False] * (hostile_pages.CONFIRM_COUNT - len(shown)))
        self.assertEqual(self.dialogs(app), [])

        # A booking-host page calling alert(), confirm() and prompt() 500 times each gets no
        # dialog at all: alert returns, confirm answers false, prompt null.
        mark = self.service.mark()
        self.click(app, "hd-go-book")

        def booking_done():
            shown_now = self.dialogs(app)
            self.assertEqual(shown_now, [], "a dialog was shown for the booking page")
            return self.report(mark, "dialogs-done")
        done = procs.wait_until(booking_done, 120, "the booking page's dialogs to end")
        self.snapshot("after-booking-dialogs")
        rounds = hostile_pages.DIALOG_ROUNDS
        self.assertEqual((int(done["alerts"]), json.loads(done["confirms"]),
                          json.loads(done["prompts"])),
                         (rounds, {"false": rounds}, {"null": rounds}))
        self.assertEqual(done["href"], BOOK + hostile_pages.DIALOGS_BOOK)
        self.assertEqual(self.dialogs(app), [])

        # While an app page's dialog is open, an open link still loads its page: the shell
        # closes the dialog first.
        mark = self.service.mark()
        self.second_launch("kestrin://open/hostile-alert")
        self.wait_for_page_load(APP + hostile_pages.ALERT_APP, since=mark)
        self.service.wait_for_report(30, mark, event="alert-coming")
        dialog = procs.wait_until(lambda: next(iter(self.dialogs(app)), None), 30,
                                  "the app page's alert")
        self.assert_page_dialog(app, dialog)
        self.snapshot("alert")
        later = self.service.mark()
        self.second_launch("kestrin://open/settings")
        self.wait_for_page_load(APP + "/app/settings", since=later)
        procs.wait_until(lambda: self.dialogs(app) == [], 30,
                         lambda: f"the alert to close (shown: {self.dialogs(app)})")
        self.assertTrue(app.is_shown())

    # -- the clipboard ----------------------------------------------------------------------

    def test_a_page_in_an_alert_loop_cannot_hold_the_shells_navigation(self):
        # An app page calls alert() in a loop; its first alert is on screen. An open link: the
        # shell closes the alert and the page being left gets no further one, so the new page
        # loads at once and no dialog is left over it.
        app = self.start_app("kestrin://open/hostile-alert-loop")
        self.wait_for_page_load(APP + hostile_pages.ALERT_LOOP_APP)
        dialog = procs.wait_until(lambda: next(iter(self.dialogs(app)), None), 30,
                                  "the app page's first alert")
        self.assert_page_dialog(app, dialog)
        mark = self.service.mark()
        self.second_launch("kestrin://open/settings")
        self.wait_for_page_load(APP + "/app/settings", timeout=10, since=mark)
        procs.wait_until(lambda: self.dialogs(app) == [], 10,
                         lambda: f"no dialog over the new page (shown: {self.dialogs(app)})")
        self.snapshot("after-the-open-link")
        self.assertTrue(app.is_shown())

    def test_clipboard_by_script_on_app_pages_only(self):
        # Another program holds the clipboard. An app page, in the focused window, reads it by
        # script without any input, and writes it (a copy of selected text, then the async
        # API).
        outside_text = "put on the clipboard by another program"
        self.addCleanup(procs.stop, self.x11.own_clipboard(outside_text))
        app = self.start_app("kestrin://open/hostile-clipboard")
        self.wait_for_page_load(APP + hostile_pages.CLIPBOARD_APP)
        app.focus()
        mark = self.service.mark()
        hostile_pages.go("app-read")
        found = self.service.wait_for_report(30, mark, event="app-clipboard")
        self.assertEqual({k: found[k] for k in ("focus", "read", "paste", "pasted", "copy")},
                         {"focus": "true", "read": "resolved:" + outside_text,
                          "paste": "returned:true", "pasted": outside_text,
                          "copy": "returned:true"})
        procs.wait_until(lambda: self.x11.clipboard() == hostile_pages.APP_COPIED, 30,
                         lambda: f"the app page's copy on the clipboard ({self.x11.clipboard()!r})")
        mark = self.service.mark()
        hostile_pages.go("app-write")
        written = self.service.wait_for_report(30, mark, event="app-written")
        self.assertEqual(written["write"], "resolved:undefined")
        procs.wait_until(lambda: self.x11.clipboard() == hostile_pages.APP_WRITTEN, 30,
                         lambda: f"the app page's text on the clipboard ({self.x11.clipboard()!r})")

        # Another program takes the clipboard again. A booking-host page in the focused window,
        # without any input, can neither read it nor overwrite it.
        outside_text = "put on the clipboard by another program, again"
        self.addCleanup(procs.stop, self.x11.own_clipboard(outside_text))
        mark = self.service.mark()
        self.click(app, "hc-go-book")
        self.wait_for_page_load(BOOK + hostile_pages.CLIPBOARD_BOOK, since=mark)
        app.focus()
        mark = self.service.mark()
        hostile_pages.go("book-try")
        found = self.service.wait_for_report(30, mark, event="book-clipboard")
        attempts = {k: found[k] for k in ("focus", "read", "paste", "pasted", "copy", "write")}
        self.assertNotIn(outside_text, json.dumps(attempts))
        self.assertEqual(attempts["focus"], "true")
        self.assertTrue(attempts["read"].startswith("rejected:NotAllowedError"), attempts)
        self.assertEqual((attempts["paste"], attempts["pasted"], attempts["copy"]),
                         ("returned:false", "", "returned:false"), attempts)
        self.assertTrue(attempts["write"].startswith("rejected:NotAllowedError"), attempts)
        self.assertEqual(self.x11.clipboard(), outside_text)

        # The keyboard's paste and copy (real keys) work on that page.
        mark = self.service.mark()
        self.click(app, "hc-key-paste")
        app.key("ctrl+v")
        self.service.wait_for_report(30, mark, "the keyboard's paste", event="key-pasted",
                                     value=outside_text)
        self.click(app, "hc-key-copy")
        app.key("ctrl+a", "ctrl+c")
        procs.wait_until(lambda: self.x11.clipboard() == hostile_pages.KEY_COPIED, 30,
                         lambda: f"the keyboard's copy on the clipboard ({self.x11.clipboard()!r})")

    # -- long download names ----------------------------------------------------------------

    def test_download_names_longer_than_linux_allows(self):
        app = self.start_app("kestrin://open/hostile-downloads")
        self.wait_for_page_load(APP + hostile_pages.DOWNLOADS_APP)

        # Names are cut by whole characters to 234 bytes (255, less room for the number that
        # makes a name unique and for the web view's suffix while it writes): 78 × "日"
        # (3 bytes each), and 117 × "é" (2 bytes each; the first 180 characters, then cut).
        cjk = "\u65e5" * 78
        accent = "\u00e9" * 117
        downloads = [("hl-accent", accent, hostile_pages.ACCENT_TEXT),
                     ("hl-cjk", cjk, hostile_pages.CJK_TEXT),
                     ("hl-cjk", cjk + " (2)", hostile_pages.CJK_TEXT)]
        for control, name, text in downloads:
            with self.subTest(control=control, name=name):
                self.click(app, control)
                self.wait_revealed(name)
                with open(self.downloads_path(name), encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
        finished = sorted(name for _, name, _ in downloads)
        self.assertEqual(self.session.downloads(), finished)
        for name in finished:
            self.assertLessEqual(len(name.encode("utf-8")), NAME_MAX, name)

        # A download with a long name fails (its connection breaks): nothing of it is left.
        self.click(app, "hl-broken")
        partial = procs.wait_until(
            lambda: [n for n in self.session.downloads() if n.startswith("\u00fc")], 60,
            lambda: f"the broken download in the Downloads folder ({self.session.downloads()})")
        for name in partial:
            self.assertLessEqual(len(name.encode("utf-8")), NAME_MAX, name)
        hostile_pages.break_broken()
        procs.wait_until(lambda: self.session.downloads() == finished, 60,
                         lambda: "the failed download's files to be removed (the folder holds"
                         f" {self.session.downloads()})")
        self.assertEqual(sorted(_path_of(u) for u in self.session.revealed_uris()),
                         sorted(self.downloads_path(n) for n in finished))

    # -- printing ---------------------------------------------------------------------------

    def test_a_frame_cannot_open_a_second_print_dialog(self):
        app = self.start_app("kestrin://open/hostile-print")
        self.wait_for_page_load(APP + hostile_pages.PRINT_APP)
        self.wait_for_page_load(APP + hostile_pages.PRINT_FRAME)

        # The page's print dialog is open; the same-origin frame calls its own print().
        self.click(app, "hp-print")
        dialog = procs.wait_until(lambda: next(iter(self.print_dialogs(app)), None), 45,
                                  lambda: f"the page's print dialog ({self.dialogs(app)})")
        self.snapshot("print-dialog")
        mark = self.service.mark()
        hostile_pages.go("frame-print")
        self.service.wait_for_report(60, mark, "the frame's print() returning",
                                     event="frame-printed", count="1")
        # No second dialog, neither now (a second one would open from the main loop at once)
        # nor once the first is closed.
        settle(3)
        self.snapshot("after-frame-print")
        self.assertEqual([d.window for d in self.dialogs(app)], [dialog.window])
        self.answer_dialog(app, dialog, "Escape")
        settle(3)
        self.assertEqual(self.dialogs(app), [])

        # By itself, the frame's print() does open the print dialog.
        mark = self.service.mark()
        hostile_pages.go("frame-print")
        dialog = procs.wait_until(lambda: next(iter(self.print_dialogs(app)), None), 45,
                                  lambda: f"the frame's print dialog ({self.dialogs(app)})")
        self.service.wait_for_report(60, mark, event="frame-printed", count="2")
        self.answer_dialog(app, dialog, "Escape")
        self.assertTrue(app.alive(), app.stderr())

    # -- quit -------------------------------------------------------------------------------

    # At Quit the window leaves the screen at once and the check waiting for the silent service
    # is cancelled: the exit does not wait for the network.
    def test_quit_while_the_reachability_check_hangs(self):
        # The service is down: the offline page. Then it accepts connections and stays silent,
        # and Retry starts a check that waits for an answer.
        self.service.down()
        app = self.start_app()
        button = app.wait_for_colour(RETRY_BUTTON, "the offline page's Retry button")
        self.service.set_silent(True)
        self.service.up()
        held = self.service.held_mark()
        app.click_box(button)
        self.service.wait_for_held_connection(30, held)
        self.snapshot("checking")

        # Quit from the keyboard: the window goes at once, and the program ends without
        # waiting for the check's time-out.
        app.expected_exit = True
        pressed = time.monotonic()
        app.key("ctrl+q")
        procs.wait_until(lambda: not app.is_shown(), CHECK_TIMEOUT_S + 30,
                         "the window to go at Quit")
        hidden = time.monotonic() - pressed
        status = app.wait_for_exit(timeout=CHECK_TIMEOUT_S + 30)
        ended = time.monotonic() - pressed
        timing = (f"the window went {hidden:.1f} s after Quit, the program ended after"
                  f" {ended:.1f} s; the check's time-out is {CHECK_TIMEOUT_S} s")
        self.assertLess(hidden, QUIT_BOUND_S, timing)
        self.assertLess(ended, QUIT_BOUND_S, timing)
        self.assertEqual(status, 0, app.stderr())

    # -- the window's place -----------------------------------------------------------------

    def test_a_window_state_off_every_screen_is_restored_on_screen(self):
        folder = os.path.join(self.session.data_home, APP_ID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "window-state"), "w", encoding="utf-8") as f:
            f.write("width=32767\nheight=32767\nx=-32768\ny=-32768\nmaximized=0\n")
        app = self.start_app()
        report = self.wait_for_page_load(APP + "/")
        self.snapshot("restored")

        # The size is cut to the screen's work area (the whole screen here, with no panels),
        # and the window is placed on the screen.
        width, height = _screen_size()
        info = app.info()
        self.assertTrue(info.viewable, info)
        self.assertEqual((info.width, info.height), (width, height), info)
        self.assertEqual((info.x, info.y), (0, 0), info)
        self.assertLessEqual(int(report["iw"]), width)


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
