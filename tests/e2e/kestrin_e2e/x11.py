"""Real input and screen capture under Xvfb: xdotool, xwininfo, xprop, ImageMagick's import,
a close request sent the way a window manager's close button sends it, and the CLIPBOARD
selection as another program holds and reads it (clipboard_owner.py)."""

import ctypes
import os
import re
import subprocess
import time

from . import procs

CLIPBOARD_OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")


class X11:
    """Talks to one X display."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)

    def _run(self, args, timeout=30, check=True, binary=False):
        result = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout,
                                text=not binary)
        if check and result.returncode != 0:
            err = result.stderr if not binary else result.stderr.decode(errors="replace")
            raise RuntimeError(f"{args[0]} failed ({result.returncode}): {err.strip()}")
        return result

    # -- windows ----------------------------------------------------------------------------

    def windows_of(self, pid):
        """Top-level windows whose _NET_WM_PID is `pid` (mapped or not)."""
        result = self._run(["xdotool", "search", "--pid", str(pid)], check=False)
        return [int(w) for w in result.stdout.split()]

    def info(self, window):
        """Geometry and map state of a window, or None when it is gone."""
        result = self._run(["xwininfo", "-id", str(window)], check=False)
        if result.returncode != 0:
            return None
        text = result.stdout

        def number(label):
            m = re.search(label + r":\s+(-?\d+)", text)
            return int(m.group(1)) if m else 0

        state = re.search(r"Map State:\s+(\w+)", text)
        name = re.search(r'xwininfo: Window id: \S+ (?:"(.*)")?', text)
        return WindowInfo(window, number("Absolute upper-left X"),
                          number("Absolute upper-left Y"), number("Width"), number("Height"),
                          state.group(1) if state else "", (name.group(1) or "") if name else "")

    def main_window_of(self, pid, min_width=700, min_height=500):
        """The largest top-level window of `pid` that has at least the given size, or None."""
        best = None
        for window in self.windows_of(pid):
            info = self.info(window)
            if info and info.width >= min_width and info.height >= min_height:
                if best is None or info.width * info.height > best.width * best.height:
                    best = info
        return best

    def visible_windows_of(self, pid):
        infos = [self.info(w) for w in self.windows_of(pid)]
        return [i for i in infos if i and i.viewable]

    def spy_property(self, window, name, log_path):
        """Records every value the window's text property `name` takes from now on (xprop
        -spy), also values that are there only for a moment; returns a PropertySpy."""
        with open(log_path, "wb") as log:
            proc = procs.spawn(["xprop", "-spy", "-id", str(window), name], env=self.env,
                               stdout=log, stderr=subprocess.DEVNULL)
        return PropertySpy(proc, log_path)

    def transient_for(self, window):
        """The window that `window` is transient for (WM_TRANSIENT_FOR), or None."""
        result = self._run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], check=False)
        m = re.search(r"window id # (0x[0-9a-fA-F]+)", result.stdout)
        return int(m.group(1), 16) if m else None

    # -- the clipboard ----------------------------------------------------------------------

    def own_clipboard(self, text):
        """Another program (a GTK program, as an editor is) takes the CLIPBOARD selection with
        `text` and serves it until it is stopped. Returns once the selection gives `text`;
        returns the program's process."""
        proc = procs.spawn(["/usr/bin/python3", CLIPBOARD_OWNER, "own", text], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.wait_until(lambda: self.clipboard() == text, 30,
                         lambda: f"another program to hold the clipboard (it gives"
                         f" {self.clipboard()!r})")
        return proc

    def clipboard(self):
        """The CLIPBOARD selection's text as another program reads it, or None when no one
        offers text."""
        result = self._run(["/usr/bin/python3", CLIPBOARD_OWNER, "read"], check=False)
        return result.stdout if result.returncode == 0 else None

    # -- input ------------------------------------------------------------------------------

    def focus(self, window):
        self._run(["xdotool", "windowfocus", str(window)], check=False)
        self._run(["xdotool", "windowraise", str(window)], check=False)
        time.sleep(0.2)

    def key(self, *keys, delay_ms=60):
        """Presses key combinations (xdotool names: ctrl+equal, ctrl+minus, F10, Down...)."""
        self._run(["xdotool", "key", "--clearmodifiers", "--delay", str(delay_ms), *keys])
        time.sleep(0.2)

    def click(self, x, y, button=1):
        """A real click at screen coordinates."""
        self._run(["xdotool", "mousemove", str(int(x)), str(int(y)), "sleep", "0.15",
                   "click", str(button)])
        time.sleep(0.2)

    def resize(self, window, width, height):
        self._run(["xdotool", "windowsize", str(window), str(width), str(height)])

    def move(self, window, x, y):
        self._run(["xdotool", "windowmove", str(window), str(x), str(y)])

    def move_pointer(self, x, y):
        self._run(["xdotool", "mousemove", str(int(x)), str(int(y))])

    def send_close_request(self, window):
        """Sends WM_DELETE_WINDOW to `window`, as a window manager does for its close button.
        (xdotool's windowclose would destroy the window instead.)"""
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = xlib.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.display}")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.send_event = 1
            event.xclient.display = dpy
            event.xclient.window = window
            event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            if not xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
                raise RuntimeError("XSendEvent failed")
            xlib.XFlush(dpy)
        finally:
            xlib.XCloseDisplay(dpy)

    # -- the screen -------------------------------------------------------------------------

    def screenshot(self, path):
        """The whole screen as a PNG file, as a person would see it."""
        self._run(["import", "-window", "root", path], timeout=60)

    def capture(self, x, y, width, height):
        """A region of the screen as an Image (screen coordinates)."""
        result = self._run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                            "+repage", "-depth", "8", "rgb:-"], timeout=60, binary=True)
        data = result.stdout
        if len(data) != width * height * 3:
            raise RuntimeError(f"capture gave {len(data)} bytes for {width}x{height}")
        return Image(x, y, width, height, data)

    def capture_window(self, info):
        return self.capture(max(info.x, 0), max(info.y, 0), info.width, info.height)


