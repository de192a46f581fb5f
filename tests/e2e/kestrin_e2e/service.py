"""The fake Kestrin service: HTTPS on 127.0.0.1:443 (and plain HTTP on port 80, which only
records), answering for every test host, recording every request.

"Down" closes the listening sockets and every open connection: a client then gets "connection
refused" at once, so the shell's reachability check answers false without waiting for a
time-out. "Silent" is the opposite: every new connection is accepted and then held without a
word (not even the TLS handshake) until the silence ends or the service goes down, so a client
waits for its own time-out.
"""

import http.server
import socket
import ssl
import threading
import time
import urllib.parse

from . import pages


class Request:
    """One request as the service received it."""

    def __init__(self, seq, scheme, method, host, target, headers, body, peer_port=None):
        self.seq = seq
        self.peer_port = peer_port  # the port the request's connection came from
        self.time = time.monotonic()
        self.scheme = scheme
        self.method = method
        self.host = host
        self.target = target  # path and query, as sent
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        self.headers = {k.lower(): v for k, v in headers.items()}
        self.body = body

    @property
    def url(self):
        return f"{self.scheme}://{self.host}{self.target}"

    @property
    def cookies(self):
        """The cookies the request carried (its Cookie header), by name."""
        found = {}
        for pair in self.headers.get("cookie", "").split(";"):
            name, sep, value = pair.strip().partition("=")
            if sep:
                found[name] = value
        return found

    @property
    def user_agent(self):
        return self.headers.get("user-agent")

    @property
    def from_web_view(self):
        """Sent by the web view (WebKit's user agent)."""
        return "AppleWebKit" in (self.user_agent or "")

    @property
    def is_page_load(self):
        """A document load of the web view: a top-level page or a frame."""
        return self.from_web_view and "text/html" in self.headers.get("accept", "")

    @property
    def is_reachability_check(self):
        """The shell's own check: GET of the app origin's root with no User-Agent."""
        return (self.method == "GET" and self.host == "app.kestrin.test" and self.path == "/"
                and self.user_agent is None)

    def __repr__(self):
        ua = "webkit" if self.from_web_view else repr(self.user_agent)
        return f"<{self.seq} {self.method} {self.url} ua={ua}>"


def _host_of(header_value):
    host = (header_value or "").strip().lower()
    if host.startswith("["):
        return host
    return host.rsplit(":", 1)[0] if ":" in host else host


