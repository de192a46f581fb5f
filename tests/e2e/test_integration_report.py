"""The desktop integration report. Help ▸ Desktop Integration… opens a window over the main
window with one line per topic and a plain verdict, as things are on the test desktop (Xvfb
without a session type, the recording notification server, no kestrin:// handler installed, the
fake service reachable directly, a build folder's program); Copy Report puts the same text on the
clipboard; after a sign-in through the browser, no secret of it is in the report.
`kestrin --integration-report` prints the same lines on standard output without reaching the
running copy, names the program that opens kestrin:// links, and says "unknown" for what needs
a display or a session bus it does not have.

The window's texts and its button are read from the accessibility tree."""

import os
import re
import subprocess

from kestrin_e2e import procs
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.dialogs import read_accessibility
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.pages import APP, CONTROL_COLOURS
from kestrin_e2e.signin_pages import SIGNIN, SIGNIN_PAGE, approve

HELP_MENU, DESKTOP_INTEGRATION = 5, 1
TITLE = "Desktop Integration"
APP_HOME = APP + "/app/"
TOPICS = ["Session", "Notification server", "Notification clicks", "Notifications allowed",
          "kestrin:// links", "Open at login", "Connection", "Updates", "Rendering",
          "Spell checking", "Data folder"]
VERDICTS = ("OK", "Note", "Problem", "Unknown")
LINE = re.compile(r"^\[(OK|Note|Problem|Unknown)\] ([^:]+(?:://[^:]*)?): (.*)$")
TITLE_LINE = re.compile(r"^Kestrin \S+ desktop integration report, \d{4}-\d\d-\d\d \d\d:\d\d UTC$")


def parse_report(text):
    """The report's text as (title, {topic: (verdict, value)}); fails on any other line."""
    lines = text.splitlines()
    assert lines and TITLE_LINE.match(lines[0]), f"the report's title line: {lines[:1]}"
    found = {}
    for line in lines[1:]:
        m = LINE.match(line)
        assert m, f"not a line of the report: {line!r}"
        found[m.group(2)] = (m.group(1), m.group(3))
    assert list(found) == TOPICS, f"the report's topics: {list(found)}"
    return lines[0], found


