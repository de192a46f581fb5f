"""The service's side of the browser sign-in, and the app page the sign-in tests start from.

The native endpoints on the app host behave as the real service does, unless a test scripts
them (SIGNIN.script):

    GET    /api/v1/native/authorize            checks the query, issues a one-time code bound
                                               to the code_challenge and answers 302 to
                                               kestrin://auth/callback?state=...&code=...
    POST   /api/v1/native/session/code         the code, once, with a code_verifier whose
                                               SHA-256 (base64url) is the challenge
                                               -> {"desktop_proof", "token"}
    POST   /api/v1/native/browser-handoff      Bearer token (live), its proof, a nonce,
                                               next "desktop" -> {"code"} (the hand-off code)
    DELETE /api/v1/native/session              Bearer token -> 204; the token is dead after it
    POST   /api/v1/web/native/browser-session?action=desktop
                                               the hand-off code, once, with the same nonce
                                               -> {"outcome": "signed_in"} and Set-Cookie
                                               kn_web=<random> (plus an unrelated cookie)
    GET    /api/v1/web/native/browser-session?code=...
                                               the confirmation page the window opens for
                                               the outcome "confirm"

Every secret the service hands out or is given is kept in SIGNIN.secrets(), so that a test can
look for it where it must never be. Nobody's browser runs here: the fake default browser of the
test session only records the address, and the test (or the demo's approving browser) then asks
the authorize page as a browser would (approve()) and launches the program with the callback.

Every colour here has the blue component 0x44."""

import base64
import hashlib
import html
import http.client
import json
import secrets
import ssl
import threading
import time
import urllib.parse
from collections import defaultdict, deque

from . import pages
from .pages import APP

APP_HOST = "app.kestrin.test"
SIGNIN_PATH = "/app/signin"
PROVIDER_START = pages.GOOGLE_START

AUTHORIZE_PATH = "/api/v1/native/authorize"
CODE_PATH = "/api/v1/native/session/code"
HANDOFF_PATH = "/api/v1/native/browser-handoff"
REVOKE_PATH = "/api/v1/native/session"
BROWSER_SESSION_PATH = "/api/v1/web/native/browser-session"

CLIENT_ID = "desktop-production"
REDIRECT_URI = "kestrin://auth/callback"
SESSION_COOKIE = "kn_web"
# Given beside kn_web by the browser session: never the shell's to store.
OTHER_COOKIE = "kn_theme"

# The endpoints by the names scripts use.
AUTHORIZE, CODE, HANDOFF, REVOKE, BROWSER_SESSION = (
    "authorize", "code", "handoff", "revoke", "browser-session")

# Cookies the sign-in page sets in the web view, and the Cookie header the shell builds from
# them for the browser session: the app host's at "/", the root host's at "/api/v1/web"; the
# one at "/app" is left out.
PAGE_COOKIES = [
    "kn_pref=compact; Path=/; Secure",
    "kn_region=eu; Domain=kestrin.test; Path=/api/v1/web; Secure",
    "kn_draft=1; Path=/app; Secure",
]
PAGE_COOKIE_HEADER = "kn_pref=compact; kn_region=eu"

COLOURS = {
    "signin-google": (0x20, 0x80, 0x44),
}


def random_text():
    """43 characters of unpadded base64url from 32 random bytes (a code, token or state)."""
    return base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()


def challenge_of(verifier):
    """The PKCE S256 challenge of a verifier."""
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def _json(status, value, extra=None):
    return status, json.dumps(value).encode(), "application/json", extra


def _refused(status, reason):
    return _json(status, {"error": reason})


def _bearer(request):
    value = request.headers.get("authorization", "")
    return value[len("Bearer "):] if value.startswith("Bearer ") else None


def _body(request):
    try:
        value = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return value if isinstance(value, dict) else None


class Script:
    """One scripted answer of an endpoint: what differs from the service's own answer. A status
    with no body answers {"error": "scripted"}; `cookies` replaces the Set-Cookie values;
    `delay` (seconds) or `hold` (a threading.Event the test sets, with `hold_bound` seconds at
    most) keeps the answer back; `refuse` makes the authorize page answer access_denied."""

    def __init__(self, status=None, body=None, cookies=None, delay=0.0, hold=None,
                 hold_bound=10.0, refuse=False):
        self.status, self.body, self.cookies = status, body, cookies
        self.delay, self.hold, self.hold_bound, self.refuse = delay, hold, hold_bound, refuse
        self.released_by_test = None  # for a hold: whether the test let it go before the bound