class _Handler(http.server.BaseHTTPRequestHandler):
    server_version = "KestrinFake/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if 0 < length <= 1 << 20 else b""
        return self.server.service._record(self.server.scheme, self.command,
                                           _host_of(self.headers.get("Host")), self.path,
                                           dict(self.headers), body, self.client_address[1])

    def _send(self, status, body=b"", content_type="text/html; charset=utf-8", extra=None):
        """`extra`: further headers, a dict or a list of (name, value) pairs (a name may then
        repeat, as Set-Cookie does)."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (extra.items() if isinstance(extra, dict) else extra or []):
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        request = self._record()
        if self.server.scheme != "https":
            self._send(404, b"plain http is not served\n", "text/plain")
            return
        answer = self.server.service._route(request)
        if callable(answer):  # a page module writes this response itself (streams, breaks)
            answer(self)
            return
        status, body, content_type, extra = answer
        self._send(status, body, content_type, extra)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, service, scheme, tls_context):
        self.service = service
        self.scheme = scheme
        self.tls_context = tls_context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # A silent service holds the connection here, in its own thread, answering nothing.
        if self.service._hold_if_silent(request, self.scheme):
            return
        # The TLS handshake runs here, in the connection's own thread, so that a client that
        # stalls cannot hold up the accepting loop.
        conn = request
        if self.tls_context is not None:
            request.settimeout(30)
            try:
                conn = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.service._track(conn, True)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            self.service._track(conn, False)
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


class FakeService:
    """The fake Kestrin service. Starts down; call up()."""

    def __init__(self, certfile, keyfile, address="127.0.0.1", https_port=443, http_port=80):
        self._context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self._context.load_cert_chain(certfile, keyfile)
        self._address = address
        self._ports = {"https": https_port, "http": http_port}
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._requests = []
        self._servers = []
        self._connections = set()
        self._root_status = 200
        self._silent = False
        self._speak = threading.Event()
        self._speak.set()
        self._held = []  # (time, scheme) of each connection held in silence

    # -- up and down ------------------------------------------------------------------------

    @property
    def is_up(self):
        with self._lock:
            return bool(self._servers)

    def up(self):
        with self._lock:
            if self._servers:
                return
            for scheme, port in self._ports.items():
                tls = self._context if scheme == "https" else None
                server = _Server((self._address, port), self, scheme, tls)
                thread = threading.Thread(target=server.serve_forever,
                                          kwargs={"poll_interval": 0.05},
                                          name=f"fake-service-{scheme}", daemon=True)
                thread.start()
                self._servers.append((server, thread))

    def down(self):
        with self._lock:
            servers, self._servers = self._servers, []
            connections = list(self._connections)
            self._silent = False
        self._speak.set()
        for server, thread in servers:
            server.shutdown()
            server.server_close()
            thread.join(timeout=10)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def set_root_status(self, status):
        """The status the app origin's root answers with (200 unless a test says otherwise)."""
        with self._lock:
            self._root_status = status

    def set_silent(self, silent):
        """Silent: new connections are accepted and held without an answer (no TLS handshake,
        no response) until the silence ends (they are then closed) or the service goes down.
        Not silent unless a test says otherwise."""
        with self._changed:
            self._silent = silent
            if silent:
                self._speak.clear()
            else:
                self._speak.set()
            self._changed.notify_all()

    def held_mark(self):
        """A position in the list of connections held in silence."""
        with self._lock:
            return len(self._held)

    def wait_for_held_connection(self, timeout, since=0):
        """Waits for a connection held in silence after the mark `since`; returns the
        time.monotonic() at which it was accepted."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._held) <= since:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"the silent service got no connection within {timeout} s")
                self._changed.wait(remaining)
            return self._held[since][0]

    def _hold_if_silent(self, conn, scheme):
        with self._changed:
            if not self._silent:
                return False
            self._held.append((time.monotonic(), scheme))
            self._connections.add(conn)
            self._changed.notify_all()
        # A generous bound: a test that never ends the silence lets its connections go anyway.
        self._speak.wait(120)
        with self._lock:
            self._connections.discard(conn)
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return True

    def _track(self, conn, alive):
        with self._lock:
            if alive:
                self._connections.add(conn)
            else:
                self._connections.discard(conn)

    # -- the request log --------------------------------------------------------------------

    def _record(self, scheme, method, host, target, headers, body, peer_port=None):
        with self._changed:
            request = Request(len(self._requests), scheme, method, host, target, headers, body,
                              peer_port)
            self._requests.append(request)
            self._changed.notify_all()
            return request

    def requests(self, since=0):
        """Every request recorded, in order of arrival; `since` is a mark()."""
        with self._lock:
            return list(self._requests[since:])

    def mark(self):
        """A position in the log: requests(since=mark) gives what arrived after it."""
        with self._lock:
            return len(self._requests)

    def reports(self, since=0):
        """What the pages reported (GET /report on any host), as dicts of their parameters."""
        return [dict(r.query, host=r.host) for r in self.requests(since) if r.path == "/report"]

    def page_loads(self, since=0):
        return [r for r in self.requests(since) if r.is_page_load]

    def wait_for_request(self, predicate, timeout, since=0, what="request"):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for request in self._requests[since:]:
                    if predicate(request):
                        return request
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    log = "\n  ".join(map(repr, self._requests[since:])) or "(none)"
                    raise AssertionError(f"the fake service saw no {what} within {timeout} s;"
                                         f" requests since the mark:\n  {log}")
                self._changed.wait(remaining)

    def wait_for_report(self, timeout, since=0, description="page report", **fields):
        """Waits for a page report whose parameters include `fields`; returns its parameters."""
        def matches(r):
            return r.path == "/report" and all(r.query.get(k) == v for k, v in fields.items())
        request = self.wait_for_request(matches, timeout, since, f"{description} {fields}")
        return dict(request.query, host=request.host)

    # -- the pages --------------------------------------------------------------------------

    def _route(self, request):
        """(status, body, content type, extra headers) for a request, or a function that writes
        the response to the request handler itself."""
        host, path = request.host, request.path
        if path == "/report":
            return 204, b"", "text/plain", {"Access-Control-Allow-Origin": "*"}
        if path == "/favicon.ico":
            return 404, b"", "text/plain", None
        for route in pages.EXTRA_ROUTES:
            answer = route(request)
            if answer is not None:
                return answer
        page = None
        if host == "app.kestrin.test":
            if path == "/":
                with self._lock:
                    status = self._root_status
                if status != 200:
                    return status, b"unavailable\n", "text/plain", None
                page = pages.home_page(signed_in="kn_web" in request.cookies)
            elif path == "/app/links":
                page = pages.app_links_page()
            elif path == "/app/frame-host":
                page = pages.frame_host_page()
            elif path == "/app/command-answers":
                page = pages.command_answers_page()
            elif path == "/app/retry":
                page = pages.retry_page()
            elif path in ("/app", "/pricing") or path.startswith("/app/"):
                page = pages.app_page(path, signed_in="kn_web" in request.cookies)
        elif host == "api.kestrin.test" and path == "/frame":
            page = pages.frame_page()
        elif host == "book.kestrin.test" and path == "/":
            page = pages.booking_page()
        elif host == "kestrin.test" and (path == "/docs" or path.startswith("/docs/")):
            page = pages.docs_page(path)
        elif host == "elsewhere.test":
            page = pages.outside_page(path)
        elif host in ("galleries.kestrin.test", "sites.kestrin.test"):
            page = pages.app_page(path)
        if page is None:
            return 404, b"<!doctype html><title>Not found</title>Not found\n", \
                "text/html; charset=utf-8", None
        return 200, page.encode("utf-8"), "text/html; charset=utf-8", None
