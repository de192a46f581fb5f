"""GNOME Shell 43 as the test desktop (tests/e2e/run --desktop gnome): the shell runs headless
as the Wayland display server and the notification server of one test's session, and the tests
read its state and drive it through its own D-Bus interface.

- `gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800` serves wayland-0 in the
  session's XDG_RUNTIME_DIR; programs run with WAYLAND_DISPLAY and GDK_BACKEND=wayland and no
  DISPLAY. The runner has put a tmpfs over /run/systemd, so that the shell does not pick the
  systemd login manager (which has no seat for it here).
- The session bus starts the services the shell needs on demand (dconf, the shell's
  notification service org.gnome.Shell.Notifications, which owns
  org.freedesktop.Notifications, the accessibility bus). A second private bus of the session
  type stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS): the shell asks it for UPower,
  logind and the accounts service and gets "no such name" at once. GSettings is dconf, shared by
  the shell, the program and the test (`gsettings`).
- A test-only extension in the session's data folder switches the shell's unsafe mode on, which
  opens org.gnome.Shell.Eval (JavaScript inside the shell: windows, the focus, the message tray)
  and org.gnome.Shell.Screenshot to the tests. Input is made by a virtual pointer and keyboard
  created inside the shell (Clutter's virtual input devices, which mutter's remote desktop uses
  too), so clicks and keys are real input events with real timestamps. They are made as soon as
  the shell has started: without a keyboard on the seat, no Wayland client is ever given the
  keyboard focus.

Running as root in unsafe mode, the shell puts three "System Information" notices in its tray
at start; they are removed once the start is over, so that a test's first banner is its own.
With no input the session counts as idle, and a banner then stays on the screen until the next
input (the screenshots rely on it)."""

import json
import os
import shutil
import subprocess
import tempfile

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from . import desktop, procs, x11  # noqa: E402

SCREEN = (1280, 800)
SHELL_NAME = "org.gnome.Shell"
EXTENSION_UUID = "kestrin-test-unsafe-mode@kestrin.test"
START_TIMEOUT = 60

_EXTENSION_JS = """// Test sessions only: unsafe mode lets the tests call org.gnome.Shell.Eval and
// org.gnome.Shell.Screenshot.
function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() { global.context.unsafe_mode = false; }
"""

# The shell's settings of a test session: the test extension on, no animations (a banner is
# where it will stay at once), no screen blanking while a test waits.
_SETTINGS = (
    ("org.gnome.shell", "enabled-extensions", f"['{EXTENSION_UUID}']"),
    ("org.gnome.desktop.interface", "enable-animations", "false"),
    ("org.gnome.desktop.session", "idle-delay", "uint32 0"),
)

# A virtual pointer and keyboard inside the shell, made once. A headless shell has no input
# device of its own, and without a keyboard on the seat no Wayland client is ever given the
# keyboard focus (GTK windows never become active), so they are made as soon as the shell has
# started.
_INPUT_DEVICES_JS = """(() => {
  const Clutter = imports.gi.Clutter;
  const seat = Clutter.get_default_backend().get_default_seat();
  if (!global._kestrinTestPointer)
    global._kestrinTestPointer =
        seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
  if (!global._kestrinTestKeyboard)
    global._kestrinTestKeyboard =
        seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
  return true;
})()"""

# Every window the shell manages, bottom of the stack first.
_WINDOWS_JS = """(() => {
  const tracker = imports.gi.Shell.WindowTracker.get_default();
  const all = global.get_window_actors().map(a => a.meta_window);
  return global.display.sort_windows_by_stacking(all).map((w, i) => {
    const r = w.get_frame_rect();
    const app = tracker.get_window_app(w);
    const parent = w.get_transient_for();
    return {id: w.get_id(), title: w.get_title(), pid: w.get_pid(), wm_class: w.get_wm_class(),
            gtk_app_id: w.get_gtk_application_id(), app: app ? app.get_id() : null,
            focus: w.has_focus(), attention: w.demands_attention, urgent: w.urgent,
            minimized: w.minimized, maximized: w.get_maximized() === 3,
            fullscreen: w.is_fullscreen(), x: r.x, y: r.y, width: r.width, height: r.height,
            stack: i, type: w.get_window_type(), transient_for: parent ? parent.get_id() : null};
  });
})()"""

