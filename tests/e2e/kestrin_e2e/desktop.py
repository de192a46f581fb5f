"""The display and the per-test desktop session: Xvfb, a private D-Bus session bus, a recording
notification server, a recording file manager, a fake default browser and fresh HOME and XDG
folders with a Downloads folder."""

import json
import os
import subprocess
import sys
import time

from . import procs

SCREEN = "1600x1200x24"
BROWSER_DESKTOP_ID = "kestrin-test-browser.desktop"
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
FILE_MANAGER_NAME = "org.freedesktop.FileManager1"
FAKE_FILE_MANAGER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "fake_file_manager.py")
APPROVING_BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "approving_browser.py")

# Variables taken over from the runner's environment into the program's (sanitizer settings of
# instrumented builds).
PASS_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS")

# The display backend, pinned, and GTK's accessibility bridge off (test environment only; the
# program itself never sets these). WebKitGTK needs nothing more here, as root under Xvfb
# without a GPU: the program does not switch WebKit's sandbox on, and software rendering and
# compositing work as they are (no WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS,
# WEBKIT_DISABLE_COMPOSITING_MODE or LIBGL_ALWAYS_SOFTWARE).
WEBKIT_TEST_ENV = {
    "GDK_BACKEND": "x11",
    "NO_AT_BRIDGE": "1",
}


