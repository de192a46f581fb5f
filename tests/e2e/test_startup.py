"""Start-up: the offline page while the service is down, the start-up navigation and Retry;
the window that hides on close and comes back on a second launch; a web process that dies;
the window's geometry kept across starts; Quit; self-check mode beside a normal instance,
with the lines of its navigation hooks."""

import os
import signal
import time

from kestrin_e2e import procs
from kestrin_e2e.app import APP_ID, settle
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP, BOOK, CONTROL_COLOURS, OUTSIDE
from kestrin_e2e.x11 import Box

ROOT_URL = APP + "/"
LINKS = APP + "/app/links"
RETRY_BUTTON = (0x26, 0x3D, 0x51)  # the offline page's Retry button
OFFLINE_BACKGROUND = (0xF4, 0xF6, 0xF8)


def status_area(button):
    """Where the offline page writes its status: below the Retry button, centred on it."""
    x, _ = button.center
    return Box(x - 250, button.y + button.height + 2, 500, 90)


def text_width(image, box):
    """Width of the text (pixels clearly darker than the page) inside `box` of the screen."""
    left, right = None, None
    for y in range(box.y - image.y, box.y - image.y + box.height):
        row = image.row(y)
        for x in range(box.x - image.x, box.x - image.x + box.width):
            if min(row[3 * x:3 * x + 3]) < 170:
                left = x if left is None else min(left, x)
                right = x if right is None else max(right, x)
    return 0 if left is None else right - left + 1