class NativeSignIn:
    """The service's sign-in state: codes, tokens, hand-off codes, and the scripts of the
    current test. One per run; reset() at the start of every test."""

    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._grants = {}       # authorization code -> {"challenge", "state", "used"}
            self._tokens = {}       # token -> {"proof", "revoked"}
            self._handoffs = {}     # hand-off code -> {"nonce", "used"}
            self._scripts = defaultdict(deque)
            self._secrets = set()   # everything secret that crossed the service
            self._session_cookies = []

    def script(self, endpoint, times=1, **answer):
        """The next `times` requests of `endpoint` get the scripted answer (Script's fields).
        Returns the Script (its hold and released_by_test)."""
        script = Script(**answer)
        with self._lock:
            for _ in range(times):
                self._scripts[endpoint].append(script)
        return script

    def secrets(self):
        """Every code, verifier, nonce, token, proof and session cookie value seen or issued."""
        with self._lock:
            return set(self._secrets)

    def tokens(self):
        """The native session tokens the code exchange gave out, in order."""
        with self._lock:
            return list(self._tokens)

    def revoked(self, token):
        with self._lock:
            return self._tokens.get(token, {}).get("revoked", False)

    def session_cookies(self):
        """The kn_web values the browser session gave out, in order."""
        with self._lock:
            return list(self._session_cookies)

    def _keep(self, *values):
        self._secrets.update(v for v in values if isinstance(v, str) and v)

    def _next_script(self, endpoint):
        with self._lock:
            queue = self._scripts[endpoint]
            return queue.popleft() if queue else None

    # -- routing ----------------------------------------------------------------------------

    def route(self, request):
        if request.host != APP_HOST:
            return None
        endpoint = {
            ("GET", AUTHORIZE_PATH): AUTHORIZE,
            ("POST", CODE_PATH): CODE,
            ("POST", HANDOFF_PATH): HANDOFF,
            ("DELETE", REVOKE_PATH): REVOKE,
            ("POST", BROWSER_SESSION_PATH): BROWSER_SESSION,
        }.get((request.method, request.path))
        if endpoint is None:
            if request.method == "GET" and request.path == BROWSER_SESSION_PATH:
                return _page(confirm_page(request))
            if request.method == "GET" and request.path == SIGNIN_PATH:
                return _page(signin_page(), [("Set-Cookie", c) for c in PAGE_COOKIES])
            return None
        script = self._next_script(endpoint)
        answer = getattr(self, "_" + endpoint.replace("-", "_"))(request, script)
        if script is not None:
            answer = self._scripted(answer, script)
        if script is not None and (script.delay or script.hold is not None):
            return self._later(answer, script)
        return answer

    def _scripted(self, answer, script):
        status, body, content_type, extra = answer
        if script.status is not None:
            status = script.status
            if script.body is None:
                body, content_type = json.dumps({"error": "scripted"}).encode(), "application/json"
        if script.body is not None:
            raw = script.body if isinstance(script.body, str) else json.dumps(script.body)
            body, content_type = raw.encode(), "application/json"
        if script.cookies is not None:
            extra = [(k, v) for k, v in (extra or []) if k != "Set-Cookie"]
            extra += [("Set-Cookie", c) for c in script.cookies]
        return status, body, content_type, extra

    @staticmethod
    def _later(answer, script):
        def respond(handler):
            if script.hold is not None:
                script.released_by_test = script.hold.wait(script.hold_bound)
            if script.delay:
                time.sleep(script.delay)
            handler._send(*answer)
        return respond

    # -- the endpoints ----------------------------------------------------------------------

    def _authorize(self, request, script):
        q = request.query
        challenge, state = q.get("code_challenge", ""), q.get("state", "")
        if (q.get("response_type") != "code" or q.get("client_id") != CLIENT_ID
                or q.get("redirect_uri") != REDIRECT_URI
                or q.get("code_challenge_method") != "S256" or len(challenge) != 43
                or not state or q.get("provider", "google") not in ("google", "microsoft")):
            return 400, b"<!doctype html><title>Bad request</title>Bad request\n", \
                "text/html; charset=utf-8", None
        if script is not None and script.refuse:
            query = urllib.parse.urlencode({"error": "access_denied", "state": state})
        else:
            code = random_text()
            with self._lock:
                self._grants[code] = {"challenge": challenge, "state": state, "used": False}
                self._keep(code)
            query = urllib.parse.urlencode({"state": state, "code": code})
        location = f"{REDIRECT_URI}?{query}"
        body = (f"<!doctype html><title>Kestrin sign-in</title>"
                f'<a href="{html.escape(location)}">Open Kestrin</a>\n').encode()
        return 302, body, "text/html; charset=utf-8", [("Location", location)]

    def _code(self, request, _script):
        body = _body(request) or {}
        code, verifier = body.get("code"), body.get("code_verifier")
        with self._lock:
            self._keep(code, verifier)
            grant = self._grants.get(code) if isinstance(code, str) else None
            if (grant is None or grant["used"] or body.get("client_id") != CLIENT_ID
                    or body.get("redirect_uri") != REDIRECT_URI
                    or not isinstance(verifier, str)
                    or challenge_of(verifier) != grant["challenge"]):
                return _refused(400, "invalid_grant")
            grant["used"] = True
            token, proof = random_text(), "proof." + random_text()
            self._tokens[token] = {"proof": proof, "revoked": False}
            self._keep(token, proof)
        return _json(200, {"desktop_proof": proof, "token": token})

    def _handoff(self, request, _script):
        token, body = _bearer(request), _body(request) or {}
        nonce = body.get("attempt_nonce")
        with self._lock:
            self._keep(token, nonce)
            session = self._tokens.get(token)
            if session is None or session["revoked"]:
                return _refused(401, "invalid_token")
            if (body.get("desktop_proof") != session["proof"] or body.get("next") != "desktop"
                    or not isinstance(nonce, str) or len(nonce) != 43):
                return _refused(400, "invalid_request")
            code = random_text()
            self._handoffs[code] = {"nonce": nonce, "used": False}
            self._keep(code)
        return _json(200, {"code": code})

    def _revoke(self, request, _script):
        token = _bearer(request)
        with self._lock:
            self._keep(token)
            session = self._tokens.get(token)
            if session is None:
                return _refused(401, "invalid_token")
            session["revoked"] = True
        return 204, b"", "text/plain", None

    def _browser_session(self, request, _script):
        body = _body(request) or {}
        code, nonce = body.get("code"), body.get("attempt_nonce")
        with self._lock:
            self._keep(code, nonce)
            handoff = self._handoffs.get(code) if isinstance(code, str) else None
            if (request.query != {"action": "desktop"} or handoff is None or handoff["used"]
                    or nonce != handoff["nonce"]):
                return _refused(400, "invalid_request")
            handoff["used"] = True
            session = random_text()
            self._session_cookies.append(session)
            self._keep(session)
        # Max-Age: a session that outlives the program (a cookie without an expiry is one of
        # the browsing session only, and is not kept on disk).
        cookies = [f"{SESSION_COOKIE}={session}; Path=/; Max-Age=2592000; Secure; HttpOnly",
                   f"{OTHER_COOKIE}=dusk; Path=/; Max-Age=2592000; Secure"]
        return _json(200, {"outcome": "signed_in"}, [("Set-Cookie", c) for c in cookies])


