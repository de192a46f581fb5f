#!/usr/bin/env python3
"""The test service of http_test: a real TLS server for app.kestrin.test on 127.0.0.1.

Usage: tls_server.py WORK_DIR

Makes a throw-away CA and a server certificate for app.kestrin.test in WORK_DIR (with
openssl), then serves on free ports of 127.0.0.1:
  - https: the paths below, over TLS with that certificate;
  - https2: the same paths on a second port (another origin, for redirects between them);
  - http:  plain HTTP, 200 for every GET (the target of the redirect to http://);
  - silent: a TCP port that accepts connections and never sends a byte;
  - proxy: an HTTP proxy that tunnels CONNECT to app.kestrin.test:PORT (to 127.0.0.1:PORT);
  - authproxy: the same, answering 407 unless the request carries the credentials
    kestrin / pa:ss@word (Basic);
  - tlsproxy: the proxy over TLS (an HTTPS proxy, with the same certificate);
  - socks: a SOCKS5 proxy (no authentication) that connects to app.kestrin.test:PORT.
Every tunnel the proxies open is logged; GET /proxy-log on the https port gives the log as JSON
(a list of {"via", "target", "credentials"}). The proxies refuse every other destination.
Prints one line "ready https=PORT https2=PORT http=PORT silent=PORT proxy=PORT authproxy=PORT
tlsproxy=PORT socks=PORT ca=PATH" when it serves, and runs until its standard input ends. A line
"release" on standard input lets every request held at /held (now and later) answer.
"""

import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

HOST = "app.kestrin.test"

plain_hits = 0
plain_lock = threading.Lock()

# What the tests wait for before they cancel: requests waiting at /held, connections accepted
# on the silent port.
counts = {"held": 0, "silent": 0}
counts_lock = threading.Lock()
released = threading.Event()

# The proxies' tunnels, in order.
tunnels = []
tunnels_lock = threading.Lock()
PROXY_CREDENTIALS = "kestrin:pa:ss@word"


def count(name):
    with counts_lock:
        counts[name] += 1