# The message tray: every source (the name and icon it shows its notifications under) with its
# notifications, and the banner on the screen.
_TRAY_JS = """(() => {
  const name = icon => icon ? icon.to_string() : null;
  const sources = Main.messageTray.getSources().map(s => {
    const app = s.app || s._app || null;
    return {title: s.title, app: app ? app.get_id() : null,
            app_icon: app ? name(app.get_icon()) : null,
            notifications: s.notifications.map(n => ({
              title: n.title, body: n.bannerBodyText, icon: name(n.gicon),
              acknowledged: n.acknowledged}))};
  });
  const shown = Main.messageTray._notification;
  const banner = Main.messageTray._banner;
  let box = null;
  if (shown && banner) {
    const [x, y] = banner.get_transformed_position();
    const [width, height] = banner.get_transformed_size();
    box = [x, y, width, height];
  }
  return {sources, banner: shown ? {title: shown.title, box} : null};
})()"""


class ShellError(Exception):
    """The shell refused or failed a request."""


class Window:
    """One window as the shell sees it (see _WINDOWS_JS for the fields)."""

    def __init__(self, fields):
        self.__dict__.update(fields)

    @property
    def box(self):
        return x11.Box(self.x, self.y, self.width, self.height)

    def __repr__(self):
        flags = [f for f in ("focus", "attention", "minimized", "maximized", "fullscreen")
                 if getattr(self, f)]
        return (f"<window {self.id} {self.title!r} pid {self.pid} {self.width}x{self.height}"
                f"+{self.x}+{self.y} stack {self.stack} {' '.join(flags)}>")