SIGNIN = NativeSignIn()


def _page(text, extra=None):
    return 200, text.encode("utf-8"), "text/html; charset=utf-8", extra


def signin_page():
    """App page with a provider link (a real start address, which the page bridge turns into
    start_signin). Its response sets PAGE_COOKIES."""
    board = pages._control("signin-google", "Sign in with Google", tag="a",
                           attrs=f'href="{PROVIDER_START}"')
    return pages._page("Kestrin test sign-in",
                       f'<h1>Sign in</h1><div class="board">{board}</div>')


def confirm_page(request):
    """The web application's confirmation page for the outcome "confirm"."""
    return pages._page("Kestrin confirm sign-in",
                       "<h1>Confirm the sign-in on this device</h1>"
                       + pages._session_line(SESSION_COOKIE in request.cookies))


# -- the browser's side ---------------------------------------------------------------------

def approve(address, user_agent="Kestrin test browser", proxy=None):
    """Asks the authorize page at `address` as the user's browser does (HTTPS, trusting the
    system's CAs, which include the run's test CA; through the HTTP proxy `proxy`, a (host,
    port) pair, when given) and returns where it sends the browser: the callback deep link.
    Raises when the answer is no redirect."""
    parts = urllib.parse.urlsplit(address)
    if parts.scheme != "https" or parts.hostname != APP_HOST:
        raise ValueError(f"not the authorize page: {address}")
    target = parts.path + ("?" + parts.query if parts.query else "")
    if proxy is None:
        connection = http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=30,
                                                 context=ssl.create_default_context())
    else:
        connection = http.client.HTTPSConnection(proxy[0], proxy[1], timeout=30,
                                                 context=ssl.create_default_context())
        connection.set_tunnel(parts.hostname, parts.port or 443)
    try:
        connection.request("GET", target, headers={"User-Agent": user_agent,
                                                   "Accept": "text/html"})
        response = connection.getresponse()
        response.read()
        location = response.getheader("Location")
    finally:
        connection.close()
    if response.status != 302 or not location:
        raise RuntimeError(f"the authorize page answered {response.status}, not a redirect")
    return location


pages.register(SIGNIN.route, COLOURS)

SIGNIN_PAGE = APP + SIGNIN_PATH
