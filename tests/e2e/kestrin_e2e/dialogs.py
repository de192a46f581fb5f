"""The program's GTK message dialogs, as a person sees them: top-level windows of its process
found by their title (xwininfo), the window they belong to (WM_TRANSIENT_FOR, xprop), and what
they say and where their buttons are, read from the accessibility tree (AT-SPI; the program must
run with GTK's accessibility bridge on, see ACCESSIBLE_ENV). Buttons are pressed with real
clicks or keys."""

import json
import os
import re
import select
import subprocess
import time

from . import procs

ACCESSIBLE_TEXTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessible_texts.py")

# Added to the program's environment: the harness turns GTK's accessibility bridge off for every
# program of the session; these tests read dialogs through it. (The session bus starts the
# accessibility bus on demand.)
ACCESSIBLE_ENV = {"NO_AT_BRIDGE": "0"}


def forget_accessibility_bus(x11):
    """Removes the accessibility bus's address from the display's root window (AT_SPI_BUS).
    The bus of each test session writes its address there when it starts, and it stays when
    the session ends; GTK's bridge and the reader look there before they ask the session bus,
    so a program of a later session would try the ended bus and go without one."""
    subprocess.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], env=x11.env,
                   capture_output=True, timeout=30, check=True)


def read_accessibility(case):
    """Sets up the test `case` (after its session started) to read the program's widgets: the
    program's accessibility bridge on, the bus of an earlier session forgotten (now and at the
    end), and a reader that stops with the test. Returns the reader."""
    case.session.program_env.update(ACCESSIBLE_ENV)
    forget_accessibility_bus(case.x11)
    case.addCleanup(forget_accessibility_bus, case.x11)
    reader = AccessibleReader(case.session)
    case.addCleanup(reader.stop)
    return reader


class AccessibleReader:
    """The session's reader of the accessibility tree (accessible_texts.py), started on first
    use and kept until stop()."""

    def __init__(self, session):
        self.session = session
        self.proc = None
        self._buffer = b""

    def windows(self, pid, timeout=30):
        """The top-level windows of process `pid`: [{"name", "role", "texts", "buttons"}]."""
        if self.proc is None:
            with open(os.path.join(self.session.root, "a11y.log"), "ab") as log:
                self.proc = procs.spawn(["/usr/bin/python3", "-u", ACCESSIBLE_TEXTS],
                                        env=self.session.env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log)
        self.proc.stdin.write(f"{pid}\n".encode())
        self.proc.stdin.flush()
        lines = []
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self._buffer:
                line, self._buffer = self._buffer.split(b"\n", 1)
                if line == b".":
                    found = [json.loads(entry) for entry in lines]
                    errors = [e["error"] for e in found if "error" in e]
                    if errors:
                        raise AssertionError(f"the accessibility tree could not be read: {errors}")
                    return found
                lines.append(line)
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.proc.poll() is not None:
                raise AssertionError("the accessibility tree reader did not answer")
            ready, _, _ = select.select([self.proc.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("the accessibility tree reader ended")
                self._buffer += chunk

    def stop(self):
        if self.proc is not None:
            procs.stop(self.proc)
            self.proc = None


class Dialog:
    def __init__(self, info, texts, buttons):
        self.info = info          # x11.WindowInfo
        self.texts = texts        # the labels' texts, in order
        self.buttons = buttons    # label -> (x, y) screen centre

    @property
    def window(self):
        return self.info.window

    def __repr__(self):
        return f"<dialog {self.info.name!r} {self.texts} {sorted(self.buttons)}>"


class Dialogs:
    """The dialogs of one running program (`app`, a kestrin_e2e.app.App)."""

    def __init__(self, x11, reader, app):
        self.x11 = x11
        self.reader = reader
        self.app = app

    def windows(self, title):
        """The shown top-level windows titled `title`, other than the main window."""
        main = self.app.window()
        return [i for i in self.x11.visible_windows_of(self.app.pid)
                if i.name == title and i.window != main]

    def shown(self, title):
        """The dialogs titled `title` now, with their texts and buttons: each shown window of
        that title and the alert of the accessibility tree in the same place."""
        windows = self.windows(title)
        if not windows:
            return []
        alerts = [e for e in self.reader.windows(self.app.pid) if e["role"] == "alert"]
        dialogs = []
        for info in windows:
            same = [a for a in alerts if a["box"] == [info.x, info.y, info.width, info.height]]
            if len(same) > 1:
                raise AssertionError(f"dialogs of the same size over each other, the top one"
                                     f" titled {title!r}: {[a['texts'] for a in same]}")
            if same:
                dialogs.append(Dialog(info, same[0]["texts"],
                                      {b["name"]: (b["x"], b["y"]) for b in same[0]["buttons"]}))
        return dialogs

    def wait(self, title, timeout=60):
        """Waits for exactly one dialog titled `title` with its texts readable; returns it."""
        def one():
            found = self.shown(title)
            if len(found) > 1:
                raise AssertionError(f"more than one dialog titled {title!r}: {found}")
            return found[0] if found and found[0].texts else None


        def seen():
            windows = [(i.name, i.x, i.y, i.width, i.height)
                       for i in self.x11.visible_windows_of(self.app.pid)]
            return (f"the dialog {title!r} (the program shows the windows {windows}; its"
                    f" accessibility tree shows {self.reader.windows(self.app.pid)})")
        return procs.wait_until(one, timeout, seen, interval=0.3)

    def wait_gone(self, dialog, timeout=30):
        procs.wait_until(lambda: not any(i.window == dialog.window
                                         for i in self.x11.visible_windows_of(self.app.pid)),
                         timeout, f"{dialog} to close")

    def transient_for(self, dialog):
        """The window the dialog belongs to (WM_TRANSIENT_FOR), or None."""
        result = subprocess.run(["xprop", "-id", str(dialog.window), "WM_TRANSIENT_FOR"],
                                env=self.x11.env, capture_output=True, text=True, timeout=30)
        m = re.search(r"window id # (0x[0-9a-f]+)", result.stdout)
        return int(m.group(1), 16) if m else None

    def click(self, dialog, button):
        """A real click on the dialog's button labelled `button`."""
        if button not in dialog.buttons:
            raise AssertionError(f"{dialog} has no button {button!r}")
        x, y = dialog.buttons[button]
        self.x11.click(x, y)

    def key(self, dialog, *keys):
        """Key presses into the dialog (focused first)."""
        self.x11.focus(dialog.window)
        self.x11.key(*keys)
