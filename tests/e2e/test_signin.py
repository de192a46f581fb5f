"""The browser sign-in in the real program: a click on a provider link opens the service's
authorize page in the default browser and lays the sign-in card over the page; the callback deep
link, launched as a desktop launches it, makes the program exchange the code, hand the session
over and revoke the token, store the web session cookie kn_web in the web view (kept across
starts) and open /app/. Refusals, callbacks that do not match, a failing hand-off, a Cancel
while the code exchange runs, the "confirm" outcome and a callback that launches the program.

The fake default browser only records the address; the test then asks the authorize page as a
browser would (signin_pages.approve), which issues a code bound to the PKCE challenge, and
launches the program with the callback it redirects to. The service checks the code verifier
against that challenge and the token, proof, nonce and hand-off code along the way
(signin_pages). The pages report the card (event "card") each time it is shown, set or removed.

The program runs with G_MESSAGES_DEBUG=kestrin, so its debug lines are written; no secret (code,
verifier, nonce, token, proof, hand-off code, session cookie) may appear in its output, in the
files of the session's HOME and XDG folders (besides the web view's cookie storage), in an
address given to the browser or in an address the web view loaded."""

import json
import os
import threading
import time
import urllib.parse

from kestrin_e2e import desktop, procs
from kestrin_e2e.app import APP_ID, settle
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.pages import APP, CONTROL_COLOURS
from kestrin_e2e.signin_pages import (
    AUTHORIZE, BROWSER_SESSION, BROWSER_SESSION_PATH, CODE, CODE_PATH, HANDOFF, HANDOFF_PATH,
    OTHER_COOKIE, PAGE_COOKIE_HEADER, REVOKE, REVOKE_PATH, SESSION_COOKIE, SIGNIN, SIGNIN_PAGE,
    approve, challenge_of, random_text)

AUTHORIZE_PREFIX = APP + "/api/v1/native/authorize?"
APP_HOME = APP + "/app/"
ROOT_URL = APP + "/"
CALLBACK = "kestrin://auth/callback?"
AUTHORIZE_KEYS = ["response_type", "client_id", "redirect_uri", "code_challenge_method",
                  "code_challenge", "state", "provider"]

WAITING = "Finish signing in in your browser."
WORKING = "Finishing sign-in\u2026"
CANCELED = "Sign-in was canceled. You can try again."
ERROR = "Sign-in could not finish. Please try again."

# The shell's own requests of the hand-off, by method and path.
NATIVE = {("POST", CODE_PATH): CODE, ("POST", HANDOFF_PATH): HANDOFF,
          ("DELETE", REVOKE_PATH): REVOKE, ("POST", BROWSER_SESSION_PATH): BROWSER_SESSION}

# The sign-in card's box, as drawn: white, at most 420 px wide, with 28 px of padding around
# its content, the button last (at least 44 px high).
CARD_WHITE = (0xFF, 0xFF, 0xFF)
CARD_WIDTH = 420
CARD_PADDING = 28


