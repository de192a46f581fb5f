"""Window inspection: a second launch with --inspect-window makes the running instance write its
window report (desktop-smoke-inspect.json) and have the page write its page report
(desktop-smoke-dom.json) into the data folder; a page report is written only for a pending
inspection, once, and only when it is shorter than 1024 bytes.

Every write of the two files is counted as it happens (inotify), so that a write that must not
happen is seen even when a later one replaces the file."""

import collections
import ctypes
import json
import os
import struct

from kestrin_e2e import procs
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.desktop import SCREEN
from kestrin_e2e.inspect_pages import (INSPECT_LOGIN, INSPECT_LONG, PAGE_COLOURS,
                                       long_page_report)
from kestrin_e2e.pages import APP, BOOK

WINDOW_REPORT = "desktop-smoke-inspect.json"
PAGE_REPORT = "desktop-smoke-dom.json"
INSPECT = "--inspect-window"
RETRY_BUTTON = (0x26, 0x3D, 0x51)  # the offline page's Retry button
MENUS = 6  # Kestrin, File, Edit, View, Window, Help
OFFLINE_PAGE_REPORT = '{"loginForm":false,"desktopBridge":false,"version":null}'
LOGIN_PAGE_REPORT = '{"loginForm":true,"desktopBridge":true,"version":"0.1.2"}'
LOGIN = APP + INSPECT_LOGIN


class FileWrites:
    """Counts the completed writes of each file of a folder: a file closed after writing, or
    one renamed into the folder."""

    IN_CLOSE_WRITE = 0x08
    IN_MOVED_TO = 0x80

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self._fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self._fd, os.fsencode(folder),
                                  self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            errno = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(errno, f"inotify_add_watch {folder}")
        self._counts = collections.Counter()

    def count(self, name):
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return self._counts[name]
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                start = offset + 16
                self._counts[data[start:start + length].split(b"\0", 1)[0].decode()] += 1
                offset = start + length

    def close(self):
        os.close(self._fd)


class InspectTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        # The data folder, as a previous run would have left it, watched from the start.
        self.data = os.path.join(self.session.data_home, APP_ID)
        os.makedirs(self.data, exist_ok=True)
        self.writes = FileWrites(self.data)
        self.addCleanup(self.writes.close)

    def read(self, name):
        with open(os.path.join(self.data, name), encoding="utf-8") as f:
            return f.read()

    def wait_for_writes(self, name, count, timeout=45):
        """Waits until `name` has been written `count` times in all; returns its content."""
        procs.wait_until(lambda: self.writes.count(name) >= count, timeout,
                         lambda: f"write {count} of {name} (seen {self.writes.count(name)})")
        return self.read(name)

    def inspect(self, window_reports, page_reports=None):
        """A second launch with --inspect-window; waits for the window report, which must be
        the `window_reports`th in all, and, when `page_reports` is given, for that many page
        reports in all. Returns the two texts."""
        self.second_launch(INSPECT)
        window = self.wait_for_writes(WINDOW_REPORT, window_reports)
        page = None if page_reports is None else self.wait_for_writes(PAGE_REPORT, page_reports)
        self.assertEqual(self.writes.count(WINDOW_REPORT), window_reports)
        return window, page

    def expected_window_report(self, app, user_agent_registered):
        """The window report as compact JSON, keys in ascending byte order at every level: the
        window's frame as xwininfo sees it and Xvfb's one screen."""
        info = app.info()
        width, height = (int(n) for n in SCREEN.split("x")[:2])
        return json.dumps({
            "menus": MENUS,
            "minimized": False,
            "monitors": [{"position": {"x": 0, "y": 0},
                          "size": {"height": height, "width": width}}],
            "position": {"x": info.x, "y": info.y},
            "present": True,
            "size": {"height": info.height, "width": info.width},
            "userAgentRegistered": user_agent_registered,
            "visible": True,
        }, separators=(",", ":"), sort_keys=True)

    def place(self, app, width, height, x, y):
        self.x11.resize(app.window(), width, height)
        self.x11.move(app.window(), x, y)
        procs.wait_until(lambda: (i := app.info()) and (i.width, i.height, i.x, i.y) ==
                         (width, height, x, y), 30, lambda: f"the new geometry ({app.info()})")

    def click(self, app, control):
        app.click_box(app.wait_for_colour(PAGE_COLOURS[control], f"the control {control}"))

    def wait_for_login_page(self, since):
        """The login page has loaded and the bridge's desktop_ready has been handled."""
        self.wait_for_page_load(LOGIN, since=since)
        report = self.service.wait_for_report(45, since, "the channel round trip",
                                              event="channel-flushed")
        self.assertEqual((report["outcome"], report.get("detail")), ("resolved", "null"), report)

    def test_reports_on_the_offline_page_and_on_an_app_page(self):
        self.service.down()
        app = self.start_app()
        app.wait_for_colour(RETRY_BUTTON, "the offline page's Retry button")
        self.place(app, 1000, 700, 50, 40)

        # The offline page: no login form, no bridge, and no user agent reported yet. The
        # argument given twice inspects once.
        self.second_launch(INSPECT, INSPECT)
        page = self.wait_for_writes(PAGE_REPORT, 1)
        self.assertEqual(page, OFFLINE_PAGE_REPORT)
        self.assertEqual(self.writes.count(WINDOW_REPORT), 1)
        self.assertEqual(self.read(WINDOW_REPORT), self.expected_window_report(app, False))
        self.snapshot("offline-inspected")

        # An app page with the login form, where the bridge has reported the user agent; the
        # window has moved meanwhile.
        self.service.up()
        mark = self.service.mark()
        self.second_launch("kestrin://open" + INSPECT_LOGIN[len("/app"):])
        self.wait_for_login_page(mark)
        self.place(app, 900, 650, 120, 80)
        window, page = self.inspect(window_reports=2, page_reports=2)
        self.assertEqual(page, LOGIN_PAGE_REPORT)
        self.assertEqual(window, self.expected_window_report(app, True))

        # The hidden window is shown again before it is inspected. (The page's title does not
        # change this time, so there is no new page report.)
        app.key("ctrl+w")
        app.wait_hidden()
        window, _ = self.inspect(window_reports=3)
        self.assertTrue(app.is_shown())
        self.assertEqual(window, self.expected_window_report(app, True))

    def test_page_reports_only_for_a_pending_inspection(self):
        mark = self.service.mark()
        app = self.start_app("kestrin://open" + INSPECT_LOGIN[len("/app"):])
        self.wait_for_login_page(mark)

        def self_title(control):
            mark = self.service.mark()
            self.click(app, control)
            self.service.wait_for_report(30, mark, f"the title set by {control}",
                                         event="title-set")

        # The page's own "Kestrin inspect {}" title, with no inspection pending, is not written;
        # the inspection after it writes its own report, once.
        self_title("inspect-self-title")
        _, page = self.inspect(window_reports=1, page_reports=1)
        self.assertEqual(page, LOGIN_PAGE_REPORT)
        self_title("inspect-self-title")
        _, page = self.inspect(window_reports=2, page_reports=2)
        self.assertEqual(page, LOGIN_PAGE_REPORT)

        # A page report of 1023 bytes is written as it is.
        mark = self.service.mark()
        self.click(app, "inspect-to-book")
        self.wait_for_page_load(f"{BOOK}{INSPECT_LONG}?bytes=1023", since=mark)
        _, page = self.inspect(window_reports=3, page_reports=3)
        self.assertEqual(page, long_page_report(1023))

        # One of 1024 bytes is not, and the inspection stays pending: the page's own
        # "Kestrin inspect {}" title that follows is written.
        mark = self.service.mark()
        self.click(app, "inspect-next-long")
        self.wait_for_page_load(f"{BOOK}{INSPECT_LONG}?bytes=1024", since=mark)
        mark = self.service.mark()
        self.inspect(window_reports=4)
        self.service.wait_for_report(30, mark, "the long page report in the title",
                                     event="title", length=str(len("Kestrin inspect ") + 1024))
        self_title("inspect-self-title-book")
        self.assertEqual(self.wait_for_writes(PAGE_REPORT, 4), "{}")
        self.assertEqual(self.writes.count(PAGE_REPORT), 4)
        self.assertTrue(app.alive(), app.stderr())


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
