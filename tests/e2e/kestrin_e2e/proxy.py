"""A network whose proxy is mandatory, and the desktop's proxy settings, for the proxy tests.

TunnelProxy: an HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), as a network's proxy does
for https. It finds the service's hosts itself (127.0.0.1, for it alone), keeps a log of every
tunnel with the local port of its connection to the service (the port the service's request log
shows as the request's peer_port, so a request is traced to the tunnel it came through), and
serves a PAC file at /proxy.pac that sends the test hosts through it.

proxy_only_network(): the test hosts resolve to 198.51.100.7 (TEST-NET-2), to which the
namespace has no route: a direct connection fails at once with "network unreachable", while the
proxy, which knows where the service is, reaches it. (The private /etc/hosts of the run is
rewritten for the test and put back after it.)

desktop_settings(): GNOME's proxy settings (org.gnome.system.proxy) for the program, through
GLib's keyfile settings backend in the test's XDG_CONFIG_HOME, on a desktop that says it is
GNOME (XDG_CURRENT_DESKTOP): GIO then takes glib-networking's GNOME resolver, which reads those
settings and, for a PAC address, asks the session bus's PAC runner (glib-pacrunner, started on
demand, evaluating the script through libproxy). Without XDG_CURRENT_DESKTOP GIO takes
glib-networking's libproxy resolver, which follows the environment (https_proxy).
"""

import contextlib
import http.server
import os
import socket
import threading
import time

from .certs import SERVICE_NAMES

HOSTS_FILE = "/etc/hosts"
UNROUTED = "198.51.100.7"  # TEST-NET-2: the namespace has no route there


class Tunnel:
    def __init__(self, seq, target, upstream_port):
        self.seq = seq
        self.target = target                # "host:port" as the client asked for it
        self.upstream_port = upstream_port  # the proxy's port towards the service
        self.time = time.monotonic()

    def __repr__(self):
        return f"<tunnel {self.seq} {self.target} from :{self.upstream_port}>"


def _pump(a, b):
    """Copies bytes both ways until either side ends."""
    def one_way(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    other = threading.Thread(target=one_way, args=(b, a), daemon=True)
    other.start()
    one_way(a, b)
    other.join()
    a.close()
    b.close()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the base class's name
        proxy = self.server.proxy
        if self.path == "/proxy.pac":
            proxy._pac_fetched()
            self._answer(200, proxy.pac().encode(), "application/x-ns-proxy-autoconfig")
        else:
            self._answer(404)

    def do_CONNECT(self):  # noqa: N802 - the base class's name
        proxy = self.server.proxy
        host, _, port = self.path.rpartition(":")
        if host not in proxy.names or not port.isdigit():
            self._answer(403)
            self.close_connection = True
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        except OSError:
            self._answer(502)
            self.close_connection = True
            return
        upstream.settimeout(None)
        proxy._log(self.path, upstream.getsockname()[1])
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        _pump(self.connection, upstream)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


class TunnelProxy:

    def __init__(self, names=SERVICE_NAMES):
        self.names = set(names)
        self._lock = threading.Lock()
        self._tunnels = []
        self._pac_fetches = 0
        self._server = None
        self._thread = None

    def start(self):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.proxy = self
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True,
                                        name="tunnel-proxy")
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=10)
            self._server = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def pac_url(self):
        return f"{self.url}/proxy.pac"

    def pac(self):
        """The PAC script: the test hosts through this proxy (then, should it fail, direct), any
        other host direct."""
        return ("function FindProxyForURL(url, host) {\n"
                "  if (host == 'kestrin.test' || dnsDomainIs(host, '.kestrin.test'))\n"
                f"    return 'PROXY 127.0.0.1:{self.port}; DIRECT';\n"
                "  return 'DIRECT';\n"
                "}\n")

    def _pac_fetched(self):
        with self._lock:
            self._pac_fetches += 1

    def pac_fetches(self):
        with self._lock:
            return self._pac_fetches

    def _log(self, target, upstream_port):
        with self._lock:
            self._tunnels.append(Tunnel(len(self._tunnels), target, upstream_port))

    def tunnels(self):
        with self._lock:
            return list(self._tunnels)

    def carried(self, request):
        """The tunnel `request` (of the service's log) came through, or None."""
        found = [t for t in self.tunnels() if t.upstream_port == request.peer_port]
        return found[-1] if found else None


@contextlib.contextmanager
def proxy_only_network(names=SERVICE_NAMES):
    """While it lasts, the test hosts resolve to an address the namespace cannot reach."""
    with open(HOSTS_FILE, encoding="ascii") as f:
        before = f.read()
    with open(HOSTS_FILE, "w", encoding="ascii") as f:
        f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n")
        f.write(f"{UNROUTED} " + " ".join(names) + "\n")
    try:
        yield
    finally:
        with open(HOSTS_FILE, "w", encoding="ascii") as f:
            f.write(before)


def desktop_settings(session, mode, https=None, pac_url=None, ignore_hosts=None):
    """GNOME's proxy settings for the program of `session`: mode "none", "manual" (the https
    proxy `https`, a (host, port) pair) or "auto" (the PAC address `pac_url`)."""
    folder = os.path.join(session.config_home, "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    lines = ["[system/proxy]", f"mode='{mode}'"]
    if pac_url is not None:
        lines.append(f"autoconfig-url='{pac_url}'")
    if ignore_hosts is not None:
        lines.append("ignore-hosts=[" + ", ".join(f"'{h}'" for h in ignore_hosts) + "]")
    if https is not None:
        host, port = https
        lines += ["", "[system/proxy/https]", f"host='{host}'", f"port={port}"]
    with open(os.path.join(folder, "keyfile"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    session.program_env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})
