"""The program on GNOME Shell 43 under Wayland (tests/e2e/run --desktop gnome), as most of its
Linux users run it: notifications drawn by the shell under the application's own name, the
focus as the compositor grants it, GNOME's per-application switch, the window's size without a
position, the clipboard, the print dialog and the file chooser.

What GNOME Shell 43 does not do is tested as what it is:
- It sends no activation token with a notification click (GNOME 46 does), so a click cannot
  take the focus from another application's window that covers the program's: the window is
  marked as wanting attention and the shell says "“Kestrin” is ready". A hidden window, shown
  again, does get the focus. A link opened with a launch token takes the focus.
- Its notification service reports a click only to the connection that posted the
  notification, so a click on a notification left from an earlier run reaches no one (the
  program keeps what such a click needs, for servers that do report it: test_notifications)."""

import os
import subprocess

from kestrin_e2e import app as app_module
from kestrin_e2e import feed_pages, gnome, hostile_pages, procs, upload_pages
from kestrin_e2e.app import APP_ID, settle
from kestrin_e2e.case import Suite
from kestrin_e2e.feed_pages import CONSOLE_AS, FEED, USER, event, target_of
from kestrin_e2e.gnome_case import GnomeTestCase
from kestrin_e2e.inspect_pages import INSPECT_PRINT, PAGE_COLOURS
from kestrin_e2e.notification_bus import LauncherListener
from kestrin_e2e.pages import APP, CONTROL_COLOURS
from kestrin_e2e.signin_pages import SIGNIN, SIGNIN_PAGE, approve

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL = os.path.join(REPO, "scripts", "install")
DESKTOP_ID = APP_ID + ".desktop"
DISABLED = "Notifications are disabled in system settings."
GNOME_SWITCH = ("org.gnome.desktop.notifications.application:"
                "/org/gnome/desktop/notifications/application/test-kestrin-kestrin/")
READY = "\u201cKestrin\u201d is ready"  # GNOME Shell's notice for a window that wants attention


