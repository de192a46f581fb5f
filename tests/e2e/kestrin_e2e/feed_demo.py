"""Notifications in the demo: the demo service's feed gains an event every 20 to 30 s for the
signed-in demo user (feed_pages.USER; any session a sign-in gave counts as that user), and the
pending count follows the number of events. Each event is a guest's request in the demo's web
app (demo_pages.DEMO), and its notification leads to the request's page.

The demo's notification server is the recording one of the test session, which shows nothing
on the screen, so the terminal shows what it got: each notification with its number, and each
launcher-badge signal. Typing a notification's number and Enter clicks it, as a click in a
notification centre does; typing "s" and Enter signs the demo user in without the browser
(an app page whose reply sets the session cookie)."""

import html
import random
import subprocess
import sys
import threading

from . import demo_pages, feed_pages, procs
from .feed_pages import FEED, USER
from .notification_bus import LauncherListener, NotificationBus

TITLES = ["New booking request", "Booking confirmed", "Message from a guest", "Review received",
          "Payment received", "Booking cancelled"]
NAMES = ["Alex", "Sam", "Noor", "Kim", "Ana", "Jo"]
SIGN_IN_LINK = "kestrin://open" + (feed_pages.SIGNIN + str(USER))[len("/app"):]


class FeedDemo:

    def __init__(self, binary, session, env, say, first_after=8.0, every=(20.0, 30.0),
                 at_most=None):
        """A new event `first_after` seconds from the start, then every `every` (a range of
        seconds), `at_most` of them (no end when None)."""
        self.binary = binary
        self.session = session
        self.env = env
        self.say = say
        self.first_after = first_after
        self.every = every
        self.at_most = at_most
        self._stop = threading.Event()
        self.bus = None
        self.dock = None

    def start(self):
        FEED.reset()
        self.bus = NotificationBus(self.session)
        self.dock = LauncherListener(self.session).start()
        for target in (self._produce, self._watch):
            threading.Thread(target=target, name=target.__name__, daemon=True).start()
        if sys.stdin is not None and sys.stdin.isatty():
            threading.Thread(target=self._read_input, name="input", daemon=True).start()
        low, high = self.every
        self.say(f"notifications: the demo feed gains an event every {low:.0f}-{high:.0f} s for"
                 " the signed-in demo user; they and the launcher badge show here. Type a"
                 " notification's number and Enter to click it; type s and Enter to sign in"
                 f" ({SIGN_IN_LINK})")
        return self

    def stop(self):
        self._stop.set()
        if self.dock is not None:
            self.dock.stop()

    def _produce(self):
        n = 0
        wait = self.first_after
        while not self._stop.wait(wait):
            n += 1
            if demo_pages.DEMO.enabled:
                # A request of the demo's web app; its notification leads to its page.
                title, body = demo_pages.DEMO.add_request(n)
                event = feed_pages.event(n, USER, title=title, body=body)
                event["url"] = f"{demo_pages.REQUESTS}{n}"
            else:
                event = feed_pages.event(
                    n, USER, title=f"{random.choice(TITLES)} #{n}",
                    body=f"{random.choice(NAMES)}: Saturday {12 + n % 8}:00, {1 + n % 4} guests")
            FEED.add_events(USER, event)
            FEED.pending = n
            if self.at_most is not None and n >= self.at_most:
                return
            wait = random.uniform(*self.every)

    def _watch(self):
        shown = signals = 0
        while not self._stop.wait(0.5):
            try:
                notices = self.bus.notices()
            except Exception:  # noqa: BLE001 - the server is not there (yet); try again
                notices = []
            for notice in notices[shown:]:
                self.say(f"notification {notice.server_id}: {notice.summary} -"
                         f" {html.unescape(notice.body)}  (type {notice.server_id} and Enter to"
                         " click it)")
            shown = max(shown, len(notices))
            found = self.dock.signals()
            for signal in found[signals:]:
                count, visible = LauncherListener.badge(signal)
                self.say(f"launcher badge: {count if visible else 'none'}"
                         f" ({signal.get('app_uri')})")
            signals = len(found)

    def _read_input(self):
        for line in sys.stdin:
            if self._stop.is_set():
                return
            word = line.strip()
            if word == "s":
                self.say(f"signing the demo user in: {SIGN_IN_LINK}")
                self._launch_again(SIGN_IN_LINK)
            elif word.isdigit():
                self.say(f"clicking notification {word}")
                try:
                    self.bus.click(int(word))
                except Exception as e:  # noqa: BLE001 - said, and the demo goes on
                    self.say(f"the click could not be sent: {e}")
            elif word:
                self.say("type a notification's number, or s to sign in")

    def _launch_again(self, *args):
        """Launches the program again with `args` (the running copy gets them)."""
        proc = procs.spawn([self.binary, *args], env=self.env, cwd=self.session.home,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.say("the second launch did not end; stopped")
        finally:
            procs.stop(proc)
