"""Checks of the harness itself (tests/e2e/run --check-harness): name resolution and TLS in the
namespace, the fake service going down, up and silent, the network whose proxy is mandatory and
GIO's reading of the desktop's proxy settings, the session bus, the notification server, the
fake default browser, another program's clipboard, and WebKitGTK, input, screen capture and the
menu helpers on a bare WebKit window. No kestrin program is needed; when these
fail, the program's tests cannot be trusted either."""

import http.client
import os
import socket
import ssl
import subprocess
import sys

from . import menus, pages, procs
from .case import E2ETestCase
from .proxy import TunnelProxy, desktop_settings, proxy_only_network

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe_browser.py")


# What GIO's default proxy resolver answers for an address, in a program of the session.
GIO_LOOKUP = """
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
print(" ".join(Gio.ProxyResolver.get_default().lookup(sys.argv[1], None)))
"""


def https_get(host, path="/", timeout=10, proxy=None):
    context = ssl.create_default_context(cafile="/etc/ssl/certs/ca-certificates.crt")
    if proxy is None:
        conn = http.client.HTTPSConnection(host, 443, timeout=timeout, context=context)
    else:
        conn = http.client.HTTPSConnection("127.0.0.1", proxy.port, timeout=timeout,
                                           context=context)
        conn.set_tunnel(host, 443)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        response.read()
        return response.status
    finally:
        conn.close()