class PropertySpy:
    """The values a window's text property took, as xprop -spy reported them."""

    def __init__(self, proc, log_path):
        self.proc = proc
        self.log_path = log_path

    def values(self):
        """Each value in order; None where the property was removed (or not there at first)."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        found = []
        for line in lines:
            m = re.match(r'^\S+\((?:UTF8_)?STRING\) = "(.*)"$', line.strip())
            found.append(m.group(1) if m else None)
        return found

    def stop(self):
        procs.stop(self.proc)


class WindowInfo:
    def __init__(self, window, x, y, width, height, map_state, name):
        self.window, self.x, self.y = window, x, y
        self.width, self.height = width, height
        self.map_state, self.name = map_state, name

    @property
    def viewable(self):
        return self.map_state == "IsViewable"

    def __repr__(self):
        return (f"<window {self.window:#x} {self.width}x{self.height}+{self.x}+{self.y}"
                f" {self.map_state} {self.name!r}>")


class Box:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    @property
    def center(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return f"<box {self.width}x{self.height}+{self.x}+{self.y}>"


class Image:
    """Raw RGB pixels of a screen region; boxes it returns are in screen coordinates."""

    def __init__(self, x, y, width, height, data):
        self.x, self.y, self.width, self.height, self.data = x, y, width, height, data

    def row(self, y):
        stride = self.width * 3
        return self.data[y * stride:(y + 1) * stride]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    @staticmethod
    def _find_aligned(line, pattern, reverse=False):
        i = line.rfind(pattern) if reverse else line.find(pattern)
        while i != -1 and i % 3:
            i = line.rfind(pattern, 0, i + 2) if reverse else line.find(pattern, i + 1)
        return -1 if i == -1 else i // 3

    def _count_aligned(self, line, pattern, first, last):
        count, i = 0, first * 3
        while 0 <= i <= last * 3:
            if i % 3 == 0:
                count += 1
                i = line.find(pattern, i + 3)
            else:
                i = line.find(pattern, i + 1)
        return count

    def find_colour(self, rgb, min_pixels=40, min_row=4):
        """Bounding box of the largest solid area of exactly colour `rgb`: the largest group of
        neighbouring rows that each hold at least `min_row` pixels of it (so that a few pixels
        of the same colour elsewhere, in a gradient or an image, do not count). None when that
        area has fewer than `min_pixels` pixels."""
        pattern = bytes(rgb)
        rows = []  # (y, first, last, count)
        for y in range(self.height):
            line = self.row(y)
            first = self._find_aligned(line, pattern)
            if first == -1:
                continue
            last = self._find_aligned(line, pattern, reverse=True)
            count = self._count_aligned(line, pattern, first, last)
            if count >= min_row:
                rows.append((y, first, last, count))
        groups = []
        for row in rows:
            if groups and row[0] - groups[-1][-1][0] <= 2:
                groups[-1].append(row)
            else:
                groups.append([row])
        if not groups:
            return None
        best = max(groups, key=lambda g: sum(r[3] for r in g))
        if sum(r[3] for r in best) < min_pixels:
            return None
        left = min(r[1] for r in best)
        right = max(r[2] for r in best)
        top, bottom = best[0][0], best[-1][0]
        return Box(self.x + left, self.y + top, right - left + 1, bottom - top + 1)

    def dark_rows(self, threshold=110):
        """Rows holding at least one pixel with a channel below `threshold` (text)."""
        return [y for y in range(self.height) if min(self.row(y)) < threshold]

    def dark_columns(self, threshold=110):
        columns = []
        for x in range(self.width):
            if any(min(self.data[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3])
                   < threshold for y in range(self.height)):
                columns.append(x)
        return columns

    @staticmethod
    def bands(indices, min_gap):
        """Groups sorted indices into runs separated by gaps of at least `min_gap`."""
        runs = []
        for i in indices:
            if runs and i - runs[-1][1] < min_gap:
                runs[-1][1] = i
            else:
                runs.append([i, i])
        return [(a, b) for a, b in runs]