def make_certificates(work):
    ca_key = os.path.join(work, "ca.key")
    ca = os.path.join(work, "ca.pem")
    key = os.path.join(work, "server.key")
    csr = os.path.join(work, "server.csr")
    cert = os.path.join(work, "server.pem")
    ext = os.path.join(work, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Kestrin http_test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + HOST)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\n" % HOST)
        f.write("basicConstraints=critical,CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature\n")
        f.write("extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    return ca, cert, key


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Service(Quiet):
    """The https paths. Redirects carry a body, which a client must not need to read."""

    def setup(self):
        # The handshake runs here, in the request's own thread, so that a slow or failing
        # client never holds up the accepting thread.
        self.request.do_handshake()
        super().setup()

    def redirect(self, status, location, body=b"moved\n" * 1000, headers=()):
        self.answer(status, body, (("Location", location), *headers))

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def echo(self):
        """The request as received: method, path, every header line in order, the body and
        the client's port (the same port for requests on one kept-alive connection)."""
        body = self.read_body()
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("latin-1"),
            "connection": self.client_address[1],
        }
        self.answer(200, json.dumps(record).encode(), (("Content-Type", "application/json"),))

    def do_POST(self):
        self.route_any_method()

    def do_DELETE(self):
        self.route_any_method()

    def route_any_method(self):
        if self.path.split("?")[0] == "/echo":
            self.echo()
        elif self.path == "/to-echo":
            self.read_body()
            self.redirect(307, "/echo")
        elif self.path.startswith("/to-second/"):
            self.to_second()
        else:
            self.read_body()
            self.answer(404)

    def to_second(self):
        """/to-second/STATUS/PATH: a redirect with STATUS to /PATH on the second port."""
        status, rest = self.path[len("/to-second/"):].split("/", 1)
        self.read_body()
        self.redirect(int(status), "https://%s:%d/%s" % (HOST, self.server.second_port, rest))

    def do_GET(self):
        path = self.path.split("?")[0]  # the query is only for /echo to show
        if path == "/echo" or path == "/to-echo" or path.startswith("/to-second/"):
            self.route_any_method()
        elif path.startswith("/big/"):
            # /big/N: a body of N bytes, announced in Content-Length.
            self.answer(200, b"b" * int(path[len("/big/"):]))
        elif path.startswith("/unannounced/"):
            # /unannounced/N: a body of N bytes whose length is not announced: it ends when
            # the connection closes.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(b"u" * int(path[len("/unannounced/"):]))
            except OSError:
                pass
            self.close_connection = True
        elif path == "/trickle":
            # Headers at once, then the body one byte at a time, far slower than any
            # time-out the tests use.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/cookies":
            self.answer(200, b"{}", (("Set-Cookie", "a=1; Path=/"),
                                     ("X-Between", "1"),
                                     ("Set-Cookie", "kn_web=v2; Path=/; Secure; HttpOnly"),
                                     ("set-cookie", "lower=3")))
        elif path == "/cookies-after-redirect":
            self.redirect(302, "/cookies", headers=(("Set-Cookie", "from-redirect=1"),))
        elif path == "/held":
            count("held")
            released.wait()
            self.answer(200, b"released\n")
        elif path == "/announced-held":
            # Announces a megabyte, sends a little of it and holds the rest back.
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.wfile.flush()
            released.wait(60)
        elif path == "/proxy-log":
            with tunnels_lock:
                body = json.dumps(tunnels).encode()
            self.answer(200, body)
        elif path == "/stats":
            with counts_lock:
                body = json.dumps(counts).encode()
            self.answer(200, body)
        elif path == "/ok":
            self.answer(200, b"ok\n")
        elif path == "/no-content":
            self.send_response(204)
            self.end_headers()
        elif path == "/unavailable":
            self.answer(503, b"down\n")
        elif path == "/missing":
            self.answer(404, b"missing\n")
        elif path == "/moved-ok":
            self.redirect(301, "https://%s/ok" % self.headers["Host"])
        elif path == "/moved-relative":
            self.redirect(302, "/ok")
        elif path == "/moved-missing":
            self.redirect(301, "/missing")
        elif path == "/moved-http":
            self.redirect(301, "http://127.0.0.1:%d/ok" % self.server.plain_port)
        elif path == "/moved-no-location":
            self.answer(301, b"nowhere\n")
        elif path == "/loop":
            self.redirect(302, "/loop")
        elif path.startswith("/chain/"):
            # /chain/N answers after exactly N redirects.
            left = int(path[len("/chain/"):])
            if left == 0:
                self.answer(200, b"end\n")
            else:
                self.redirect(307, "/chain/%d" % (left - 1))
        elif path == "/endless":
            # A 200 whose body never ends: only a client that reads no body gets done.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/hang":
            # The request arrived; the answer never comes.
            time.sleep(3600)
        elif path == "/set-cookie":
            self.redirect(302, "/needs-no-cookie", headers=(("Set-Cookie", "session=1; Path=/"),))
        elif path == "/needs-no-cookie":
            self.answer(400 if "Cookie" in self.headers else 200)
        elif path == "/needs-no-user-agent":
            self.answer(400 if "User-Agent" in self.headers else 200)
        elif path == "/plain-untouched":
            with plain_lock:
                self.answer(200 if plain_hits == 0 else 409)
        else:
            self.answer(404)


class Plain(Quiet):
    def do_GET(self):
        global plain_hits
        with plain_lock:
            plain_hits += 1
        self.answer(200, b"plain\n")


def silent_listener():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            connection, _ = listener.accept()
            held.append(connection)  # kept open, never written to
            count("silent")

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener.getsockname()[1]


def target_address(host, port):
    """Where a tunnel to host:port goes: the test service's own ports only."""
    if host == HOST and 0 < port < 65536:
        return ("127.0.0.1", port)
    return None


def log_tunnel(via, target, credentials):
    with tunnels_lock:
        tunnels.append({"via": via, "target": target, "credentials": credentials})


def pump(a, b):
    """Copies bytes both ways between two sockets until either side ends."""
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


