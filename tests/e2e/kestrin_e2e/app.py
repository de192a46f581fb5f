"""The kestrin program under test: first launches, second launches, and its main window."""

import os
import subprocess
import time

from . import procs

APP_ID = "test.kestrin.Kestrin"

# Lines on the program's standard error that mean a fault, whatever the test checks.
FAULT_MARKERS = ("-CRITICAL **", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                 "runtime error:", "WARNING: ThreadSanitizer")


def faults(text):
    """The lines of `text` that report a fault (GLib criticals, sanitizer reports)."""
    return [line for line in text.splitlines() if any(m in line for m in FAULT_MARKERS)]
WINDOW_TIMEOUT = 60  # WebKit's first start under Xvfb on two busy cores can be slow


class App:
    """One running kestrin process of a test session."""

    def __init__(self, binary, session, x11, name, args):
        self.binary = binary
        self.session = session
        self.x11 = x11
        self.name = name
        self.args = list(args)
        self.stdout_path = os.path.join(session.root, f"{name}.stdout")
        self.stderr_path = os.path.join(session.root, f"{name}.stderr")
        self.proc = None
        self.expected_exit = False  # set when a test ends the program itself
        self._window = None

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = procs.spawn([self.binary, *self.args], env=self.session.app_env(),
                                    cwd=self.session.home, stdout=out, stderr=err)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stdout(self):
        return _read(self.stdout_path)

    def stderr(self):
        return _read(self.stderr_path)

    def stop(self):
        return procs.stop(self.proc)

    def wait_for_exit(self, timeout=30):
        """Waits for the program to end (a test made it quit); returns its exit status."""
        self.expected_exit = True
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not end within {timeout} s") from None

    # -- the main window --------------------------------------------------------------------

    def window(self, timeout=WINDOW_TIMEOUT):
        """The main window's id; waits for it to exist the first time."""
        if self._window is None:
            def find():
                if not self.alive():
                    raise AssertionError(f"{self.name} ended with status {self.proc.returncode}"
                                         f" before showing its window:\n{self.stderr()[-3000:]}")
                return self.x11.main_window_of(self.pid)
            self._window = procs.wait_until(find, timeout, f"the main window of {self.name}").window
        return self._window

    def info(self):
        """Geometry and map state of the main window, or None when it is gone."""
        return self.x11.info(self.window())

    def is_shown(self):
        info = self.info()
        return info is not None and info.viewable

    def wait_shown(self, timeout=30):
        procs.wait_until(self.is_shown, timeout, f"the main window of {self.name} to be shown")

    def wait_hidden(self, timeout=30):
        procs.wait_until(lambda: not self.is_shown(), timeout,
                         f"the main window of {self.name} to be hidden")

    def capture(self):
        info = self.info()
        if info is None or not info.viewable:
            raise AssertionError(f"the main window of {self.name} is not shown: {info}")
        return self.x11.capture_window(info)

    def wait_for_colour(self, rgb, what, timeout=45):
        """Waits until colour `rgb` shows in the main window; returns its box on the screen."""
        def look():
            info = self.info()
            if info is None or not info.viewable:
                return None
            return self.x11.capture_window(info).find_colour(rgb)
        return procs.wait_until(look, timeout, what, interval=0.3)

    def find_colour(self, rgb):
        """The box of colour `rgb` in the main window now, or None."""
        return self.capture().find_colour(rgb)

    def wait_for_colour_gone(self, rgb, what, timeout=45):
        procs.wait_until(lambda: self.is_shown() and self.capture().find_colour(rgb) is None,
                         timeout, what, interval=0.3)

    def focus(self):
        self.x11.focus(self.window())

    def key(self, *keys):
        """Key presses into the main window (focused first)."""
        self.focus()
        self.x11.key(*keys)

    def click_at(self, x, y):
        """A click at window coordinates."""
        info = self.info()
        self.x11.click(info.x + x, info.y + y)

    def click_box(self, box):
        x, y = box.center
        self.x11.click(x, y)

    def close_request(self):
        """The window manager's close button: WM_DELETE_WINDOW."""
        self.x11.send_close_request(self.window())


def second_launch(binary, session, *args, timeout=60):
    """Launches the program again in the same session and waits for it to end. Returns the
    completed process (stdout and stderr as text)."""
    proc = procs.spawn([binary, *args], env=session.app_env(), cwd=session.home,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        procs.stop(proc)
        out, err = proc.communicate()
        raise AssertionError(f"the second launch {args} did not end within {timeout} s;"
                             f" stderr:\n{err.decode(errors='replace')[-2000:]}")
    finally:
        procs.stop(proc)
    return subprocess.CompletedProcess(proc.args, proc.returncode,
                                       out.decode(errors="replace"), err.decode(errors="replace"))


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def settle(seconds=1.0):
    """A short pause for the display to catch up with events already delivered; never used to
    decide an outcome (every check waits for its own condition)."""
    time.sleep(seconds)
