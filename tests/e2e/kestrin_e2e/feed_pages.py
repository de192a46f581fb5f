"""The notification feed of the fake service, and the app pages of the notification tests.

Endpoints on the app host (what the shell's feed poller and click check ask):

    GET /api/v1/web/me                          {"authenticated": true, "webUserId": N} for the
                                                user of the kn_web cookie, else
                                                {"authenticated": false}
    GET /api/v1/web/desktop/notifications?cursor=N
                                                the next page of that user's feed:
                                                {"ownerId", "cursor", "events": [{"id", "title",
                                                "body", "url"}]}; 401 without a session, 409 for
                                                a cursor beyond the feed, 400 for one that is no
                                                number
    GET /api/v1/web/requests/count              {"pending": <FEED.pending>} (the key left out
                                                when it is MISSING); 401 without a session

Sessions: the kn_web value "feed-session-N" is web user N; any other non-empty value (one a
sign-in gave) is the fake user USER. Without kn_web nobody is signed in.

The feed is scriptable per test through FEED (reset() at the start of a test): the events of
each user, answers that replace the next feed replies (any status or body), events sent again
before the cursor, an identity answer that replaces the real one, and the pending count. A
cursor read for another web user than the one signed in (X-Kestrin-Expected-Web-User-Id) starts
that user's feed from its beginning.

App pages:

    /app/feed/signin/N         a plain app page whose reply signs web user N in (Set-Cookie
                               kn_web, persistent, so that it outlives a restart)
    /app/feed/quiet/N          the same without any script (no reports): a page that does
                               nothing at all, for measuring the program at rest
    /app/feed/console          an app page that runs what the test asks through FEED.command():
                               window.kestrinDesktop.notifications.refresh(), test(),
                               requestPermission(), and reports each outcome (event
                               "feed-command": seq, what, outcome, detail)
    /app/feed/console/as-N     the same page, signing web user N in
    /app/feed/console/sign-out the same page, signing out (kn_web removed)
    /app/feed/notes/...        where the feed's events lead (plain app pages)

The console page asks the service for its next command with a long poll
(GET /feed-console/next?after=SEQ); it runs only commands given after it was served.
"""

import collections
import json
import threading

from . import pages
from .pages import APP

ME = "/api/v1/web/me"
FEED_PATH = "/api/v1/web/desktop/notifications"
COUNT = "/api/v1/web/requests/count"
ENDPOINTS = (ME, FEED_PATH, COUNT)

SIGNIN = "/app/feed/signin/"
QUIET_SIGNIN = "/app/feed/quiet/"
CONSOLE = "/app/feed/console"
CONSOLE_AS = CONSOLE + "/as-"
CONSOLE_SIGN_OUT = CONSOLE + "/sign-out"
NOTES = "/app/feed/notes/"
NEXT_COMMAND = "/feed-console/next"

USER = 42          # the fake service's signed-in user
OTHER_USER = 43    # somebody else
PAGE_SIZE = 50     # events per feed page
LONG_POLL = 20.0   # seconds a console page's request for its next command is held
COOKIE_AGE = 30 * 24 * 3600

MISSING = object()  # FEED.pending: the reply has no "pending" key


def session_value(user):
    """The kn_web value of web user `user`'s session."""
    return f"feed-session-{user}"


def event(n, user=USER, absolute=False, title=None, body=None):
    """Event `n` of `user`'s feed; it leads to /app/feed/notes/USER-N (written as an absolute
    address when `absolute`)."""
    path = f"{NOTES}{user}-{n}"
    return {
        "id": f"evt-{user}-{n}",
        "title": title if title is not None else f"Booking request {n}",
        "body": body if body is not None else f"Saturday 14:00, {n} guests & a dog",
        "url": APP + path if absolute else path,
    }


def target_of(ev):
    """The address a click on the notification of event `ev` opens."""
    return ev["url"] if ev["url"].startswith("https://") else APP + ev["url"]