class Proxy(http.server.BaseHTTPRequestHandler):
    """An HTTP proxy that only tunnels (CONNECT), as an https client uses one."""

    protocol_version = "HTTP/1.1"
    via = "http"
    required = None  # credentials the proxy asks for ("user:password"), or None

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def refuse(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.close_connection = True

    def do_CONNECT(self):
        credentials = ""
        given = self.headers.get("Proxy-Authorization", "")
        if given.startswith("Basic "):
            credentials = base64.b64decode(given[len("Basic "):]).decode("utf-8", "replace")
        if self.required is not None and credentials != self.required:
            self.refuse(407, (("Proxy-Authenticate", 'Basic realm="test"'),))
            return
        host, _, port = self.path.rpartition(":")
        address = target_address(host, int(port) if port.isdigit() else 0)
        if address is None:
            self.refuse(403)
            return
        try:
            upstream = socket.create_connection(address, timeout=10)
        except OSError:
            self.refuse(502)
            return
        upstream.settimeout(None)
        log_tunnel(self.via, self.path, credentials)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        pump(self.connection, upstream)

    def do_GET(self):
        self.refuse(405)  # a tunnel only


class AuthProxy(Proxy):
    required = PROXY_CREDENTIALS


class TlsProxy(Proxy):
    via = "https"


def socks_proxy():
    """A SOCKS5 proxy without authentication: CONNECT to a domain name or an IPv4 address."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def read_exactly(conn, n):
        data = b""
        while len(data) < n:
            more = conn.recv(n - len(data))
            if not more:
                raise OSError("closed")
            data += more
        return data

    def serve(conn):
        try:
            version, methods = read_exactly(conn, 2)
            offered = read_exactly(conn, methods)
            if version != 5 or 0 not in offered:
                conn.sendall(b"\x05\xff")
                conn.close()
                return
            conn.sendall(b"\x05\x00")
            version, command, _, kind = read_exactly(conn, 4)
            if kind == 3:
                host = read_exactly(conn, read_exactly(conn, 1)[0]).decode("ascii", "replace")
                named = "name"
            elif kind == 1:
                host = socket.inet_ntoa(read_exactly(conn, 4))
                named = "address"
            else:
                raise OSError("unsupported address kind")
            port = int.from_bytes(read_exactly(conn, 2), "big")
            address = target_address(host, port)
            if command != 1 or address is None:
                conn.sendall(b"\x05\x02\x00\x01" + bytes(6))
                conn.close()
                return
            upstream = socket.create_connection(address, timeout=10)
            upstream.settimeout(None)
            log_tunnel("socks5", "%s:%d" % (host, port), named)
            conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
            pump(conn, upstream)
        except OSError:
            conn.close()

    def accept_forever():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener.getsockname()[1]


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped connections are part of the tests


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    work = sys.argv[1]
    ca, cert, key = make_certificates(work)

    plain = Server(("127.0.0.1", 0), Plain)
    plain_port = serve(plain)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def tls_server(handler):
        server = Server(("127.0.0.1", 0), handler)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        return server

    service = tls_server(Service)
    second = tls_server(Service)
    for s in (service, second):
        s.plain_port = plain_port
        s.second_port = second.server_address[1]
    https_port = serve(service)
    second_port = serve(second)

    silent_port = silent_listener()
    proxy_port = serve(Server(("127.0.0.1", 0), Proxy))
    auth_proxy_port = serve(Server(("127.0.0.1", 0), AuthProxy))
    tls_proxy_port = serve(tls_server(TlsProxy))
    socks_port = socks_proxy()

    print("ready https=%d https2=%d http=%d silent=%d proxy=%d authproxy=%d tlsproxy=%d socks=%d"
          " ca=%s" % (https_port, second_port, plain_port, silent_port, proxy_port,
                      auth_proxy_port, tls_proxy_port, socks_port, ca), flush=True)
    for line in sys.stdin:
        if line.strip() == "release":
            released.set()
    os._exit(0)


if __name__ == "__main__":
    main()
