"""The per-user install (scripts/install): the desktop starts the installed program for a
kestrin:// link through the registered handler, a later link reaches the running copy, and
uninstalling leaves the user's folders as they were before the install.

The install is made from the build folder of the program under test: $KESTRIN_BUILD_DIR, or the
folder three levels above the program (BUILD/src/app/kestrin)."""

import hashlib
import os
import subprocess

from kestrin_e2e import procs
from kestrin_e2e.app import APP_ID, faults
from kestrin_e2e.case import E2ETestCase, Suite
from kestrin_e2e.pages import APP

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL = os.path.join(REPO, "scripts", "install")


# What running the program makes, by XDG folder: its own data folder (uninstalling keeps the
# user's data), the web view's cache, and Mesa's shader cache (software rendering).
# What running the program makes, which the uninstall leaves: its data and cache folders, Mesa's
# shader cache, and the spelling library's personal word lists (~/.config/enchant, shared with
# every other program that checks spelling).
RUN_MADE = {"data": {APP_ID}, "cache": {APP_ID, "mesa_shader_cache"}, "config": {"enchant"}}


def build_dir():
    folder = os.environ.get("KESTRIN_BUILD_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(Suite.binary)))
    if not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        raise AssertionError(f"{folder} is not the program's build folder: set KESTRIN_BUILD_DIR")
    return folder


def tree(root, leave_out=()):
    """Every folder, file and link under `root`: relative path -> kind and content hash."""
    found = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel_folder, d)) not in leave_out]
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if os.path.islink(path):
                found[rel] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                found[rel] = "folder"
            else:
                with open(path, "rb") as f:
                    found[rel] = "file " + hashlib.sha256(f.read()).hexdigest()
    return found


class InstallTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.bundle = os.path.join(self.session.home, ".local", "opt", "kestrin")
        self.program = os.path.join(self.bundle, "bin", "kestrin")
        self.launched = []  # gio processes (their launches share their process group)

    def install(self, *args):
        result = subprocess.run([INSTALL, *args], env=self.session.env(), capture_output=True,
                                text=True, timeout=300)
        self.assertEqual(result.returncode, 0,
                         f"scripts/install {args} failed:\n{result.stdout}\n{result.stderr}")
        return result

    def user_folders(self):
        """The session's HOME and XDG folders, without what running the program makes."""
        found = {}
        for folder in ("home", "config", "data", "cache", "state"):
            leave_out = RUN_MADE.get(folder, set())
            for path, kind in tree(os.path.join(self.root, folder), leave_out).items():
                found[os.path.join(folder, path)] = kind
        return found

    def gio_open(self, link):
        """Opens `link` the way the desktop does; the launched program's output goes to a log."""
        log = os.path.join(self.root, f"gio-open-{len(self.launched) + 1}.log")
        with open(log, "wb") as out:
            proc = procs.spawn(["gio", "open", link], env=self.session.env(),
                               cwd=self.session.home, stdout=out, stderr=out)
        self.launched.append((proc, log))
        self.addCleanup(procs.stop, proc)
        self.assertEqual(proc.wait(timeout=60), 0, f"gio open {link}: {self.read(log)}")

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def installed_processes(self):
        """Processes running the installed program (not its web processes)."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == self.program:
                        found.append(int(entry))
                except OSError:
                    pass
        return sorted(found)

    def shown(self, window):
        info = self.x11.info(window)
        return info is not None and info.viewable

    def window_property(self, window, name):
        result = subprocess.run(["xprop", "-id", str(window), name], env=self.x11.env,
                                capture_output=True, text=True, timeout=30)
        return result.stdout.strip()

    def test_install_open_links_and_uninstall(self):
        before = self.user_folders()
        self.install("--build-dir", build_dir())
        entry = os.path.join(self.session.data_home, "applications", APP_ID + ".desktop")
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec={self.program} %U", lines)
        self.assertIn(f"StartupWMClass={APP_ID}", lines)

        # A kestrin:// link starts the installed program through the registered handler, and
        # the window opens the link's page once the service answers.
        self.gio_open("kestrin://open/requests/12")
        pids = procs.wait_until(self.installed_processes, 60, "the installed program to start")
        self.assertEqual(len(pids), 1, pids)
        pid = pids[0]
        self.wait_for_page_load(APP + "/app/requests/12")
        window = procs.wait_until(lambda: self.x11.main_window_of(pid), 60,
                                  "the installed program's main window").window
        self.snapshot("installed")
        # The window is the desktop entry's (WM_CLASS = StartupWMClass) and carries the icon.
        self.assertEqual(self.window_property(window, "WM_CLASS"),
                         f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"')
        self.assertTrue(self.window_property(window, "_NET_WM_ICON").startswith(
            "_NET_WM_ICON(CARDINAL) = "), "the window has no icon")

        # Hidden, then a sign-in callback link: the running copy receives it and comes forward;
        # the copy the desktop started for the link ends.
        self.x11.focus(window)
        self.x11.key("ctrl+w")
        procs.wait_until(lambda: not self.shown(window), 30, "the window to hide")
        self.gio_open("kestrin://auth/callback?state=e2e-state&code=e2e-code")
        procs.wait_until(lambda: self.shown(window), 60,
                         "the running copy to show its window for the callback link")
        procs.wait_until(lambda: self.installed_processes() == [pid], 60,
                         lambda: f"only the first copy to run (running: "
                                 f"{self.installed_processes()})")

        # Quit, then uninstall: the user's folders are as they were before the install.
        self.x11.focus(window)
        self.x11.key("ctrl+q")
        procs.wait_until(lambda: not self.installed_processes(), 30, "the program to quit")
        for _, log in self.launched:
            self.assertEqual(faults(self.read(log)), [], log)
        self.install("--uninstall")
        after = self.user_folders()
        self.assertEqual({p: k for p, k in after.items() if p not in before},
                         {}, "left behind by the uninstall")
        self.assertEqual({p: k for p, k in before.items() if after.get(p) != k},
                         {}, "changed or removed by the install and uninstall")


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