class StartupTest(E2ETestCase):

    def retry_button(self, app):
        box = app.find_colour(RETRY_BUTTON)
        self.assertIsNotNone(box, "the offline page is not in the window")
        return box

    def status_width(self, app):
        image = app.capture()
        button = image.find_colour(RETRY_BUTTON)
        return 0 if button is None else text_width(image, status_area(button))

    def test_offline_page_until_retry_reaches_the_service(self):
        self.service.down()
        app = self.start_app()

        # The offline page shows while the service is down.
        button = app.wait_for_colour(RETRY_BUTTON, "the offline page's Retry button")
        image = app.capture()
        self.assertIsNotNone(image.find_colour(OFFLINE_BACKGROUND, min_pixels=100000),
                             "the offline page's background fills the window")
        self.snapshot("offline")

        # Retry while the service is still down: the page says so ("Kestrin is still
        # unavailable. Try again shortly.", far wider than "Connecting…") and stays.
        self.assertEqual(text_width(image, status_area(button)), 0, "status before Retry")
        app.click_box(button)
        procs.wait_until(lambda: self.status_width(app) > 250, 45,
                         "the offline page's unavailable text after Retry")
        self.snapshot("still-offline")

        # The service comes up, first answering 503. The start-up navigation ran once, at
        # start: nothing moves on its own.
        up = self.service.mark()
        self.service.set_root_status(503)
        self.service.up()
        settle(3)
        self.assertEqual(self.page_loads(since=up), [])
        # Retry: the shell checks the service, which answers 503; the window stays.
        app.click_box(self.retry_button(app))
        check = self.service.wait_for_request(lambda r: r.is_reachability_check, 45, up,
                                              "reachability check after Retry")
        self.assertNotIn("cookie", check.headers)
        settle(3)
        self.assertEqual(self.page_loads(since=up), [])
        self.retry_button(app)

        # Retry with the service answering: the shell checks it, then opens the app origin.
        healthy = self.service.mark()
        self.service.set_root_status(200)
        app.click_box(self.retry_button(app))
        check = self.service.wait_for_request(lambda r: r.is_reachability_check, 45, healthy,
                                              "reachability check after Retry")
        self.wait_for_page_load(ROOT_URL, since=healthy)
        page = next(r for r in self.page_loads(since=healthy) if r.url == ROOT_URL)
        self.assertLess(check.seq, page.seq, "the check comes before the page load")
        app.wait_for_colour_gone(RETRY_BUTTON, "the offline page to leave the window")
        self.assertTrue(app.is_shown())

    def test_start_up_navigation_close_and_second_launches(self):
        app = self.start_app()

        # The service is up: the shell checks it (no User-Agent, no cookies), then leaves the
        # offline page for the app origin. The web view never starts on an app page.
        check = self.service.wait_for_request(lambda r: r.is_reachability_check, 45, self.mark,
                                              "the start-up reachability check")
        self.assertNotIn("cookie", check.headers)
        self.wait_for_page_load(ROOT_URL)
        loads = self.page_loads()
        self.assertEqual(loads[0].url, ROOT_URL, loads)
        self.assertLess(check.seq, loads[0].seq, "the check comes before the first page load")
        self.snapshot("app-origin")

        # Close Window (Ctrl+W) hides the window; the process keeps running.
        shown = self.service.mark()
        app.key("ctrl+w")
        app.wait_hidden()
        self.assertTrue(app.alive())
        # A second launch with no arguments brings it back, with its page unchanged.
        self.second_launch()
        app.wait_shown()
        self.snapshot("shown-again")

        # The window manager's close button (WM_DELETE_WINDOW) hides it too.
        app.close_request()
        app.wait_hidden()
        self.assertTrue(app.alive())
        self.second_launch()
        app.wait_shown()
        self.assertEqual(self.page_loads(since=shown), [], "the page was loaded again")

        # A web process that dies is replaced and the page reloaded.
        died = self.service.mark()
        web_processes = [pid for pid in descendants(app.pid)
                         if program_name(pid) == "WebKitWebProcess"]
        self.assertTrue(web_processes, "no WebKitWebProcess among the program's processes")
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        self.wait_for_page_load(ROOT_URL, since=died)
        self.assertTrue(app.alive(), app.stderr())

        # The window's size and position are kept in the data folder and come back at the
        # next start; Quit (Ctrl+Q) ends the program.
        moved = time.time()
        self.x11.resize(app.window(), 1000, 700)
        self.x11.move(app.window(), 50, 40)
        procs.wait_until(lambda: (i := app.info()) and (i.width, i.height, i.x, i.y) ==
                         (1000, 700, 50, 40), 30, lambda: f"the new geometry ({app.info()})")
        data = os.path.join(self.session.data_home, APP_ID)
        procs.wait_until(lambda: any(os.path.isfile(p) and os.path.getmtime(p) >= moved
                                     for p in (os.path.join(data, n) for n in os.listdir(data))),
                         30, f"a file of {data} written after the move")
        settle(1)  # a save still due (they come at most twice a second)
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())
        again = self.start_app(name="kestrin-again")
        info = again.info()
        self.assertEqual((info.width, info.height, info.x, info.y), (1000, 700, 50, 40), info)

    def test_self_check_mode_beside_a_normal_instance(self):
        app = self.start_app()
        self.wait_for_page_load(ROOT_URL)
        started = self.service.mark()

        # Self-check mode starts beside the running instance, with a window of its own, and
        # stays off the session bus. Its launch link is handled as at any start.
        smoke = self.start_app("--smoke-test", "kestrin://open/links", name="kestrin-smoke",
                               wait_for_bus=False)
        self.assertNotEqual(smoke.window(), app.window())
        self.wait_for_page_load(LINKS, since=started)
        self.snapshot("smoke-beside-normal")

        # Its navigation hooks write their lines: one for a cancelled navigation, one for a
        # new-window request (which still reaches the default browser); an allowed navigation
        # writes nothing. New-window requests come from the booking host's pages, where the page
        # bridge does not hand outside links to the browser itself.
        mark = self.service.mark()
        smoke.click_box(smoke.wait_for_colour(CONTROL_COLOURS["nav-assign"], "nav-assign"))
        self.service.wait_for_report(30, mark, event="still-here", what="nav-assign", href=LINKS)
        mark = self.service.mark()
        smoke.click_box(smoke.wait_for_colour(CONTROL_COLOURS["go-book"], "go-book"))
        self.wait_for_page_load(BOOK + "/", since=mark)
        mark = self.service.mark()
        smoke.click_box(smoke.wait_for_colour(CONTROL_COLOURS["book-blank-out"], "book-blank-out"))
        self.service.wait_for_report(30, mark, event="still-here", what="book-blank-out",
                                     href=BOOK + "/")
        self.session.wait_for_browser(OUTSIDE + "/from-book")
        hook_lines = [line for line in smoke.stdout().splitlines()
                      if line.startswith(("SMOKE blocked-external-navigation",
                                          "SMOKE new-window-request"))]
        self.assertEqual(hook_lines, ["SMOKE blocked-external-navigation " + OUTSIDE + "/assigned",
                                      "SMOKE new-window-request " + OUTSIDE + "/from-book"])
        self.assertEqual(app.stdout(), "", "lines of self-check mode outside it")

        # Later launches still reach the normal instance, and both keep running.
        later = self.service.mark()
        self.second_launch("kestrin://open/settings")
        self.wait_for_page_load(APP + "/app/settings", since=later)
        self.assertTrue(smoke.alive(), smoke.stderr())
        self.assertTrue(app.alive(), app.stderr())
        # Self-check mode does no network work of its own (no reachability check).
        self.assertEqual([r for r in self.service.requests(started) if r.is_reachability_check],
                         [])


def descendants(pid):
    """Every process below `pid` (from /proc)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    found, frontier = [], [pid]
    while frontier:
        children = [p for p, parent in parents.items() if parent in frontier]
        found += children
        frontier = children
    return found


def program_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0", 1)[0].decode(errors="replace"))
    except OSError:
        return ""


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