class HarnessCheck(E2ETestCase):

    def test_network_tls_and_service(self):
        for name in ("app.kestrin.test", "api.kestrin.test", "kestrin.test", "elsewhere.test"):
            self.assertEqual(socket.gethostbyname(name), "127.0.0.1", name)
        self.assertEqual(https_get("app.kestrin.test"), 200)
        self.assertEqual(https_get("kestrin.test", "/privacy/"), 404)
        # Python's client sends no User-Agent, as the shell's own check.
        request = self.service.requests(self.mark)[0]
        self.assertTrue(request.is_reachability_check, request)
        self.service.down()
        with self.assertRaises(ConnectionRefusedError):
            https_get("app.kestrin.test")
        self.service.up()
        self.assertEqual(https_get("app.kestrin.test"), 200)
        # Silent: the connection is taken and held without a word, until the silence ends.
        self.service.set_silent(True)
        held = self.service.held_mark()
        with self.assertRaises(TimeoutError):
            https_get("app.kestrin.test", timeout=2)
        self.service.wait_for_held_connection(10, held)
        self.service.set_silent(False)
        self.assertEqual(https_get("app.kestrin.test"), 200)
        if os.path.exists("/usr/bin/curl"):
            out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                  "https://app.kestrin.test/"], capture_output=True, text=True,
                                 timeout=30)
            self.assertEqual(out.stdout, "200", out.stderr)

    def test_mandatory_proxy_and_the_desktops_settings(self):
        proxy = TunnelProxy().start()
        self.addCleanup(proxy.stop)
        with proxy_only_network():
            # A direct connection cannot go; the proxy's does, and is traced to its tunnel.
            with self.assertRaises(OSError):
                https_get("app.kestrin.test", timeout=5)
            self.assertEqual(https_get("app.kestrin.test", proxy=proxy), 200)
            [request] = self.service.requests(self.mark)
            self.assertEqual(proxy.carried(request).target, "app.kestrin.test:443")
        self.assertEqual(socket.gethostbyname("app.kestrin.test"), "127.0.0.1")

        # GIO's default resolver in a program of the session reads what the test writes.
        def lookup(url):
            result = subprocess.run(["/usr/bin/python3", "-c", GIO_LOOKUP, url],
                                    env=self.session.app_env(), capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout.split()
        app = "https://app.kestrin.test:443"
        desktop_settings(self.session, "manual", https=("127.0.0.1", proxy.port))
        self.assertEqual(lookup(app), [proxy.url])
        desktop_settings(self.session, "auto", pac_url=proxy.pac_url)
        self.assertEqual(lookup(app), [proxy.url, "direct://"])
        self.assertEqual(lookup("https://elsewhere.test:443"), ["direct://"])
        desktop_settings(self.session, "none")
        self.session.program_env["https_proxy"] = proxy.url
        self.assertEqual(lookup(app), ["direct://"])
        del self.session.program_env["XDG_CURRENT_DESKTOP"]
        self.assertEqual(lookup(app), [proxy.url])

    def test_session_bus_notifications_and_browser(self):
        self.assertTrue(self.session.name_has_owner("org.freedesktop.Notifications"))
        env = self.session.env()
        for address in ("https://elsewhere.test/opened", "mailto:help@kestrin.test"):
            subprocess.run(["gio", "open", address], env=env, check=True, timeout=30)
            self.session.wait_for_browser(address)
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
             "/org/freedesktop/Notifications", "org.freedesktop.Notifications.Notify",
             "string:probe", "uint32:0", "string:", "string:Title", "string:Body",
             "array:string:", "dict:string:string:", "int32:-1"],
            env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(reply.returncode, 0, reply.stderr)
        procs.wait_until(lambda: any("Notify" in line for line in self.session.notifications_log()),
                         30, "the notification server to log the notification")

    def test_clipboard_of_another_program(self):
        self.assertIsNone(self.x11.clipboard())
        owner = self.x11.own_clipboard("held by another program")
        self.assertEqual(self.x11.clipboard(), "held by another program")
        procs.stop(owner)
        procs.wait_until(lambda: self.x11.clipboard() is None, 30, "the clipboard to be empty")

    def test_web_view_input_capture_and_menus(self):
        out_path = os.path.join(self.root, "probe.stdout")
        err_path = os.path.join(self.root, "probe.stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            probe = procs.spawn(["/usr/bin/python3", PROBE, pages.APP + "/app/links"],
                                env=self.session.env(), stdout=out, stderr=err)

        def lines():
            with open(out_path, encoding="utf-8") as f:
                return f.read().splitlines()

        def wait_line(text, what):
            procs.wait_until(lambda: text in lines(), 60,
                             lambda: what + f" (the probe said {lines()})")

        wait_line("load-finished https://app.kestrin.test/app/links", "the probe's page load")
        load = self.service.wait_for_request(
            lambda r: r.path == "/app/links", 10, self.mark, "page load")
        self.assertTrue(load.is_page_load, load.headers)
        self.service.wait_for_report(30, self.mark, event="load",
                                     href="https://app.kestrin.test/app/links")

        window = procs.wait_until(lambda: self.x11.main_window_of(probe.pid), 30, "probe window")
        self.assertTrue(window.viewable, window)

        # Controls found by colour, clicked for real.
        box = procs.wait_until(
            lambda: self.x11.capture_window(self.x11.info(window.window)).find_colour(
                pages.CONTROL_COLOURS["go-book"]), 30, "the go-book control")
        self.x11.click(*box.center)
        wait_line("load-finished https://book.kestrin.test/", "the booking page after a click")

        # Key presses reach the focused window.
        self.x11.focus(window.window)
        self.x11.key("ctrl+equal")
        wait_line("key ctrl+equal", "the key press")

        # Menus: the menu bar's titles and a menu's items found on the screen, clicked for real.
        bar = menus.MenuBar(self.x11, probe.pid, window.window)
        self.assertEqual(len(bar.titles()), 2, "titles of the probe's menu bar")
        bar.choose(1, 0)
        wait_line("menu Zoom", "the View menu's item")
        bar.choose(0, 2)
        wait_line("menu Third", "the third item of the first menu")
        bar.open_with_keyboard()
        self.x11.key("Down", "Down", "Return")
        wait_line("menu Second", "the second item through the keyboard")

        # The window manager's close button.
        self.x11.send_close_request(window.window)
        wait_line("close-request", "the close request")
        procs.wait_until(lambda: not self.x11.info(window.window).viewable, 30, "hidden window")
        procs.stop(probe)


if __name__ == "__main__":
    sys.exit("run through tests/e2e/run --check-harness")
