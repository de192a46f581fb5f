"""The base class of the end-to-end tests and the run-wide objects the runner sets up."""

import os
import re
import shutil
import tempfile
import unittest

from . import app as app_module
from . import desktop, procs, x11


class Suite:
    """Set once by the runner, inside the namespace."""

    binary = None      # the kestrin program under test
    desktop = None     # "xvfb" or "gnome": what the tests of this run run on
    display = None     # desktop.Display (the Xvfb desktop)
    service = None     # service.FakeService
    workdir = None     # temporary folder of the run (removed by the runner)
    results = None     # where failures leave their screenshots and logs


class E2ETestCase(unittest.TestCase):
    """Each test gets a fresh desktop session and the service up, with an empty history.

    `desktop` names the desktop a test class runs on: "xvfb" (Xvfb with no window manager and
    a recording notification server) or "gnome" (gnome_case.GnomeTestCase); a run of the
    runner takes the tests of one desktop."""

    maxDiff = None
    desktop = "xvfb"

    def setUp(self):
        if Suite.desktop != self.desktop:
            raise unittest.SkipTest(f"run the end-to-end tests through tests/e2e/run"
                                    f" --desktop {self.desktop}")
        self.binary = Suite.binary
        self.service = Suite.service
        self.x11 = x11.X11(Suite.display.name) if Suite.display is not None else None
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id().split(".", 1)[-1])
        self.test_name = name
        self.root = tempfile.mkdtemp(prefix=name[:60] + "-", dir=Suite.workdir)
        self.apps = []
        self._evidence = []
        self.service.set_root_status(200)
        self.service.set_silent(False)
        self.service.up()
        self.mark = self.service.mark()
        self.session = self.make_session()
        self.addCleanup(self._finish)
        self.session.start()

    def make_session(self):
        """The test's desktop session, not started yet."""
        return desktop.Session(self.root, Suite.display.name)

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        self.x11.screenshot(path)

    # -- helpers for the tests --------------------------------------------------------------

    def start_app(self, *args, name=None, wait_window=True, wait_for_bus=True):
        """Starts kestrin with `args` in this test's session; waits for its main window and,
        unless told otherwise, for its name on the session bus (so that a second launch finds
        it)."""
        if self.binary is None:
            raise AssertionError("no kestrin program given")
        app = app_module.App(self.binary, self.session, self.x11,
                             name or f"kestrin-{len(self.apps) + 1}", args)
        self.apps.append(app)
        app.start()
        if wait_window:
            app.window()
        if wait_for_bus:
            procs.wait_until(lambda: self.session.name_has_owner(app_module.APP_ID), 30,
                             f"{app_module.APP_ID} on the session bus")
        return app

    def second_launch(self, *args, timeout=60):
        """Launches kestrin again in this session; asserts that it ended successfully."""
        result = app_module.second_launch(self.binary, self.session, *args, timeout=timeout)
        self.assertEqual(result.returncode, 0,
                         f"second launch {args} ended with {result.returncode}:\n{result.stderr}")
        self.assertEqual(app_module.faults(result.stderr), [], f"second launch {args}")
        return result

    def snapshot(self, label):
        """Keeps a screenshot of this moment; it is saved with the results if the test fails."""
        path = os.path.join(self.root, f"{len(self._evidence):02d}-{label}.png")
        try:
            self.screenshot(path)
            self._evidence.append(path)
        except Exception as e:  # evidence only; never the reason a test fails
            desktop.log("screenshot failed:", e)

    def page_loads(self, since=None):
        """Top-level and frame document loads of the web view since the test's mark."""
        return self.service.page_loads(self.mark if since is None else since)

    def wait_for_page_load(self, url, timeout=45, since=None):
        """Waits until the web view has loaded `url` (no fragment) and the page reported its
        load event; returns the report (its href keeps the fragment)."""
        since = self.mark if since is None else since
        self.service.wait_for_request(lambda r: r.is_page_load and r.url == url, timeout, since,
                                      f"page load of {url}")
        report = self.service.wait_for_request(
            lambda r: (r.path == "/report" and r.query.get("event") == "load"
                       and r.query.get("href", "").split("#")[0] == url),
            timeout, since, f"load report of {url}")
        return dict(report.query, host=report.host)

    # -- the end of a test ------------------------------------------------------------------

    def _failed(self):
        # Failures reach the result as they happen; the clean-ups run after that.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return True
        # A failed subtest is reported as its _SubTest, which names this test as test_case.
        return any(getattr(test, "test_case", test) is self
                   for test, _ in result.failures + result.errors)

    def _finish(self):
        # Whatever a test checked: the program must not have ended on its own, nor reported a
        # fault on its standard error.
        problems = [f"{a.name} ended on its own with status {a.proc.returncode}"
                    for a in self.apps
                    if a.proc is not None and a.proc.poll() is not None and not a.expected_exit]
        keep = bool(problems) or self._failed()
        if keep:
            self._save_screen()
        for running in reversed(self.apps):
            running.stop()
        for running in self.apps:
            problems += [f"{running.name}: {line}" for line in app_module.faults(running.stderr())]
        if keep or problems:
            self._save_logs()
        self.session.stop()
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise AssertionError("\n".join(problems))

    def _results_folder(self):
        folder = os.path.join(Suite.results, self.test_name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def _save_screen(self):
        folder = self._results_folder()
        try:
            self.screenshot(os.path.join(folder, "at-failure.png"))
        except Exception as e:  # evidence only
            desktop.log("screenshot failed:", e)
        for path in self._evidence:
            shutil.copy(path, folder)

    def _save_logs(self):
        folder = self._results_folder()
        for running in self.apps:
            for path in (running.stdout_path, running.stderr_path):
                if os.path.exists(path):
                    shutil.copy(path, folder)
        for name in ("browser.log", "notifications.log", "dbus.log", "notification-server.log",
                     "file-manager.log", "file-manager.stderr", "a11y.log", "gnome-shell.log",
                     "system-bus.log"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                shutil.copy(path, folder)
        with open(os.path.join(folder, "requests.txt"), "w", encoding="utf-8") as f:
            for r in self.service.requests(self.mark):
                f.write(f"{r!r}\n")
                for k, v in r.headers.items():
                    f.write(f"    {k}: {v}\n")
        desktop.log(f"{self.test_name}: screenshots and logs kept in {folder}")