class Shell:
    """GNOME Shell in one test session."""

    def __init__(self, session):
        self.session = session
        self.proc = None
        self.log_path = os.path.join(session.root, "gnome-shell.log")
        self._bus = None

    # -- starting and stopping --------------------------------------------------------------

    def start(self):
        with open(self.log_path, "ab") as log:
            self.proc = procs.spawn(
                ["gnome-shell", "--headless", "--wayland", "--no-x11",
                 "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}"],
                env=self.session.env(), cwd=self.session.home, stdout=log, stderr=log)

        def on_bus():
            if self.proc.poll() is not None:
                raise AssertionError(f"gnome-shell ended with status {self.proc.returncode}:"
                                     f"\n{self.log()[-3000:]}")
            return self.session.name_has_owner(SHELL_NAME)
        procs.wait_until(on_bus, START_TIMEOUT, "GNOME Shell on the session bus")
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        # Eval answers once the extension has switched unsafe mode on; the overview shown at
        # start is hidden only after the start is over, or it comes back.
        procs.wait_until(self._started, START_TIMEOUT,
                         lambda: f"GNOME Shell's start to end (its log:\n{self.log()[-3000:]})",
                         interval=0.2)
        self.eval(_INPUT_DEVICES_JS)
        self.eval("Main.overview.hide()")
        procs.wait_until(lambda: self.eval("Main.overview.visible") is False, 30,
                         "the overview to hide")
        self.clear_tray()
        return self

    def _started(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"gnome-shell ended with status {self.proc.returncode}:"
                                 f"\n{self.log()[-3000:]}")
        try:
            return self.eval("Main.layoutManager._startingUp") is False
        except (ShellError, GLib.Error):
            return False

    def stop(self):
        if self._bus is not None:
            try:
                self._bus.close_sync(None)
            except GLib.Error:
                pass
            self._bus = None
        procs.stop(self.proc)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # -- talking to it ----------------------------------------------------------------------

    def _call(self, name, path, interface, method, parameters, reply_type, timeout_ms=30000):
        return self._bus.call_sync(name, path, interface, method, parameters,
                                   GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE,
                                   timeout_ms, None).unpack()

    def eval(self, script):
        """Runs JavaScript inside the shell; returns the value of its last expression (through
        JSON), None for undefined."""
        ok, result = self._call(SHELL_NAME, "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                GLib.Variant("(s)", (script,)), "(bs)")
        if not ok:
            raise ShellError(f"{result} (in: {script[:300]})")
        return json.loads(result) if result else None

    # -- windows and the focus --------------------------------------------------------------

    def windows(self):
        """Every window the shell shows, bottom of the stack first. (A GTK window that is
        hidden is unmapped, and the shell no longer manages it.)"""
        return [Window(w) for w in self.eval(_WINDOWS_JS)]

    def windows_of(self, pid):
        return [w for w in self.windows() if w.pid == pid]

    def main_window_of(self, pid, min_width=700, min_height=500):
        """The largest normal window of `pid` of at least the given size, or None."""
        found = [w for w in self.windows_of(pid)
                 if w.type == 0 and w.width >= min_width and w.height >= min_height]
        return max(found, key=lambda w: w.width * w.height, default=None)

    def focus_window(self):
        return next((w for w in self.windows() if w.focus), None)

    def top_window(self):
        """The top of the stack among normal windows."""
        normal = [w for w in self.windows() if w.type == 0]
        return normal[-1] if normal else None

    def _with_window(self, window_id, action):
        return self.eval(f"""(() => {{
          const w = global.get_window_actors().map(a => a.meta_window)
                      .find(w => w.get_id() === {int(window_id)});
          if (!w) return false;
          const time = global.display.get_current_time_roundtrip();
          {action};
          return true;
        }})()""")

    def close_request(self, window_id):
        """What the title bar's close button asks: the window's close request."""
        return self._with_window(window_id, "w.delete(time)")

    def activate(self, window_id):
        """Raises and focuses a window, as a click on it in the overview does."""
        return self._with_window(window_id, "w.activate(time)")

    def move_resize(self, window_id, x, y, width, height):
        return self._with_window(
            window_id, f"w.move_resize_frame(true, {int(x)}, {int(y)}, {int(width)},"
                       f" {int(height)})")

    def maximize(self, window_id):
        return self._with_window(window_id, "w.maximize(imports.gi.Meta.MaximizeFlags.BOTH)")

    def unmaximize(self, window_id):
        return self._with_window(window_id, "w.unmaximize(imports.gi.Meta.MaximizeFlags.BOTH)")

    def fullscreen(self, window_id, on=True):
        return self._with_window(window_id, "w.make_fullscreen()" if on
                                 else "w.unmake_fullscreen()")

    def launch_token(self, desktop_id=None):
        """An activation token as the desktop makes one when it launches a program (a click in
        the dash, a link opened by another program): for the installed desktop entry
        `desktop_id`, or for a plain command line."""
        info = (f"imports.gi.Gio.DesktopAppInfo.new({json.dumps(desktop_id)})"
                if desktop_id else "null")
        return self.eval(f"""(() => {{
          const Gio = imports.gi.Gio;
          const info = {info} ||
              Gio.AppInfo.create_from_commandline('kestrin', 'Kestrin', Gio.AppInfoCreateFlags.NONE);
          const time = global.display.get_current_time_roundtrip();
          return global.create_app_launch_context(time, -1).get_startup_notify_id(info, []);
        }})()""")

    # -- the message tray -------------------------------------------------------------------

    def tray(self):
        """{"sources": [{"title", "app", "app_icon", "notifications": [{"title", "body",
        "icon", "acknowledged"}]}], "banner": {"title", "box"} or None}."""
        return self.eval(_TRAY_JS)

    def sources(self):
        return self.tray()["sources"]

    def notifications(self):
        """(source, notification) for every notification in the tray."""
        return [(s, n) for s in self.sources() for n in s["notifications"]]

    def clear_tray(self):
        self.eval("Main.messageTray.getSources().forEach(s => s.destroy())")

    def activate_notification(self, title):
        """What a click on the notification titled `title` does (its banner, or its entry in
        the tray): its activation. False when no such notification is in the tray."""
        return self.eval(f"""(() => {{
          for (const s of Main.messageTray.getSources())
            for (const n of s.notifications)
              if (n.title === {json.dumps(title)}) {{ n.activate(); return true; }}
          return false;
        }})()""")

    # -- input ------------------------------------------------------------------------------

    def click(self, x, y, button=1):
        """A real click at screen coordinates (a virtual pointer device of the shell)."""
        self.eval(f"""(() => {{
          const Clutter = imports.gi.Clutter;
          const p = global._kestrinTestPointer;
          const t = global.display.get_current_time_roundtrip() * 1000;
          p.notify_absolute_motion(t, {float(x)}, {float(y)});
          p.notify_button(t + 50000, {int(button)}, Clutter.ButtonState.PRESSED);
          p.notify_button(t + 100000, {int(button)}, Clutter.ButtonState.RELEASED);
        }})()""")

    def key(self, *combos):
        """Key presses into the focused window, as xdotool names them ("ctrl+v", "Return",
        "End"): each combination's keys pressed in order, then released in reverse."""
        modifiers = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}
        names = [[modifiers.get(k, k) for k in combo.split("+")] for combo in combos]
        self.eval(f"""(() => {{
          const Clutter = imports.gi.Clutter;
          const k = global._kestrinTestKeyboard;
          let t = global.display.get_current_time_roundtrip() * 1000;
          for (const combo of {json.dumps(names)}) {{
            const keys = combo.map(name => {{
              const value = Clutter['KEY_' + name];
              if (value === undefined) throw new Error('no key ' + name);
              return value;
            }});
            for (const key of keys) k.notify_keyval(t += 20000, key, Clutter.KeyState.PRESSED);
            for (const key of keys.reverse())
              k.notify_keyval(t += 20000, key, Clutter.KeyState.RELEASED);
          }}
        }})()""")

    def type_text(self, text):
        """Types `text` into the focused window, character by character."""
        self.eval(f"""(() => {{
          const Clutter = imports.gi.Clutter;
          const k = global._kestrinTestKeyboard;
          let t = global.display.get_current_time_roundtrip() * 1000;
          for (const c of {json.dumps(text)}) {{
            const key = Clutter.unicode_to_keysym(c.codePointAt(0));
            k.notify_keyval(t += 20000, key, Clutter.KeyState.PRESSED);
            k.notify_keyval(t += 20000, key, Clutter.KeyState.RELEASED);
          }}
        }})()""")

    # -- the screen -------------------------------------------------------------------------

    def screenshot(self, path):
        """The whole screen as a PNG file, as a person would see it."""
        ok, used = self._call(SHELL_NAME + ".Screenshot", "/org/gnome/Shell/Screenshot",
                              "org.gnome.Shell.Screenshot", "Screenshot",
                              GLib.Variant("(bbs)", (False, False, os.path.abspath(path))),
                              "(bs)", timeout_ms=60000)
        if not ok:
            raise ShellError(f"the screenshot to {path} failed")
        return used

    def capture(self, x, y, width, height):
        """A region of the screen as an x11.Image (screen coordinates), for the same colour
        searches as under Xvfb."""
        x, y = max(int(x), 0), max(int(y), 0)
        width, height = min(int(width), SCREEN[0] - x), min(int(height), SCREEN[1] - y)
        with tempfile.NamedTemporaryFile(suffix=".png", dir=self.session.tmp) as f:
            ok, _ = self._call(SHELL_NAME + ".Screenshot", "/org/gnome/Shell/Screenshot",
                               "org.gnome.Shell.Screenshot", "ScreenshotArea",
                               GLib.Variant("(iiiibs)", (x, y, width, height, False, f.name)),
                               "(bs)", timeout_ms=60000)
            if not ok:
                raise ShellError("the screenshot of a region failed")
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(f.name)
        return _image(pixbuf, x, y)

    def capture_window(self, window):
        return self.capture(window.x, window.y, window.width, window.height)


