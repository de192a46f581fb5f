"""The notification side of a test session's bus, as the tests see it: what the recording
notification server (python3-dbusmock's notification_daemon template) was asked to show, a
person's click on one of its notifications, and the launcher-entry signals the dock got (the
badge), recorded by launcher_listener.py."""

import json
import os

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from . import procs  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"
LISTENER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launcher_listener.py")
LISTENER_NAME = "test.kestrin.LauncherListener"
NOTIFY_FIELDS = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
                 "expire_timeout")


class Notice:
    """One Notify call: its arguments, and the id the server answered with."""

    def __init__(self, server_id, args):
        self.server_id = server_id
        for name, value in zip(NOTIFY_FIELDS, args):
            setattr(self, name, value)

    def __repr__(self):
        return f"<notification {self.server_id} {self.summary!r}>"


class NotificationBus:
    """A connection of the test to the session bus."""

    def __init__(self, session):
        self.session = session
        self._bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def close(self):
        self._bus.close_sync(None)

    def _mock(self, method, parameters, reply_type):
        return self._bus.call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, MOCK_INTERFACE, method,
                                   parameters, GLib.VariantType(reply_type),
                                   Gio.DBusCallFlags.NONE, 30000, None).unpack()

    def calls(self, method):
        """The arguments of every call of `method` the running server got, in order."""
        (calls,) = self._mock("GetMethodCalls", GLib.Variant("(s)", (method,)), "(a(tav))")
        return [args for _, args in calls]

    def notices(self):
        """Every notification the running server was asked to show, in order. The server
        numbers them 1, 2, 3 ... as they come (the program never replaces one)."""
        return [Notice(i + 1, args) for i, args in enumerate(self.calls("Notify"))]

    def wait_for_notices(self, predicate, timeout, what):
        """Waits until `predicate(notices)` holds; returns the notices then."""
        def check():
            found = self.notices()
            return found if predicate(found) else None
        return procs.wait_until(check, timeout,
                                lambda: f"{what} (the server was asked for {self.notices()})",
                                interval=0.2)

    def click(self, server_id, activation_token=None):
        """A person clicks notification `server_id`: the server reports its default action.
        With `activation_token`, the server first sends it for the click (ActivationToken), as
        servers of version 1.2 of the notification protocol do, so that the program's window may
        take the focus."""
        if activation_token is not None:
            self._emit("ActivationToken", "us", [GLib.Variant("u", server_id),
                                                 GLib.Variant("s", activation_token)])
        self._emit("ActionInvoked", "us", [GLib.Variant("u", server_id),
                                           GLib.Variant("s", "default")])

    def closed(self, server_id, reason=2):
        """The server closes notification `server_id` (2: the person dismissed it)."""
        self._emit("NotificationClosed", "uu", [GLib.Variant("u", server_id),
                                                GLib.Variant("u", reason)])

    def _emit(self, signal, signature, args):
        self._mock("EmitSignal", GLib.Variant("(sssav)", (NOTIFICATIONS, signal, signature, args)),
                   "()")


class LauncherListener:
    """The dock: every launcher-entry signal of the session, in order."""

    def __init__(self, session):
        self.session = session
        self.log_path = os.path.join(session.root, "launcher.log")
        self.proc = None

    def start(self):
        with open(os.path.join(self.session.root, "launcher.stderr"), "ab") as err:
            self.proc = procs.spawn(["/usr/bin/python3", LISTENER, self.log_path],
                                    env=self.session.env(), stdout=err, stderr=err)
        procs.wait_until(lambda: self.session.name_has_owner(LISTENER_NAME), 30,
                         "the launcher listener on the session bus")
        return self

    def stop(self):
        procs.stop(self.proc)

    def signals(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    @staticmethod
    def badge(signal):
        """(count, count-visible) of a signal."""
        properties = signal.get("properties", {})
        return (properties.get("count", {}).get("value"),
                properties.get("count-visible", {}).get("value"))

    def wait_for_badge(self, count, visible, since=0, timeout=45):
        """Waits for a signal after the first `since` that sets the badge to (count,
        visible); returns it with its index."""
        def check():
            for i, signal in enumerate(self.signals()[since:], start=since):
                if self.badge(signal) == (count, visible):
                    return i, signal
            return None
        return procs.wait_until(check, timeout, lambda: f"the badge ({count}, {visible}) after"
                                f" signal {since} (the dock got"
                                f" {[self.badge(s) for s in self.signals()]})", interval=0.1)
