"""The base class of the tests that run on GNOME Shell (tests/e2e/run --desktop gnome): each test
gets a session of its own with GNOME Shell as its display and notification server (gnome.py),
and finds the program's windows, the focus and the message tray through the shell."""

import os
import subprocess

from . import app as app_module
from . import desktop, gnome, procs
from .case import E2ETestCase, Suite

OTHER_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "other_window.py")
CLIPBOARD_OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")


class GnomeTestCase(E2ETestCase):

    desktop = "gnome"

    shell = None

    def make_session(self):
        session = gnome.GnomeSession(self.root, runtime_parent=Suite.workdir)
        self.shell = session.shell
        return session

    def screenshot(self, path):
        if self.shell is None or self.shell.proc is None:
            raise RuntimeError("GNOME Shell is not running")
        self.shell.screenshot(path)

    # -- the program --------------------------------------------------------------------------

    def start_app(self, *args, name=None, wait_window=True, wait_for_bus=True, program=None):
        """Starts kestrin (or `program`, an installed copy) with `args` in this session; waits
        for its main window and its name on the session bus unless told otherwise."""
        app = app_module.App(program or self.binary, self.session, None,
                             name or f"kestrin-{len(self.apps) + 1}", args)
        self.apps.append(app)
        app.start()
        if wait_window:
            self.wait_for_window(app, timeout=app_module.WINDOW_TIMEOUT)
        if wait_for_bus:
            procs.wait_until(lambda: self.session.name_has_owner(app_module.APP_ID), 30,
                             f"{app_module.APP_ID} on the session bus")
        return app

    def window_of(self, app):
        """The program's main window as the shell sees it now, or None (hidden, or not yet
        there)."""
        return self.shell.main_window_of(app.pid)

    def wait_for_window(self, app, timeout=45, what=None):
        def find():
            if not app.alive():
                raise AssertionError(f"{app.name} ended with status {app.proc.returncode}:"
                                     f"\n{app.stderr()[-3000:]}")
            return self.window_of(app)
        return procs.wait_until(find, timeout, what or f"the main window of {app.name}")

    def wait_hidden(self, app, timeout=30):
        procs.wait_until(lambda: self.window_of(app) is None, timeout,
                         f"the main window of {app.name} to be hidden")

    def wait_focused(self, app, timeout=30):
        return procs.wait_until(
            lambda: (w := self.window_of(app)) is not None and w.focus and w, timeout,
            lambda: f"the main window of {app.name} to have the focus (windows:"
                    f" {self.shell.windows()})")

    def hide(self, app):
        """The title bar's close button: the program hides its window."""
        self.shell.close_request(self.wait_for_window(app).id)
        self.wait_hidden(app)

    def wait_for_colour(self, app, rgb, what, timeout=45):
        """Waits until colour `rgb` shows in the main window; returns its box on the screen."""
        def look():
            window = self.window_of(app)
            return window and self.shell.capture_window(window).find_colour(rgb)
        return procs.wait_until(look, timeout, what, interval=0.3)

    def click_box(self, box):
        self.shell.click(*box.center)

    # -- other programs -------------------------------------------------------------------------

    def start_other_window(self, title="Another application", cover=None):
        """Another application's window (a GTK program), which takes the focus as a new window
        does. With `cover` (a gnome.Window), it is put exactly over that window, on top of it.
        Returns its gnome.Window."""
        proc = procs.spawn(["/usr/bin/python3", OTHER_WINDOW, title], env=self.session.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(procs.stop, proc)
        window = procs.wait_until(
            lambda: next((w for w in self.shell.windows_of(proc.pid) if w.focus), None), 30,
            f"the window of {title!r} with the focus")
        if cover is not None:
            self.shell.move_resize(window.id, cover.x, cover.y, cover.width, cover.height)
            procs.wait_until(
                lambda: (w := next(iter(self.shell.windows_of(proc.pid)), None)) is not None
                and (w.x, w.y, w.width, w.height) == (cover.x, cover.y, cover.width,
                                                       cover.height) and w,
                30, f"{title!r} to cover {cover}")
        return next(iter(self.shell.windows_of(proc.pid)))

    def clipboard(self):
        """The clipboard's text as another program reads it: under Wayland only the focused
        program is offered the clipboard, so the reader shows a window and reads once it has
        the focus."""
        result = subprocess.run(["/usr/bin/python3", CLIPBOARD_OWNER, "read-focused"],
                                env=self.session.env(), capture_output=True, text=True,
                                timeout=60)
        return result.stdout if result.returncode == 0 else None

    def own_clipboard(self, text):
        """Another program takes the clipboard with `text` (from its own focused window, as
        Wayland asks) and serves it until it is stopped; returns its process."""
        proc = procs.spawn(["/usr/bin/python3", CLIPBOARD_OWNER, "own-focused", text],
                           env=self.session.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        self.addCleanup(procs.stop, proc)
        try:
            line = desktop.read_line_from_fd(proc.stdout.fileno(), 30, "the clipboard's owner")
        except RuntimeError:
            line = None
        if line != "owned":
            raise AssertionError(f"another program could not take the clipboard ({line!r})")
        return proc

    def _save_logs(self):
        super()._save_logs()
        folder = self._results_folder()
        try:
            with open(os.path.join(folder, "shell-state.txt"), "w", encoding="utf-8") as f:
                f.write(f"windows: {self.shell.windows()}\n")
                f.write(f"tray: {self.shell.tray()}\n")
        except Exception as e:  # evidence only
            desktop.log(f"the shell's state could not be read: {e}")
