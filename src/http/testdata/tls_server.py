#!/usr/bin/env python3
"""The test service of http_test: a real TLS server for app.kestrin.test on 127.0.0.1.

Usage: tls_server.py WORK_DIR

Makes a throw-away CA and a server certificate for app.kestrin.test in WORK_DIR (with
openssl), then serves on free ports of 127.0.0.1:
  - https: the paths below, over TLS with that certificate;
  - http:  plain HTTP, 200 for every GET (the target of the redirect to http://);
  - silent: a TCP port that accepts connections and never sends a byte.
Prints one line "ready https=PORT http=PORT silent=PORT ca=PATH" when it serves, and runs
until its standard input ends. A line "release" on standard input lets every request held
at /held (now and later) answer.
"""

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
        else:
            self.read_body()
            self.answer(404)

    def do_GET(self):
        path = self.path.split("?")[0]  # the query is only for /echo to show
        if path == "/echo" or path == "/to-echo":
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

    service = Server(("127.0.0.1", 0), Service)
    service.plain_port = plain_port
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    service.socket = context.wrap_socket(service.socket, server_side=True,
                                         do_handshake_on_connect=False)
    https_port = serve(service)

    silent_port = silent_listener()

    print("ready https=%d http=%d silent=%d ca=%s" % (https_port, plain_port, silent_port, ca),
          flush=True)
    for line in sys.stdin:
        if line.strip() == "release":
            released.set()
    os._exit(0)


if __name__ == "__main__":
    main()