def compact(value):
    """A JSON object as the shell writes it: compact, keys in ascending order."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True).encode()


class SignInTest(E2ETestCase):

    def setUp(self):
        SIGNIN.reset()
        super().setUp()
        self.session.program_env["G_MESSAGES_DEBUG"] = "kestrin"
        self.launch_output = []   # what the later launches wrote
        self.test_secrets = set()  # secrets the test made up itself (codes of its callbacks)

    # -- driving ----------------------------------------------------------------------------

    def open_signin_page(self):
        app = self.start_app("kestrin://open/signin")
        self.wait_for_page_load(SIGNIN_PAGE)
        return app

    def click(self, app, control):
        app.click_box(app.wait_for_colour(CONTROL_COLOURS[control], f"the control {control}"))

    def start_signin(self, app, control="signin-google", keys=None):
        """Clicks a provider link (or presses `keys`); returns the address the default browser
        was given, once the waiting card shows."""
        before = len(self.session.browser_log())
        mark = self.service.mark()
        if keys:
            app.key(*keys)
        else:
            self.click(app, control)
        log = procs.wait_until(
            lambda: (lines := self.session.browser_log()) and len(lines) > before and lines,
            30, lambda: f"the default browser to be asked for the authorize page (it was asked"
            f" for {self.session.browser_log()})")
        self.assertEqual(len(log), before + 1, log)
        self.wait_for_card(mark, WAITING, "Cancel")
        return log[-1]

    def wait_for_card(self, since, message, button, timeout=45, **fields):
        return self.service.wait_for_report(timeout, since, "the sign-in card", event="card",
                                            shown="1", message=message, button=button,
                                            **fields)

    def wait_for_card_gone(self, since, timeout=45):
        return self.service.wait_for_report(timeout, since, "the sign-in card to go",
                                            event="card", shown="0")

    def cards(self, since, href=None):
        """What the pages reported of the card since `since` (on the page `href` only, when
        given): (shown, message) pairs."""
        return [(r["shown"], r["message"]) for r in self.service.reports(since)
                if r.get("event") == "card" and href in (None, r.get("href"))]

    def launch(self, link):
        """Launches the program with `link`, as the desktop does for a kestrin:// link."""
        result = self.second_launch(link)
        self.launch_output.append(result.stdout + result.stderr)
        return result

    def callback(self, state, code):
        """A callback deep link with a code, as the service's redirect writes it."""
        self.test_secrets.add(code)
        return f"{CALLBACK}state={state}&code={code}"

    def native_requests(self, since):
        """The shell's own hand-off requests since `since`: (endpoint name, request)."""
        return [(NATIVE[(r.method, r.path)], r) for r in self.service.requests(since)
                if (r.method, r.path) in NATIVE and not r.from_web_view]

    def native_names(self, since):
        return [name for name, _ in self.native_requests(since)]

    def wait_for_native(self, since, names, timeout=45):
        """Waits until the shell has sent the hand-off requests `names`, in this order."""
        return procs.wait_until(
            lambda: (found := self.native_requests(since))
            and [n for n, _ in found][:len(names)] == names and found,
            timeout, lambda: f"the requests {names} (the shell sent {self.native_names(since)})")

    def wait_for_card_on_screen(self, app):
        """The card's box on the screen: a white box of at most CARD_WIDTH pixels in the dimmed
        window (the page's own white is dimmed under it). The screen shows a page's changes a
        little after the page reports them."""
        def card_box():
            info = app.info()
            if info is None or not info.viewable:
                return None
            box = self.x11.capture_window(info).find_colour(CARD_WHITE)
            return box if box is not None and box.width <= CARD_WIDTH else None
        return procs.wait_until(card_box, 45, "the sign-in card on the screen", interval=0.3)

    def click_card_button(self, app):
        """A real click on the card's button, at the bottom left of its box, inside the
        padding."""
        box = self.wait_for_card_on_screen(app)
        self.x11.click(box.x + CARD_PADDING + 12, box.y + box.height - CARD_PADDING - 20)

    # -- what must never leak ---------------------------------------------------------------

    def quit(self, app):
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0, app.stderr())

    def assert_secrets_kept(self, apps, allowed_in_web_view=()):
        """No secret in the programs' output, in the session's files (the web view's cookie
        storage aside), in an address given to the browser or loaded by the web view. Call it
        once the programs have ended."""
        secrets = (SIGNIN.secrets() | self.test_secrets) - {None}
        self.assertTrue(secrets)
        outputs = [(a.name, a.stdout() + a.stderr()) for a in apps]
        outputs += [(f"launch {i + 1}", text) for i, text in enumerate(self.launch_output)]
        for name, text in outputs:
            self.assertEqual([s for s in secrets if s in text], [], f"a secret in {name}")
        cookie_storage = os.path.join(self.session.data_home, APP_ID, "web", "cookies.sqlite")
        folders = (self.session.home, self.session.config_home, self.session.data_home,
                   self.session.cache_home, self.session.state_home, self.session.runtime_dir,
                   self.session.tmp)
        looked_at = 0
        for folder in folders:
            for parent, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(parent, name)
                    if path.startswith(cookie_storage) or not os.path.isfile(path):
                        continue
                    with open(path, "rb") as f:
                        content = f.read()
                    looked_at += 1
                    self.assertEqual([s for s in secrets if s.encode() in content], [],
                                     f"a secret in {path}")
        self.assertGreater(looked_at, 0)
        for address in self.session.browser_log():
            self.assertEqual([s for s in secrets if s in address], [],
                             f"a secret in the address given to the browser: {address}")
        for r in self.service.requests(self.mark):
            if r.from_web_view:
                self.assertEqual([s for s in secrets - set(allowed_in_web_view) if s in r.url],
                                 [], f"a secret in an address the web view loaded: {r.url}")

    # -- the tests --------------------------------------------------------------------------

    def test_sign_in_through_the_browser_into_the_window(self):
        app = self.open_signin_page()

        # A real click on the provider link: the default browser gets the authorize page, with
        # its parameters in their order, and the card asks the user to finish there.
        address = self.start_signin(app)
        self.wait_for_card_on_screen(app)
        self.snapshot("waiting-card")
        self.assertTrue(address.startswith(AUTHORIZE_PREFIX), address)
        query = address[len(AUTHORIZE_PREFIX):]
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        self.assertEqual([k for k, _ in pairs], AUTHORIZE_KEYS, address)
        params = dict(pairs)
        self.assertEqual({k: params[k] for k in ("response_type", "client_id", "redirect_uri",
                                                 "code_challenge_method", "provider")},
                         {"response_type": "code", "client_id": "desktop-production",
                          "redirect_uri": "kestrin://auth/callback",
                          "code_challenge_method": "S256", "provider": "google"})
        self.assertIn("&redirect_uri=kestrin%3A%2F%2Fauth%2Fcallback&", address)
        self.assertRegex(params["code_challenge"], r"^[A-Za-z0-9_-]{43}$")
        self.assertRegex(params["state"], r"^[A-Za-z0-9_-]{43}$")
        # The start address itself never leaves the page.
        self.assertEqual([r for r in self.service.requests(self.mark)
                          if r.path == "/api/v1/web/auth/google/start"], [])

        # The user signs in in the browser; the service sends the browser to the callback,
        # which the desktop hands to the program as a later launch.
        callback = approve(address)
        self.assertTrue(callback.startswith(f"{CALLBACK}state={params['state']}&code="),
                        callback)
        code = urllib.parse.parse_qs(callback.split("?", 1)[1])["code"][0]
        mark = self.service.mark()
        launched = time.monotonic()
        self.launch(callback)
        self.wait_for_card(mark, WORKING, "Cancel")
        load = self.wait_for_page_load(APP_HOME, since=mark)
        loaded = next(r.time for r in self.service.requests(mark)
                      if r.path == "/report" and r.query.get("event") == "load"
                      and r.query.get("href") == APP_HOME)
        desktop.log(f"sign-in: callback launch to {APP_HOME} loaded:"
                    f" {loaded - launched:.2f} s")
        self.assertEqual(load["href"], APP_HOME)

        # Exactly the four requests, in order, with their exact bodies and headers.
        requests = self.native_requests(mark)
        self.assertEqual([n for n, _ in requests], [CODE, HANDOFF, REVOKE, BROWSER_SESSION])
        exchange, handoff, revoke, session = (r for _, r in requests)
        verifier = json.loads(exchange.body)["code_verifier"]
        self.assertEqual(challenge_of(verifier), params["code_challenge"])
        self.assertEqual(exchange.body, compact({
            "client_id": "desktop-production", "code": code, "code_verifier": verifier,
            "redirect_uri": "kestrin://auth/callback"}))
        token = handoff.headers.get("authorization", "")[len("Bearer "):]
        nonce = json.loads(handoff.body)["attempt_nonce"]
        proof = json.loads(handoff.body)["desktop_proof"]
        self.assertEqual(handoff.body, compact({"attempt_nonce": nonce, "desktop_proof": proof,
                                                "next": "desktop"}))
        self.assertEqual(revoke.body, b"")
        handoff_code = json.loads(session.body)["code"]
        self.assertEqual(session.body, compact({"attempt_nonce": nonce, "code": handoff_code}))
        self.assertEqual(session.target, BROWSER_SESSION_PATH + "?action=desktop")
        for r in (verifier, nonce, token):
            self.assertRegex(r, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(len({verifier, nonce, params["state"], token}), 4)
        self.assertEqual(SIGNIN.tokens(), [token])
        self.assertTrue(SIGNIN.revoked(token))
        # The nonce and the verifier never were in the authorize address.
        self.assertNotIn(nonce, address)
        self.assertNotIn(verifier, address)

        def headers(r):
            return {k: v for k, v in r.headers.items() if k not in ("host", "content-length")}
        self.assertEqual(headers(exchange), {"content-type": "application/json"})
        self.assertEqual(headers(handoff), {"authorization": "Bearer " + token,
                                            "content-type": "application/json"})
        self.assertEqual(headers(revoke), {"authorization": "Bearer " + token})
        # The browser session carries the window's cookies of the app host and the root host
        # (those the sign-in page set), not the one at /app.
        self.assertEqual(headers(session), {"content-type": "application/json",
                                            "cookie": PAGE_COOKIE_HEADER})

        # The window's own requests now carry the session cookie, and never the other cookie
        # of the answer.
        [issued] = SIGNIN.session_cookies()
        home = next(r for r in self.page_loads(since=mark) if r.url == APP_HOME)
        self.assertEqual(home.cookies.get(SESSION_COOKIE), issued)
        self.assertNotIn(OTHER_COOKIE, home.cookies)
        later = self.service.mark()
        self.launch("kestrin://open/after-sign-in")
        self.wait_for_page_load(APP + "/app/after-sign-in", since=later)
        page = next(r for r in self.page_loads(since=later)
                    if r.url == APP + "/app/after-sign-in")
        self.assertEqual(page.cookies.get(SESSION_COOKIE), issued)
        self.assertNotIn(OTHER_COOKIE, page.cookies)
        # No card on the pages after the sign-in, and no second sign-in attempt.
        settle(2)
        self.snapshot("signed-in")
        self.assertEqual(self.cards(mark, APP_HOME) + self.cards(later), [])
        self.assertEqual(len(self.session.browser_log()), 1)
        # The attempt is over: the same callback again finds none.
        repeat = self.service.mark()
        self.launch(callback)
        self.wait_for_card(repeat, ERROR, "Close")
        self.assertEqual(self.native_names(repeat), [])

        # The session is kept: after Quit and a new start the window still sends it.
        self.quit(app)
        restart = self.service.mark()
        again = self.start_app("kestrin://open/after-restart", name="kestrin-again")
        self.wait_for_page_load(APP + "/app/after-restart", since=restart)
        page = next(r for r in self.page_loads(since=restart)
                    if r.url == APP + "/app/after-restart")
        self.assertEqual(page.cookies.get(SESSION_COOKIE), issued)
        self.assertEqual(self.native_names(restart), [])
        self.quit(again)
        # The session cookie is in the web view's cookie storage, the one file where it may be.
        storage = os.path.join(self.session.data_home, APP_ID, "web", "cookies.sqlite")
        with open(storage, "rb") as f:
            self.assertIn(issued.encode(), f.read())
        self.assert_secrets_kept([app, again])

    def test_callbacks_that_do_not_match_and_refusals(self):
        app = self.open_signin_page()
        first_address = self.start_signin(app)
        first = dict(urllib.parse.parse_qsl(first_address.split("?", 1)[1]))
        # A second start replaces the first attempt. The card lies over the page, but it is no
        # barrier to the keyboard: from its button (which has the focus) Shift+Tab reaches the
        # provider link below, and Return follows it.
        second_address = self.start_signin(app, keys=("shift+Tab", "Return"))
        second = dict(urllib.parse.parse_qsl(second_address.split("?", 1)[1]))
        self.assertNotEqual(first["state"], second["state"])
        self.assertNotEqual(first["code_challenge"], second["code_challenge"])

        # The first attempt's callback no longer matches: the error card; nothing is sent.
        mark = self.service.mark()
        self.launch(self.callback(first["state"], random_text()))
        self.wait_for_card(mark, ERROR, "Close")
        self.wait_for_card_on_screen(app)
        self.snapshot("error-card")

        # Neither does one with a state of no attempt; the error shows again.
        mark = self.service.mark()
        self.launch(self.callback(random_text(), random_text()))
        self.wait_for_card(mark, ERROR, "Close")

        # The second attempt is still pending: the user refuses in the browser; the service
        # sends the browser back with access_denied, and the card says the sign-in was
        # canceled.
        SIGNIN.script(AUTHORIZE, refuse=True)
        refusal = approve(second_address)
        self.assertEqual(refusal, f"{CALLBACK}error=access_denied&state={second['state']}")
        mark = self.service.mark()
        self.launch(refusal)
        self.wait_for_card(mark, CANCELED, "Close")

        # The refusal ended the attempt: the same link again finds none.
        mark = self.service.mark()
        self.launch(refusal)
        self.wait_for_card(mark, ERROR, "Close")

        # A link that is no well-formed callback changes nothing.
        mark = self.service.mark()
        self.launch(f"{CALLBACK}state={second['state']}&code={random_text()}&iss=x")
        settle(2)
        self.assertEqual(self.cards(mark), [])
        self.assertEqual(self.native_names(self.mark), [])
        self.assertTrue(app.alive(), app.stderr())
        self.quit(app)
        self.assert_secrets_kept([app])

    def test_a_refused_hand_off_still_revokes_the_token(self):
        SIGNIN.script(HANDOFF, status=500)
        SIGNIN.script(REVOKE, status=500, times=2)
        app = self.open_signin_page()
        callback = approve(self.start_signin(app))
        mark = self.service.mark()
        self.launch(callback)
        self.wait_for_card(mark, WORKING, "Cancel")

        # The token is revoked (a second time after the first revoke failed), then the error
        # card shows; no browser session is asked for.
        self.wait_for_card(mark, ERROR, "Close")
        requests = self.native_requests(mark)
        self.assertEqual([n for n, _ in requests], [CODE, HANDOFF, REVOKE, REVOKE])
        token = requests[1][1].headers["authorization"]
        self.assertEqual([r.headers.get("authorization") for _, r in requests[2:]], [token] * 2)
        self.assertEqual(self.page_loads(since=mark), [])
        # The failure left one debug line, without any secret (checked below).
        output = app.stdout() + app.stderr()
        self.assertIn("sign-in: browser hand-off answered status 500", output)

        # The failed hand-off keeps its card: the same callback again (a repeated delivery)
        # changes nothing.
        repeat = self.service.mark()
        self.launch(callback)
        settle(2)
        self.assertEqual(self.cards(repeat), [])
        self.assertEqual(self.native_names(repeat), [])

        # The card's Close button ends it.
        closed = self.service.mark()
        self.click_card_button(app)
        self.wait_for_card_gone(closed)
        self.quit(app)
        self.assert_secrets_kept([app])

    def test_cancel_while_the_code_exchange_runs(self):
        held = threading.Event()
        script = SIGNIN.script(CODE, hold=held)
        app = self.open_signin_page()
        callback = approve(self.start_signin(app))
        mark = self.service.mark()
        self.launch(callback)
        self.wait_for_native(mark, [CODE])
        self.wait_for_card(mark, WORKING, "Cancel")
        self.wait_for_card_on_screen(app)
        self.snapshot("working-card")

        # Cancel on the card while the service has not answered yet: the card goes.
        canceled = self.service.mark()
        self.click_card_button(app)
        self.wait_for_card_gone(canceled)
        held.set()

        # When the answer comes, the token is revoked and nothing else happens: no hand-off,
        # no browser session, no card.
        self.wait_for_native(mark, [CODE, REVOKE])
        self.assertTrue(script.released_by_test, "the code exchange was answered before Cancel")
        [token] = SIGNIN.tokens()
        self.assertEqual(self.native_requests(mark)[1][1].headers.get("authorization"),
                         "Bearer " + token)
        self.assertTrue(SIGNIN.revoked(token))
        settle(3)
        self.assertEqual(self.native_names(mark), [CODE, REVOKE])
        self.assertEqual(self.cards(canceled), [("0", "")])
        self.assertEqual(self.page_loads(since=mark), [])
        self.quit(app)
        self.assert_secrets_kept([app])

    def test_confirm_opens_the_service_page_and_stores_no_cookie(self):
        confirm = random_text()
        SIGNIN.script(BROWSER_SESSION, body={"outcome": "confirm", "code": confirm})
        # From the app origin's root, which sets no cookies.
        app = self.start_app()
        self.wait_for_page_load(ROOT_URL)
        callback = approve(self.start_signin(app, "home-signin-google"))
        mark = self.service.mark()
        self.launch(callback)

        # The window opens the service's confirmation page for that code; the card goes.
        target = APP + BROWSER_SESSION_PATH + "?code=" + confirm
        self.wait_for_card(mark, WORKING, "Cancel")
        self.wait_for_page_load(target, since=mark)
        settle(2)
        self.snapshot("confirm-page")
        self.assertEqual(self.cards(mark, target), [])
        self.assertEqual(self.native_names(mark), [CODE, HANDOFF, REVOKE, BROWSER_SESSION])
        # The window had no cookie to give: the header is there, empty.
        session = self.native_requests(mark)[3][1]
        self.assertEqual(session.headers.get("cookie"), "")
        # The answer's Set-Cookie headers were not stored.
        [issued] = SIGNIN.session_cookies()
        page = next(r for r in self.page_loads(since=mark) if r.url == target)
        self.assertNotIn(SESSION_COOKIE, page.cookies)
        later = self.service.mark()
        self.launch("kestrin://open/after-confirm")
        self.wait_for_page_load(APP + "/app/after-confirm", since=later)
        page = next(r for r in self.page_loads(since=later)
                    if r.url == APP + "/app/after-confirm")
        self.assertEqual(page.cookies, {})
        self.assertEqual([r for r in self.service.requests(self.mark)
                          if SESSION_COOKIE in r.cookies or OTHER_COOKIE in r.cookies], [])
        self.assertTrue(issued)
        self.quit(app)
        self.assert_secrets_kept([app], allowed_in_web_view=(confirm,))

    def test_a_callback_that_launches_the_program(self):
        # No instance runs: the program starts with a well-formed callback, has no attempt,
        # and shows the error card once the first app page has loaded.
        callback = self.callback(random_text(), random_text())
        app = self.start_app(callback)
        self.wait_for_page_load(ROOT_URL)
        self.wait_for_card(self.mark, ERROR, "Close", href=ROOT_URL)
        self.wait_for_card_on_screen(app)
        self.snapshot("error-card-at-start")
        self.assertEqual(self.native_names(self.mark), [])
        self.assertEqual(self.session.browser_log(), [])
        self.quit(app)
        self.assert_secrets_kept([app])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