def markup(text):
    """A body as the program sends it to a server that reads markup (GNOME Shell does): the
    text escaped, which the shell shows as it was written."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def link(path):
    """The open link of the app page `path` (/app/...)."""
    return "kestrin://open" + path[len("/app"):]


def build_dir():
    folder = os.environ.get("KESTRIN_BUILD_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(Suite.binary)))
    if not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        raise AssertionError(f"{folder} is not the program's build folder: set KESTRIN_BUILD_DIR")
    return folder


class GnomeTest(GnomeTestCase):

    def setUp(self):
        FEED.reset()
        SIGNIN.reset()
        hostile_pages.reset()
        self.addCleanup(FEED.reset)
        super().setUp()

    # -- helpers ------------------------------------------------------------------------------

    def install(self):
        """Installs the program as a user does (scripts/install) into the session's HOME;
        returns the installed program once GNOME Shell knows its desktop entry."""
        result = subprocess.run([INSTALL, "--build-dir", build_dir()], env=self.session.env(),
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, f"{result.stdout}\n{result.stderr}")
        procs.wait_until(
            lambda: self.shell.eval(f"imports.gi.Shell.AppSystem.get_default()"
                                    f".lookup_app('{DESKTOP_ID}') !== null"), 60,
            "GNOME Shell to know the installed desktop entry")
        return os.path.join(self.session.home, ".local", "opt", "kestrin", "bin", "kestrin")

    def launch(self, *args, program=None, token=None):
        """A later launch of the program (as a desktop or another program starts it), with an
        activation token in its environment when given."""
        env = {"XDG_ACTIVATION_TOKEN": token, "DESKTOP_STARTUP_ID": token} if token else {}
        self.session.program_env.update(env)
        try:
            result = app_module.second_launch(program or self.binary, self.session, *args)
        finally:
            for name in env:
                self.session.program_env.pop(name, None)
        self.assertEqual(result.returncode, 0, result.stderr)

    def start_signed_in(self, program=None):
        """The program on the feed's console page, signed in as the feed's user."""
        app = self.start_app(program=program)
        self.wait_for_page_load(APP + "/")
        mark = self.service.mark()
        self.launch(link(CONSOLE_AS + str(USER)), program=program)
        self.wait_for_page_load(APP + CONSOLE_AS + str(USER), since=mark)
        return app

    def page_does(self, what, timeout=45):
        """Asks the feed's console page to run `what`; returns (outcome, detail)."""
        seq = FEED.command(what)
        report = self.service.wait_for_report(timeout, self.mark, f"the console page's {what}",
                                              event="feed-command", seq=str(seq))
        return report["outcome"], report["detail"]

    def wait_for_notification(self, title=None, body=None, timeout=90):
        """Waits for a notification with `title` (and `body`, when given) in the tray; returns
        (source, notification)."""
        def found():
            return next(((s, n) for s, n in self.shell.notifications()
                         if title in (None, n["title"]) and body in (None, n["body"])), None)
        return procs.wait_until(
            found, timeout, lambda: f"the notification {title!r} {body!r} in GNOME Shell's tray"
                                    f" (it holds {self.shell.sources()})")

    def wait_for_banner(self, title, timeout=30):
        return procs.wait_until(
            lambda: (b := self.shell.tray()["banner"]) and b["title"] == title and b, timeout,
            lambda: f"the banner of {title!r} (the tray: {self.shell.tray()})")

    def delivery(self):
        try:
            with open(os.path.join(self.session.data_home, APP_ID, "delivery.json"),
                      encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    # -- 1. the application's own notifications -------------------------------------------------

    def test_notifications_show_under_the_applications_own_name_and_icon(self):
        program = self.install()
        dock = LauncherListener(self.session).start()
        self.addCleanup(dock.stop)
        first = event(1)
        FEED.add_events(USER, first)
        FEED.pending = 3
        self.start_signed_in(program=program)

        # The feed's event, drawn by GNOME Shell under the source of the installed desktop
        # entry: its name, its icon; nothing under a source GNOME makes up.
        source, notice = self.wait_for_notification(first["title"])
        self.assertEqual((source["title"], source["app"], source["app_icon"]),
                         ("Kestrin", DESKTOP_ID, APP_ID))
        self.assertEqual(notice["body"], markup(first["body"]))
        self.assertEqual([s["title"] for s in self.shell.sources()], ["Kestrin"])
        # The notification's own icon is the application's icon file as the installed program
        # finds it (a path, which GNOME draws as it is).
        self.assertTrue(notice["icon"].startswith(self.root), notice["icon"])
        self.assertTrue(notice["icon"].endswith(f"/apps/{APP_ID}.png"), notice["icon"])
        self.assertTrue(os.path.isfile(notice["icon"]), notice["icon"])
        self.assertIsNotNone(gnome.icon_file(APP_ID, [self.session.data_home]))
        self.wait_for_banner(first["title"])
        self.snapshot("banner")

        # The badge: GNOME shows none, but the launcher-entry signal is still sent (a dock
        # extension such as Dash to Dock shows it).
        dock.wait_for_badge(3, True)

    # -- 2. a click on a notification -------------------------------------------------------

    def test_a_notification_click_while_another_application_covers_the_window(self):
        first, second = event(1), event(2)
        app = self.start_signed_in()
        kestrin = self.wait_for_window(app)
        other = self.start_other_window("Another application", cover=kestrin)
        self.assertEqual(self.shell.focus_window().id, other.id)

        FEED.add_events(USER, first)
        self.page_does("refresh")
        self.wait_for_notification(first["title"])
        banner = self.wait_for_banner(first["title"])
        self.snapshot("banner")

        # A person clicks the banner (its activation, as the banner's click handler does it).
        # The page opens in the window; GNOME Shell 43 sends no activation token with the
        # click, so the compositor keeps the focus where it was and marks the window as wanting
        # attention, with its "is ready" notice.
        self.assertEqual(banner["title"], first["title"])
        mark = self.service.mark()
        self.assertTrue(self.shell.activate_notification(first["title"]))
        self.wait_for_page_load(target_of(first), since=mark)
        self.wait_for_notification(body=READY, timeout=30)
        window = self.window_of(app)
        self.assertTrue(window.attention, window)
        self.assertFalse(window.focus, window)
        self.assertEqual(self.shell.focus_window().id, other.id)
        self.snapshot("after-click")

        # A hidden window (closed to the background) does come forward with the focus.
        mark = self.service.mark()
        self.launch(link(CONSOLE_AS + str(USER)))
        self.wait_for_page_load(APP + CONSOLE_AS + str(USER), since=mark)
        FEED.add_events(USER, second)
        self.page_does("refresh")
        self.wait_for_notification(second["title"])
        self.hide(app)
        mark = self.service.mark()
        self.assertTrue(self.shell.activate_notification(second["title"]))
        self.wait_focused(app)
        self.wait_for_page_load(target_of(second), since=mark)
        self.snapshot("after-click-hidden")

    def test_the_self_check_notification_brings_the_window_back(self):
        app = self.start_app("--smoke-test", wait_for_bus=False)
        procs.wait_until(lambda: "SMOKE window-hidden" in app.stdout(), 60,
                         lambda: f"the self-check notification (output: {app.stdout()})")
        self.wait_hidden(app)
        self.wait_for_notification("Kestrin test")
        self.assertTrue(self.shell.activate_notification("Kestrin test"))
        self.wait_focused(app)
        procs.wait_until(
            lambda: "SMOKE real-notification-click-focused-window" in app.stdout(), 30,
            "the self-check's line for the click")

    # -- 3. links opened by other programs --------------------------------------------------

    def test_a_link_opened_with_an_activation_token_takes_the_focus(self):
        app = self.start_app()
        self.wait_for_page_load(APP + "/")
        kestrin = self.wait_for_window(app)
        other = self.start_other_window("Another application", cover=kestrin)

        # Without a token the compositor does not let the window take the focus (the page
        # still opens).
        mark = self.service.mark()
        self.launch(link("/app/requests/7"))
        self.wait_for_page_load(APP + "/app/requests/7", since=mark)
        self.assertEqual(self.shell.focus_window().id, other.id)

        # With the token the desktop gives a launch, it does, and the page opens.
        mark = self.service.mark()
        self.launch(link("/app/requests/8"), token=self.shell.launch_token())
        self.wait_focused(app)
        self.wait_for_page_load(APP + "/app/requests/8", since=mark)
        self.assertEqual(self.shell.top_window().pid, app.pid)

        # The browser's sign-in callback likewise: the user signs in in the browser, which is
        # in front; the callback's launch brings the window forward with the focus, and the
        # signed-in page opens.
        mark = self.service.mark()
        self.launch("kestrin://open/signin")
        self.wait_for_page_load(SIGNIN_PAGE, since=mark)
        before = len(self.session.browser_log())
        self.click_box(self.wait_for_colour(app, CONTROL_COLOURS["signin-google"],
                                            "the sign-in link"))
        address = procs.wait_until(
            lambda: len(self.session.browser_log()) > before and self.session.browser_log()[-1],
            30, "the default browser to be asked for the authorize page")
        self.shell.activate(other.id)
        procs.wait_until(lambda: self.shell.focus_window().id == other.id, 30,
                         "the other application to have the focus")
        mark = self.service.mark()
        self.launch(approve(address), token=self.shell.launch_token())
        self.wait_focused(app)
        self.wait_for_page_load(APP + "/app/", since=mark)

    # -- 4. notifications of an earlier run -------------------------------------------------

    def test_a_notification_of_an_earlier_run_on_gnome_43(self):
        first = event(1)
        FEED.add_events(USER, first)
        app = self.start_signed_in()
        self.wait_for_notification(first["title"])
        clicks = os.path.join(self.session.data_home, APP_ID, "notification-clicks.json")
        procs.wait_until(lambda: os.path.exists(clicks), 30, "notification-clicks.json")
        self.shell.activate(self.wait_for_window(app).id)
        self.wait_focused(app)
        self.shell.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())

        # The notification stays in the tray. The next run keeps what its click needs, but
        # GNOME Shell 43's notification service tells only the connection that posted it:
        # the click reaches no one, and the notification is gone.
        mark = self.service.mark()
        app = self.start_app(name="kestrin-again")
        self.wait_for_page_load(APP + "/", since=mark)
        self.wait_for_notification(first["title"])
        mark = self.service.mark()
        self.assertTrue(self.shell.activate_notification(first["title"]))
        settle(3)
        self.assertEqual(self.page_loads(since=mark), [])
        self.assertNotIn(first["title"], [n["title"] for _, n in self.shell.notifications()])

    # -- 5. GNOME's per-application switch --------------------------------------------------

    def test_gnomes_switch_turns_notifications_off_and_on_while_the_program_runs(self):
        first, second = event(1), event(2)
        self.start_signed_in()
        self.assertEqual(self.page_does("permission"), ("resolved", '"granted"'))

        # Switched off in GNOME's settings: denied at once, the test notification refused,
        # and a feed event is neither shown nor recorded as shown.
        self.session.gsettings("set", GNOME_SWITCH, "enable", "false")
        procs.wait_until(lambda: self.page_does("permission") == ("resolved", '"denied"'), 30,
                         "the permission to follow the switch")
        self.assertEqual(self.page_does("test"), ("rejected", DISABLED))
        FEED.add_events(USER, first)
        mark = self.service.mark()
        self.page_does("refresh")
        self.service.wait_for_request(
            lambda r: r.path == feed_pages.COUNT, 45, mark, "the cycle's count request")
        self.assertEqual(self.shell.notifications(), [])
        procs.wait_until(lambda: self.delivery() == '{"owner":42,"cursor":0,"seen":[]}', 30,
                         lambda: f"nothing recorded as shown (delivery.json: {self.delivery()})")

        # Switched on again: without a restart, the event waiting and the test notification are
        # shown.
        self.session.gsettings("set", GNOME_SWITCH, "enable", "true")
        procs.wait_until(lambda: self.page_does("permission") == ("resolved", '"granted"'), 30,
                         "the permission to follow the switch")
        self.page_does("refresh")
        self.wait_for_notification(first["title"])
        self.assertEqual(self.page_does("test"), ("resolved", "null"))
        self.wait_for_notification("Kestrin test")
        FEED.add_events(USER, second)
        self.page_does("refresh")
        self.wait_for_notification(second["title"])

    # -- 6. the window's size without a position --------------------------------------------

    def test_the_window_keeps_its_size_and_no_position_under_wayland(self):
        state_file = os.path.join(self.session.data_home, APP_ID, "window-state")

        def saved():
            try:
                with open(state_file, encoding="utf-8") as f:
                    return dict(line.split("=", 1) for line in f.read().splitlines() if line)
            except OSError:
                return None

        app = self.start_app()
        window = self.wait_for_window(app)
        if window.maximized:  # the default size is larger than this screen's work area
            self.shell.unmaximize(window.id)
        self.shell.move_resize(window.id, 100, 80, 1000, 640)
        window = procs.wait_until(
            lambda: (w := self.window_of(app)) and (w.width, w.height) == (1000, 640) and w, 30,
            lambda: f"the window at 1000x640 ({self.window_of(app)})")
        # Saved: the size (GTK's, without the title bar it draws) and no position.
        procs.wait_until(lambda: saved() and saved().get("maximized") == "0"
                         and saved().get("width") == "1000", 30,
                         lambda: f"the window state ({saved()})")
        self.assertEqual(sorted(saved()), ["height", "maximized", "width"])

        # Full screen, then quit: full screen is not kept, nor the screen's size.
        self.shell.fullscreen(window.id)
        procs.wait_until(lambda: self.window_of(app).fullscreen, 30, "full screen")
        normal = dict(saved())
        self.shell.activate(window.id)
        self.wait_focused(app)
        self.shell.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())
        self.assertEqual(saved(), normal)

        app = self.start_app(name="kestrin-2")
        again = self.wait_for_window(app)
        self.assertEqual((again.width, again.height, again.fullscreen, again.maximized),
                         (1000, 640, False, False))

        # Maximized, then quit: the next run is maximized, and comes back to the size.
        self.shell.maximize(again.id)
        procs.wait_until(lambda: saved().get("maximized") == "1", 30, "maximized saved")
        self.assertEqual(sorted(saved()), ["height", "maximized", "width"])
        self.shell.activate(again.id)
        self.wait_focused(app)
        self.shell.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())
        app = self.start_app(name="kestrin-3")
        procs.wait_until(lambda: (w := self.window_of(app)) and w.maximized, 30,
                         "the window maximized")
        self.shell.unmaximize(self.window_of(app).id)
        procs.wait_until(
            lambda: (w := self.window_of(app)) and (w.width, w.height) == (1000, 640), 30,
            lambda: f"the size from before ({self.window_of(app)})")

    # -- 7. the clipboard, the print dialog, the file chooser -------------------------------

    def test_clipboard_print_dialog_and_file_chooser_under_wayland(self):
        # The clipboard: another program holds it; the app page, in the focused window, reads
        # it by script and writes it; another program reads what it wrote.
        owner_text = "put on the clipboard by another program"
        self.own_clipboard(owner_text)
        app = self.start_app("kestrin://open/hostile-clipboard")
        self.wait_for_page_load(APP + hostile_pages.CLIPBOARD_APP)
        self.shell.activate(self.wait_for_window(app).id)
        self.wait_focused(app)
        mark = self.service.mark()
        hostile_pages.go("app-read")
        found = self.service.wait_for_report(30, mark, event="app-clipboard")
        self.assertEqual((found["read"], found["pasted"]), ("resolved:" + owner_text, owner_text))
        procs.wait_until(lambda: self.clipboard() == hostile_pages.APP_COPIED, 30,
                         lambda: f"the page's copy on the clipboard ({self.clipboard()!r})")

        # The print dialog, from the page: a dialog of the window, closed with its close
        # button; the page got its answer while it was open.
        self.shell.activate(self.wait_for_window(app).id)
        self.wait_focused(app)
        mark = self.service.mark()
        self.launch(link(INSPECT_PRINT))
        self.wait_for_page_load(APP + INSPECT_PRINT, since=mark)
        mark = self.service.mark()
        self.click_box(self.wait_for_colour(app, PAGE_COLOURS["print-command"],
                                            "the page's print control"))
        dialog = self.wait_for_dialog(app, "Print")
        self.service.wait_for_report(30, mark, "the print answer", event="print-answer",
                                     outcome="resolved")
        self.snapshot("print-dialog")
        self.shell.close_request(dialog.id)
        procs.wait_until(lambda: self.dialogs(app) == [], 30, "the print dialog to close")

        # The file chooser of an upload: a dialog of the window; a file chosen there reaches
        # the page.
        mark = self.service.mark()
        self.launch(link(upload_pages.UPLOAD_APP))
        self.wait_for_page_load(APP + upload_pages.UPLOAD_APP, since=mark)
        chosen = os.path.join(self.session.home, "Documents", "upload me.txt")
        os.makedirs(os.path.dirname(chosen), exist_ok=True)
        with open(chosen, "w", encoding="utf-8") as f:
            f.write("a file from the desktop\n")
        self.click_box(self.wait_for_colour(app, upload_pages.COLOURS["upload-choose"],
                                            "the page's file input"))
        chooser = self.wait_for_dialog(app, None)
        settle(1)
        self.snapshot("file-chooser")
        # Typing a path into GTK's file chooser: Ctrl+L, the path, Enter (once the chooser has
        # looked at what was typed).
        self.shell.key("ctrl+l")
        settle(0.5)
        self.shell.type_text(chosen)
        settle(1)
        self.shell.key("Return")
        report = self.service.wait_for_report(30, mark, "the chosen file", event="upload-chosen")
        self.assertEqual((report["name"], report["size"]), ("upload me.txt", "24"))
        procs.wait_until(lambda: chooser.id not in [d.id for d in self.dialogs(app)], 30,
                         "the file chooser to close")

    def dialogs(self, app):
        """The program's windows that belong to its main window (dialogs)."""
        main = self.window_of(app)
        return [w for w in self.shell.windows_of(app.pid)
                if main is not None and w.transient_for == main.id]

    def wait_for_dialog(self, app, title):
        return procs.wait_until(
            lambda: next((d for d in self.dialogs(app) if title is None or d.title == title),
                         None), 45,
            lambda: f"the dialog {title!r} (the program's windows:"
                    f" {self.shell.windows_of(app.pid)})")


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run --desktop gnome")