def _image(pixbuf, x, y):
    """The pixbuf's pixels as packed RGB rows."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    rows = bytearray()
    for row in range(height):
        line = data[row * stride:row * stride + width * channels]
        if channels == 3:
            rows += line
        else:
            for i in range(0, len(line), channels):
                rows += line[i:i + 3]
    return x11.Image(x, y, width, height, bytes(rows))


class GnomeSession(desktop.Session):
    """A test session whose display and notification server is GNOME Shell (see the module's
    description). The recording file manager and the fake default browser are as in the Xvfb
    session; the notification server is the shell's own."""

    def __init__(self, root, approve_sign_in_with=None, runtime_parent=None):
        super().__init__(root, None, approve_sign_in_with=approve_sign_in_with)
        # The Wayland socket's path must fit a socket's name (108 bytes): the runtime folder is
        # a short one of its own, in `runtime_parent` (the run's folder, removed with it).
        self.runtime_dir = tempfile.mkdtemp(prefix="rt-", dir=runtime_parent)
        self.system_bus_address = None
        self._system_bus = None
        self.shell = Shell(self)

    def _start_bus(self):
        # The stand-in system bus first: the session bus passes its address on to the services
        # it starts. An abstract socket, which lives in the run's network namespace (a path
        # under the test's folder would be longer than a socket's name may be).
        self._system_bus, self.system_bus_address = self._start_dbus_daemon(
            f"unix:abstract=kestrin-e2e-system-{os.getpid()}-{id(self):x}", "system-bus.log")
        super()._start_bus()

    def _start_desktop(self):
        folder = os.path.join(self.data_home, "gnome-shell", "extensions", EXTENSION_UUID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
            json.dump({"uuid": EXTENSION_UUID, "name": "Kestrin tests: unsafe mode",
                       "description": "Opens the shell's Eval and Screenshot to the tests.",
                       "shell-version": ["43"]}, f)
        with open(os.path.join(folder, "extension.js"), "w", encoding="utf-8") as f:
            f.write(_EXTENSION_JS)
        for schema, key, value in _SETTINGS:
            self.gsettings("set", schema, key, value)
        self.shell.start()

    def _base_env(self):
        env = super()._base_env()
        for name in ("DISPLAY", "GSETTINGS_BACKEND"):
            env.pop(name, None)
        env.update({
            "GDK_BACKEND": "wayland",
            "WAYLAND_DISPLAY": "wayland-0",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_DESKTOP": "gnome",
        })
        if self.system_bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        return env

    def gsettings(self, *args):
        """Runs gsettings in the session (dconf, as the shell and the program read it);
        returns its output."""
        result = subprocess.run(["gsettings", *args], env=self.env(), capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"gsettings {args} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def stop_notification_server(self):
        raise AssertionError("GNOME Shell is the notification server of this session")

    def stop(self):
        self.shell.stop()
        super().stop()
        procs.stop(self._system_bus)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def icon_file(name, data_dirs):
    """The file of the themed icon `name` in the hicolor theme of `data_dirs`, or None."""
    for data in data_dirs:
        theme = os.path.join(data, "icons", "hicolor")
        if not os.path.isdir(theme):
            continue
        for size in sorted(os.listdir(theme)):
            for ext in ("png", "svg"):
                path = os.path.join(theme, size, "apps", f"{name}.{ext}")
                if os.path.exists(path):
                    return path
    return None


def tools_missing():
    return [t for t in ("gnome-shell", "gjs", "gsettings") if shutil.which(t) is None]