class IntegrationReportTest(E2ETestCase):

    def setUp(self):
        SIGNIN.reset()
        super().setUp()
        self.reader = read_accessibility(self)

    def server_information(self):
        """What the session's notification server says of itself."""
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.Notifications.GetServerInformation"],
            env=self.session.env(), capture_output=True, text=True, timeout=30, check=True)
        return re.findall(r"'([^']*)'", result.stdout)

    def sign_in(self):
        app = self.start_app("kestrin://open/signin")
        self.wait_for_page_load(SIGNIN_PAGE)
        before = len(self.session.browser_log())
        app.click_box(app.wait_for_colour(CONTROL_COLOURS["signin-google"], "the provider link"))
        address = procs.wait_until(
            lambda: len(self.session.browser_log()) > before and self.session.browser_log()[-1],
            30, "the authorize page in the browser")
        mark = self.service.mark()
        self.second_launch(approve(address))
        self.wait_for_page_load(APP_HOME, since=mark)
        return app

    def window_texts(self, app):
        """The texts of the report's window, in order, or None while it is not shown."""
        for window in self.reader.windows(app.pid):
            if window["name"] == TITLE:
                return window["texts"], {b["name"]: (b["x"], b["y"]) for b in window["buttons"]}
        return None

    def shown_report(self, app):
        """The report as its window shows it: the title line and {topic: (verdict, value)}."""
        found = self.window_texts(app)
        if found is None:
            return None
        texts = found[0]
        title = next((t for t in texts if TITLE_LINE.match(t)), None)
        lines = {}
        for i, text in enumerate(texts[:-2]):
            if text in VERDICTS and texts[i + 1] in TOPICS:
                lines[texts[i + 1]] = (text, texts[i + 2])
        return title, lines

    def report_command(self, env):
        result = subprocess.run([self.binary, "--integration-report"], env=env,
                                cwd=self.session.home, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.strip(), "")
        return parse_report(result.stdout)

    def test_window_copy_and_command_line(self):
        app = self.sign_in()
        MenuBar(self.x11, app.pid, app.window()).choose(HELP_MENU, DESKTOP_INTEGRATION)
        window = procs.wait_until(
            lambda: next((i for i in self.x11.visible_windows_of(app.pid) if i.name == TITLE),
                         None), 30, "the report's window")
        self.assertEqual(self.x11.transient_for(window.window), app.window())
        procs.wait_until(
            lambda: (shown := self.shown_report(app)) and "answered in" in
            shown[1].get("Connection", ("", ""))[1], 60,
            lambda: f"the connection check in the window ({self.shown_report(app)})",
            interval=0.5)
        self.snapshot("report")
        title, shown = self.shown_report(app)
        self.assertEqual(list(shown), TOPICS)

        name, vendor, version, protocol = self.server_information()
        expected = {
            "Session": ("OK", "no session type (XDG_SESSION_TYPE is not set); the window uses X11"),
            "Notification server": ("OK", f"{name} {version} by {vendor}, protocol {protocol}"),
            "kestrin:// links": ("Problem", "no program opens them: a sign-in in the browser"
                                 " cannot come back"),
            "Open at login": ("OK", "off"),
            "Updates": ("Note", "this copy cannot update itself: it does not run from an"
                        " installed bundle"),
            "Spell checking": ("OK", "on (en_US)"),
            "Data folder": ("OK", os.path.join(self.session.data_home, APP_ID)),
        }
        for topic, line in expected.items():
            self.assertEqual(shown[topic], line, topic)
        self.assertEqual(shown["Notifications allowed"][0], "OK")
        self.assertTrue(shown["Notifications allowed"][1].startswith("yes"))
        self.assertIn(shown["Notification clicks"][0], ("OK", "Note"))
        self.assertEqual(shown["Connection"][0], "OK")
        self.assertRegex(shown["Connection"][1],
                         r"^route direct; https://app\.kestrin\.test/ answered in \d+\.\d\d s$")
        self.assertEqual(shown["Rendering"][0], "OK")
        self.assertRegex(shown["Rendering"][1], r"; WebKitGTK 2\.\d+\.\d+$")

        # Copy Report: the same report, as plain text, on the clipboard; no secret in it.
        self.x11.click(*self.window_texts(app)[1]["Copy Report"])
        copied = procs.wait_until(
            lambda: (text := self.x11.clipboard()) and text.startswith("Kestrin ") and text, 30,
            "the report on the clipboard")
        copied_title, copied_lines = parse_report(copied)
        self.assertEqual((copied_title, copied_lines), (title, shown))
        secrets = {s for s in SIGNIN.secrets() if s}
        self.assertTrue(secrets, "the sign-in handed out secrets")
        self.assertEqual([s for s in secrets if s in copied], [], "a secret in the report")

        # The command line gives the same lines, without reaching the running copy (which
        # would bring its window forward and write nothing here).
        _, printed = self.report_command(self.session.app_env())
        for topic in TOPICS:
            if topic != "Connection":
                self.assertEqual(printed[topic], shown[topic], topic)
        self.assertEqual(printed["Connection"][0], "OK")
        self.assertTrue(app.alive())

        # With a kestrin:// handler: this very program, then another one.
        handler = os.path.join(self.session.data_home, "applications", "kestrin-handler.desktop")
        mimeapps = os.path.join(self.session.config_home, "mimeapps.list")
        with open(mimeapps, "a", encoding="utf-8") as f:
            f.write("x-scheme-handler/kestrin=kestrin-handler.desktop\n")
        for program, line in [
                (self.binary, ("OK", "open this copy (kestrin-handler.desktop)")),
                ("/bin/true", ("Problem", f"opened by another program, {os.path.realpath('/bin/true')}"
                               " (kestrin-handler.desktop): a sign-in in the browser comes back"
                               " there"))]:
            with open(handler, "w", encoding="utf-8") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Kestrin\n"
                        f"Exec={program} %u\nMimeType=x-scheme-handler/kestrin;\n")
            self.assertEqual(self.report_command(self.session.app_env())[1]["kestrin:// links"],
                             line)

        # Without a display and a session bus: said plainly.
        env = dict(self.session.app_env())
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        _, bare = self.report_command(env)
        self.assertEqual(bare["Session"],
                         ("Unknown", "no session type (XDG_SESSION_TYPE is not set); display"
                          " unknown (no display)"))
        for topic in ("Notification server", "Notification clicks", "Notifications allowed"):
            self.assertEqual(bare[topic], ("Unknown", "unknown (no session bus)"), topic)
        self.assertEqual(bare["Rendering"][0], "Unknown")


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