class FakeFeed:
    """The feed's state; every method may be called from any thread."""

    def __init__(self):
        self._lock = threading.Condition()
        self.reset()

    def reset(self):
        with self._lock:
            self._events = {}                     # user -> [event]
            self._answers = collections.deque()   # (status, body bytes) for the next feed replies
            self._identity = None                 # replaces the identity answer when set
            self._pending = 0
            self._replay = 0                      # events before the cursor sent again
            self._commands = []                   # the console pages' commands, in order
            self._drops = 0                       # feed requests to leave without an answer
            self._lock.notify_all()

    # -- scripting ---------------------------------------------------------------------------

    def add_events(self, user, *events):
        with self._lock:
            self._events.setdefault(user, []).extend(dict(e) for e in events)

    def events(self, user):
        with self._lock:
            return [dict(e) for e in self._events.get(user, [])]

    def answer_feed(self, status=200, body=b""):
        """The next feed request (whoever asks) gets this reply instead of the feed's page. A
        body that is not bytes is sent as JSON."""
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body, separators=(",", ":"))
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            self._answers.append((status, body))

    def drop_feed(self, count=1):
        """The next `count` feed requests get no answer at all: their connection is closed as
        soon as the request has arrived (as when the network goes away under it)."""
        with self._lock:
            self._drops += count

    def replay(self, count):
        """From now on every page starts with the `count` events before its cursor again (a
        service that delivers at least once)."""
        with self._lock:
            self._replay = count

    def set_identity(self, answer):
        """The identity request's reply body from now on (a JSON value), or None for the real
        answer."""
        with self._lock:
            self._identity = answer

    @property
    def pending(self):
        with self._lock:
            return self._pending

    @pending.setter
    def pending(self, value):
        with self._lock:
            self._pending = value

    def command(self, what):
        """Asks the console page to run `what` ("refresh", "test", "permission"); returns the
        command's number, which its report carries as seq."""
        with self._lock:
            self._commands.append(what)
            self._lock.notify_all()
            return len(self._commands)

    def _commands_given(self):
        with self._lock:
            return len(self._commands)

    # -- answering ---------------------------------------------------------------------------

    def user_of(self, request):
        """The web user of the request's kn_web cookie, or None."""
        value = _cookies(request.headers.get("cookie", "")).get("kn_web")
        if not value:
            return None
        prefix = "feed-session-"
        if value.startswith(prefix) and value[len(prefix):].isdigit():
            return int(value[len(prefix):])
        return USER

    def _identity_answer(self, request):
        with self._lock:
            if self._identity is not None:
                return _json(200, self._identity)
        user = self.user_of(request)
        if user is None:
            return _json(200, {"authenticated": False})
        return _json(200, {"authenticated": True, "webUserId": user, "name": f"User {user}"})

    def _feed_answer(self, request):
        with self._lock:
            if self._drops > 0:
                self._drops -= 1
                return _hang_up
            if self._answers:
                status, body = self._answers.popleft()
                return status, body, "application/json", None
        user = self.user_of(request)
        if user is None:
            return _json(401, {"error": "not signed in"})
        cursor = request.query.get("cursor", "")
        if not cursor.isdigit():
            return _json(400, {"error": "bad cursor"})
        cursor = int(cursor)
        # A cursor read for another web user means nothing for this one: the feed starts over.
        expected = request.headers.get("x-kestrin-expected-web-user-id", "0")
        if expected.isdigit() and int(expected) not in (0, user):
            cursor = 0
        events = self.events(user)
        if cursor > len(events):
            return _json(409, {"error": "unknown cursor"})
        with self._lock:
            start = max(cursor - self._replay, 0)
        page = events[start:cursor + PAGE_SIZE]
        return _json(200, {"ownerId": user, "cursor": start + len(page), "events": page})

    def _count_answer(self, request):
        if self.user_of(request) is None:
            return _json(401, {"error": "not signed in"})
        pending = self.pending
        return _json(200, {} if pending is MISSING else {"pending": pending})

    def _next_command(self, request):
        after = request.query.get("after", "")
        after = int(after) if after.isdigit() else 0
        with self._lock:
            self._lock.wait_for(lambda: len(self._commands) > after, LONG_POLL)
            if len(self._commands) <= after:
                return 204, b"", "text/plain", None
            return _json(200, {"seq": after + 1, "what": self._commands[after]})

    def route(self, request):
        if request.host != "app.kestrin.test":
            return None
        path = request.path
        if path == ME:
            return self._identity_answer(request)
        if path == FEED_PATH:
            return self._feed_answer(request)
        if path == COUNT:
            return self._count_answer(request)
        if path == NEXT_COMMAND:
            return self._next_command(request)
        if path.startswith(SIGNIN) and path[len(SIGNIN):].isdigit():
            user = int(path[len(SIGNIN):])
            return _html(pages.app_page(path), _sign_in(user))
        if path.startswith(QUIET_SIGNIN) and path[len(QUIET_SIGNIN):].isdigit():
            user = int(path[len(QUIET_SIGNIN):])
            return _html("<!doctype html><html lang=en><head><meta charset=utf-8>"
                         "<title>Kestrin</title></head><body><h1>Signed in</h1></body></html>",
                         _sign_in(user))
        if path == CONSOLE:
            return _html(self._console_page())
        if path.startswith(CONSOLE_AS) and path[len(CONSOLE_AS):].isdigit():
            return _html(self._console_page(), _sign_in(int(path[len(CONSOLE_AS):])))
        if path == CONSOLE_SIGN_OUT:
            return _html(self._console_page(),
                         {"Set-Cookie": "kn_web=; Path=/; Secure; HttpOnly; Max-Age=0"})
        return None

    def _console_page(self):
        script = """
(() => {
  let after = %d;
  const message = (e) => String(e && e.message !== undefined ? e.message : e);
  const run = (what) => {
    const n = window.kestrinDesktop.notifications;
    if (what === 'refresh') return n.refresh();
    if (what === 'test') return n.test();
    if (what === 'permission') return n.requestPermission();
    throw new Error('unknown command ' + what);
  };
  const loop = async () => {
    for (;;) {
      let command = null;
      try {
        const reply = await fetch('%s?after=' + after, {cache: 'no-store'});
        if (reply.status === 200) command = await reply.json();
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      if (!command) continue;
      after = command.seq;
      let outcome, detail;
      try {
        detail = JSON.stringify(await run(command.what));
        outcome = 'resolved';
      } catch (e) {
        outcome = 'rejected';
        detail = message(e);
      }
      await kestrinTestReport('feed-command',
                              {seq: String(command.seq), what: command.what, outcome, detail});
    }
  };
  addEventListener('load', loop);
})();
""" % (self._commands_given(), NEXT_COMMAND)
        return pages._page("Kestrin feed console", "<h1>Notifications console</h1>", script)


def _hang_up(handler):
    """Closes the request's connection without a word."""
    handler.close_connection = True


def _cookies(header):
    out = {}
    for part in header.split(";"):
        name, sep, value = part.strip().partition("=")
        if sep and name not in out:
            out[name] = value
    return out


def _json(status, value):
    return (status, json.dumps(value, separators=(",", ":")).encode("utf-8"), "application/json",
            None)


def _html(page, headers=None):
    return 200, page.encode("utf-8"), "text/html; charset=utf-8", headers


def _sign_in(user):
    return {"Set-Cookie": f"kn_web={session_value(user)}; Path=/; Secure; HttpOnly;"
                          f" SameSite=Lax; Max-Age={COOKIE_AGE}"}


FEED = FakeFeed()
pages.register(FEED.route)