def read_line_from_fd(fd, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            chunk = None
        if chunk == b"":
            break
        if chunk:
            data += chunk
            continue
        if time.monotonic() >= deadline:
            break
        time.sleep(0.02)
    if b"\n" not in data:
        raise RuntimeError(f"{what} did not start")
    return data.split(b"\n", 1)[0].decode().strip()


class Display:
    """Xvfb on a display of its own; the runner's private /tmp/.X11-unix keeps it apart from
    every other X server on the machine."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.name = None

    def start(self):
        read_fd, write_fd = os.pipe()
        with open(self.log_path, "ab") as log:
            self.proc = procs.spawn(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp",
                 "-nolock", "-noreset"],
                stdout=log, stderr=log, pass_fds=(write_fd,))
        os.close(write_fd)
        try:
            self.name = ":" + read_line_from_fd(read_fd, 30, "Xvfb")
        finally:
            os.close(read_fd)
        return self

    def stop(self):
        procs.stop(self.proc)


class Session:
    """One test's desktop session. Everything lives under `root`, which the test removes.

    `approve_sign_in_with`: the kestrin program; when given, the default browser approves the
    service's authorize page and launches the program with the callback deep link, as a
    person's browser and desktop would (the demo). Otherwise it only records addresses.
    `program_env` holds variables added to the kestrin program's environment only."""

    def __init__(self, root, display, approve_sign_in_with=None):
        self.root = root
        self.display = display
        self.approve_sign_in_with = approve_sign_in_with
        self.program_env = {}
        self.home = os.path.join(root, "home")
        self.config_home = os.path.join(root, "config")
        self.data_home = os.path.join(root, "data")
        self.cache_home = os.path.join(root, "cache")
        self.state_home = os.path.join(root, "state")
        self.runtime_dir = os.path.join(root, "runtime")
        self.tmp = os.path.join(root, "tmp")
        self.browser_log_path = os.path.join(root, "browser.log")
        self.notifications_log_path = os.path.join(root, "notifications.log")
        # The XDG Downloads folder (user-dirs.dirs names it) and the file manager's log.
        self.downloads_dir = os.path.join(self.home, "Downloads")
        self.file_manager_log_path = os.path.join(root, "file-manager.log")
        self.bus_address = None
        self._bus = None
        self._notifications = None
        self._file_manager = None

    # -- setting up -------------------------------------------------------------------------

    def start(self):
        for folder in (self.home, self.config_home, self.data_home, self.cache_home,
                       self.state_home, self.tmp, os.path.join(self.data_home, "applications"),
                       os.path.join(self.root, "bin")):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self._install_fake_browser()
        self._make_downloads_folder()
        self._start_bus()
        self._start_desktop()
        self._start_file_manager()
        return self

    def _start_desktop(self):
        """What draws and notifies besides the display: here only the recording notification
        server (the display is the run's Xvfb)."""
        self._start_notification_server()

    def _make_downloads_folder(self):
        os.makedirs(self.downloads_dir, exist_ok=True)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def _install_fake_browser(self):
        script = os.path.join(self.root, "bin", "fake-browser")
        with open(script, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n"
                    "# The default browser and mail program of the test session: records what\n"
                    "# it was asked to open.\n"
                    "for a in \"$@\"; do\n"
                    f"  printf '%s\\n' \"$a\" >> '{self.browser_log_path}'\n"
                    "done\n")
            if self.approve_sign_in_with:
                f.write(f"exec /usr/bin/python3 '{APPROVING_BROWSER}'"
                        f" '{self.approve_sign_in_with}' \"$@\"\n")
        os.chmod(script, 0o755)
        schemes = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto")
        with open(os.path.join(self.data_home, "applications", BROWSER_DESKTOP_ID), "w",
                  encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Kestrin test browser\n"
                    f"Exec={script} %u\nNoDisplay=true\nTerminal=false\n"
                    "MimeType=" + "".join(s + ";" for s in schemes) + "\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("[Default Applications]\n")
            f.writelines(f"{s}={BROWSER_DESKTOP_ID}\n" for s in schemes)

    def break_mail_program(self):
        """Makes the default mail program one that cannot be started (its program is missing),
        so that opening a mailto address fails."""
        entry = "kestrin-test-broken-mail.desktop"
        with open(os.path.join(self.data_home, "applications", entry), "w",
                  encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Kestrin test broken mail\n"
                    "Exec=/nonexistent/kestrin-mail %u\nNoDisplay=true\nTerminal=false\n"
                    "MimeType=x-scheme-handler/mailto;\n")
        path = os.path.join(self.config_home, "mimeapps.list")
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f if not line.startswith("x-scheme-handler/mailto=")]
        lines.append(f"x-scheme-handler/mailto={entry}\n")
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)

    def _start_bus(self):
        self._bus, self.bus_address = self._start_dbus_daemon(
            "unix:path=" + os.path.join(self.root, "bus"), "dbus.log")

    def _start_dbus_daemon(self, address, log_name):
        """A bus of the session type (it starts the services installed for the session bus on
        demand) listening at `address`; returns the process and its address."""
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.root, log_name), "ab") as log:
            proc = procs.spawn(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--address={address}", f"--print-address={write_fd}"],
                env=self._base_env(), stdout=log, stderr=log, pass_fds=(write_fd,))
        os.close(write_fd)
        try:
            return proc, read_line_from_fd(read_fd, 30, "dbus-daemon")
        finally:
            os.close(read_fd)

    def _start_notification_server(self):
        with open(os.path.join(self.root, "notification-server.log"), "ab") as log:
            self._notifications = procs.spawn(
                ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                 "notification_daemon", "--logfile", self.notifications_log_path],
                env=self.env(), stdout=log, stderr=log)
        procs.wait_until(lambda: self.name_has_owner(NOTIFICATIONS_NAME), 30,
                         "the notification server on the session bus")

    def _start_file_manager(self):
        with open(os.path.join(self.root, "file-manager.stderr"), "ab") as log:
            self._file_manager = procs.spawn(
                ["/usr/bin/python3", FAKE_FILE_MANAGER, self.file_manager_log_path],
                env=self.env(), stdout=log, stderr=log)
        procs.wait_until(lambda: self.name_has_owner(FILE_MANAGER_NAME), 30,
                         "the file manager on the session bus")

    # -- using ------------------------------------------------------------------------------

    def _base_env(self):
        env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.home,
            "USER": "root",
            "LOGNAME": "root",
            "LANG": "C.UTF-8",
            "TMPDIR": self.tmp,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "GSETTINGS_BACKEND": "memory",
            "DISPLAY": self.display,
        }
        env.update(WEBKIT_TEST_ENV)
        env.update({k: os.environ[k] for k in PASS_THROUGH if k in os.environ})
        return env

    def env(self):
        """The environment of every program of the session."""
        env = self._base_env()
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def app_env(self):
        """The kestrin program's environment (first and second launches): env() and
        program_env."""
        return dict(self.env(), **self.program_env)

    def name_has_owner(self, name):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env(), capture_output=True, text=True, timeout=30)
        return result.returncode == 0 and "boolean true" in result.stdout

    def browser_log(self):
        """Every address the fake default browser (or mail program) was asked to open."""
        try:
            with open(self.browser_log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_browser(self, address, timeout=30):
        return procs.wait_until(lambda: address in self.browser_log(), timeout,
                                lambda: f"the default browser to be asked for {address}"
                                f" (it was asked for {self.browser_log()})")

    def notifications_log(self):
        try:
            with open(self.notifications_log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def downloads(self):
        """The names in the Downloads folder, sorted."""
        return sorted(os.listdir(self.downloads_dir))

    def revealed(self):
        """What the file manager was asked to show: one {"uris": [...], "startup_id": ...} per
        ShowItems call, in order (other methods carry their "method")."""
        try:
            with open(self.file_manager_log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def revealed_uris(self):
        return [uri for call in self.revealed() if "method" not in call for uri in call["uris"]]

    def autostart_entry_path(self, app_id):
        return os.path.join(self.config_home, "autostart", app_id + ".desktop")

    def stop_notification_server(self):
        """Takes the notification server off the bus (notifications then cannot be shown)."""
        procs.stop(self._notifications)

    def start_notification_server(self):
        """Puts a new notification server on the bus (after stop_notification_server)."""
        self._start_notification_server()

    def stop(self):
        procs.stop(self._file_manager)
        procs.stop(self._notifications)
        procs.stop(self._bus)


def log(*parts):
    print("[e2e]", *parts, file=sys.stderr, flush=True)
