"""Quitting with work in flight ends the program cleanly: a download half done and the print
dialog open (it runs a loop of its own), with the service gone silent meanwhile. The
program under test here is the AddressSanitizer build ($KESTRIN_ASAN_BINARY; scripts/test
builds it before the end-to-end tests): every memory error on the way out is a report on its
standard error, which fails the test. No process of the program stays behind."""

import os
import subprocess

from kestrin_e2e import download_pages, procs
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.download_pages import COLOURS
from kestrin_e2e.pages import APP

import unittest

ASAN_BINARY = os.environ.get("KESTRIN_ASAN_BINARY")


def _processes_of_program(binary):
    """Process ids whose program file is `binary`, or one of WebKit's helper programs."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe == binary or "/webkit2gtk-4.1/WebKit" in exe:
            found.append(int(entry))
    return found


@unittest.skipUnless(ASAN_BINARY, "set KESTRIN_ASAN_BINARY to the AddressSanitizer build")
class QuitTest(E2ETestCase):

    def setUp(self):
        download_pages.reset()
        super().setUp()
        self.binary = os.path.abspath(ASAN_BINARY)
        # Leaks at exit are GTK's and WebKit's own caches; what counts here is memory errors.
        self.session.program_env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"

    def tearDown(self):
        download_pages.release_held()

    def test_quit_with_work_in_flight_is_clean(self):
        app = self.start_app("kestrin://open/downloads")
        self.wait_for_page_load(APP + download_pages.PAGE)

        # A download that has started and waits for the rest of its body.
        app.click_box(app.wait_for_colour(COLOURS["dl-held"], "the held download's control"))
        procs.wait_until(lambda: "held.txt" in self.session.downloads(), 60,
                         "the held download in the Downloads folder")
        # The service stops answering: whatever the program asks now waits.
        self.service.set_silent(True)
        # The print dialog, with its loop of its own.
        app.key("ctrl+p")
        procs.wait_until(
            lambda: any(i.name == "Print" for i in self.x11.visible_windows_of(app.pid)), 45,
            "the print dialog")
        self.snapshot("work-in-flight")

        # Quit from outside the window (the print dialog holds its input): the application's
        # own quit action over the session bus, as a desktop's menu would call it.
        result = subprocess.run(["gapplication", "action", APP_ID, "quit"],
                                env=self.session.env(), capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(app.wait_for_exit(timeout=60), 0, app.stderr()[-4000:])
        procs.wait_until(lambda: _processes_of_program(self.binary) == [], 30,
                         "every process of the program to end")
        # The half-done download went with the program: no part of it is left behind.
        self.assertEqual([n for n in self.session.downloads() if n.startswith("held")], [])
