"""The update server of the fake service, on the root host: the release manifest the program
checks and the packages it downloads, scripted per test (UPDATES).

    GET https://kestrin.test/desktop/latest.json     the manifest, or a status of the test's
    GET https://kestrin.test/desktop/<name>          a package: its bytes whole, cut short (the
                                                     connection closes before the announced
                                                     length), announced larger than the
                                                     updater takes (the connection then stays
                                                     open until the client closes it, or for
                                                     a bound), or a status

Nothing is served until a test says what; an unscripted address answers 404. Every request is
in the service's request log as any other (update_requests() picks these out)."""

import json
import select
import ssl
import threading
import time

from . import pages

HOST = "kestrin.test"
FOLDER = "/desktop/"
MANIFEST_PATH = FOLDER + "latest.json"
ROOT = f"https://{HOST}"


def package_url(name):
    return ROOT + FOLDER + name


def manifest(version, url, signature_text, target):
    """A release manifest offering `version`: one platform entry, `target`, with the package's
    address and its signature (the Base64 text of a .minisig file)."""
    return json.dumps({"version": version, "pub_date": "2031-05-04T10:00:00Z",
                       "platforms": {target: {"url": url, "signature": signature_text}}},
                      indent=2).encode()


class Package:
    """How one package address answers."""

    def __init__(self, data=b"", status=200, cut_at=None, announce=None, hold=None):
        self.data = data
        self.status = status
        self.cut_at = cut_at          # close the connection after this many bytes
        self.announce = announce      # Content-Length sent instead of the real length
        self.hold = hold              # seconds to keep the connection open for the client
        self.closed_by_client = None  # after a hold: whether the client closed first


class UpdateServer:

    def __init__(self):
        self._lock = threading.Lock()
        self._manifest = None  # (status, body)
        self._packages = {}

    def reset(self):
        """Serves nothing again."""
        with self._lock:
            self._manifest = None
            self._packages = {}

    def serve_manifest(self, body, status=200):
        """The manifest's answer: `body` (bytes) with `status`; status 204 sends no body."""
        with self._lock:
            self._manifest = (status, body if status != 204 else b"")

    def serve_package(self, name, data, status=200):
        """The package `name` answers `data` whole."""
        self._set(name, Package(data, status))

    def serve_cut_short(self, name, data, keep):
        """Announces the whole of `data` and closes the connection after `keep` bytes."""
        self._set(name, Package(data, cut_at=keep))

    def serve_announced(self, name, length, data, hold):
        """Announces `length` bytes (Content-Length) and sends `data`; then keeps the
        connection open until the client closes it, or for `hold` seconds (closed_by_client()
        tells which)."""
        self._set(name, Package(data, cut_at=len(data), announce=length, hold=hold))

    def closed_by_client(self, name):
        """For a package served with a hold: True when the client closed the connection, False
        when the hold ran out first, None before either."""
        with self._lock:
            package = self._packages.get(name)
        return None if package is None else package.closed_by_client

    def _set(self, name, package):
        with self._lock:
            self._packages[name] = package

    # -- the service's side -----------------------------------------------------------------

    def route(self, request):
        if request.host != HOST or not request.path.startswith(FOLDER):
            return None
        with self._lock:
            if request.path == MANIFEST_PATH:
                if self._manifest is None:
                    return 404, b"no release\n", "text/plain", None
                status, body = self._manifest
                return status, body, "application/json", None
            package = self._packages.get(request.path[len(FOLDER):])
        if package is None:
            return 404, b"no such package\n", "text/plain", None
        if package.cut_at is None and package.announce is None:
            return package.status, package.data, "application/octet-stream", None
        return lambda handler: _send_partly(handler, package)


def _send_partly(handler, package):
    length = package.announce if package.announce is not None else len(package.data)
    handler.send_response(package.status)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(length))
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.write(package.data[:package.cut_at])
    handler.wfile.flush()
    if package.hold is not None:
        package.closed_by_client = _wait_for_close(handler.connection, package.hold)
    handler.close_connection = True


def _wait_for_close(conn, seconds):
    """Reads (and drops) what the client sends until it closes the connection (True) or
    `seconds` pass (False)."""
    deadline = time.monotonic() + seconds
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        if conn.pending() == 0:
            readable, _, _ = select.select([conn], [], [], remaining)
            if not readable:
                continue
        try:
            if not conn.recv(4096):
                return True
        except ssl.SSLWantReadError:
            continue
        except (ssl.SSLError, OSError):
            return True


def update_requests(service, since=0):
    """The requests of the update server since `since` (a service mark)."""
    return [r for r in service.requests(since) if r.host == HOST and r.path.startswith(FOLDER)]


def check_requests(service, since=0):
    return [r for r in update_requests(service, since) if r.path == MANIFEST_PATH]


def package_requests(service, since=0):
    return [r for r in update_requests(service, since) if r.path != MANIFEST_PATH]


UPDATES = UpdateServer()
pages.register(UPDATES.route)
