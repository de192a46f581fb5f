"""The demo's web app: what the demo service shows in the window when scripts/run runs it, a
small booking inbox that looks and behaves like the real service's web app. The end-to-end tests
never see it: it answers only once DEMO.enable() has been called (tests/e2e/demo does), and
then only for its own addresses and the app origin's root.

    https://app.kestrin.test/                      signed out: the sign-in page ("Sign in with
                                                   Google", the provider link the page bridge
                                                   turns into the browser sign-in); signed in:
                                                   the inbox
    https://app.kestrin.test/app/                  the inbox: the guests' requests, newest first,
                                                   filled as the demo feed gains events (the page
                                                   asks /app/inbox.json every two seconds and
                                                   tells the desktop to look for notifications
                                                   when a new one arrives)
    https://app.kestrin.test/app/requests/N        one request: the guest's message, Print, the
                                                   booking's PDF to download, the booking in the
                                                   calendar (book.kestrin.test, stays in the
                                                   window) and the guest's own website (an
                                                   outside site: the browser opens it)
    https://app.kestrin.test/app/requests/N/booking-N.pdf   the attachment
    https://book.kestrin.test/calendar             the booking calendar of the week

Signed in means the request carried the web session (the cookie kn_web), as everywhere in the
fake service. Requests are added with DEMO.add_request(); feed_demo.FeedDemo adds one with each
feed event, whose address is the request's page.
"""

import datetime
import html
import json
import threading
import urllib.parse

from . import pages

APP = pages.APP
BOOK = pages.BOOK
OUTSIDE = pages.OUTSIDE
INBOX = "/app/"
INBOX_JSON = "/app/inbox.json"
REQUESTS = "/app/requests/"
CALENDAR = "/calendar"
SETTINGS = "/app/settings"
SIGN_IN_COLOUR = pages.CONTROL_COLOURS["home-signin-google"]

GUESTS = [
    ("Alex Moreau", "AM", "#7c5cd6"), ("Samira Haddad", "SH", "#d0653a"),
    ("Noor van Dijk", "ND", "#2f8f7a"), ("Kim Larsen", "KL", "#c2457a"),
    ("Ana Souza", "AS", "#3a78c9"), ("Jonas Weber", "JW", "#8a6d1f"),
]
ROOMS = ["Garden room", "Harbour suite", "Attic room", "Family room"]
KINDS = [("New booking request", "would like to stay"),
         ("Question about a booking", "asks about breakfast and late check-in for"),
         ("Change of dates", "would like to move their stay to"),
         ("Booking confirmed", "confirmed the stay")]

# A one-page PDF saying which booking it is (valid enough for any viewer).
_PDF = """%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R
/Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << /Length 60 >> stream
BT /F1 18 Tf 72 760 Td (Kestrin booking {number}) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Root 1 0 R >>
%%EOF
"""


class DemoInbox:
    """The demo's requests; every method may be called from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._enabled = False
        self._requests = []

    def enable(self):
        with self._lock:
            self._enabled = True

    @property
    def enabled(self):
        with self._lock:
            return self._enabled

    def add_request(self, number, when=None):
        """Adds request `number` (its guest, room and dates follow from the number); returns its
        notification's title and body."""
        guest, initials, colour = GUESTS[number % len(GUESTS)]
        kind, verb = KINDS[number % len(KINDS)]
        day = datetime.date(2026, 6, 1) + datetime.timedelta(days=3 * number % 28)
        nights = 1 + number % 4
        guests = 1 + number % 4
        request = {
            "number": number, "guest": guest, "initials": initials, "colour": colour,
            "kind": kind, "room": ROOMS[number % len(ROOMS)], "nights": nights, "guests": guests,
            "arrival": day.strftime("%a %d %b"),
            "departure": (day + datetime.timedelta(days=nights)).strftime("%a %d %b"),
            "received": (when or datetime.datetime.now()).strftime("%H:%M"),
            "message": (f"Hello! {guest.split()[0]} {verb} {day.strftime('%A %d %B')}"
                        f" for {nights} night{'s' if nights > 1 else ''},"
                        f" {guests} guest{'s' if guests > 1 else ''}. Is the"
                        f" {ROOMS[number % len(ROOMS)].lower()} free? Thank you."),
        }
        with self._lock:
            self._requests.append(request)
        body = (f"{guest}: {request['arrival']}, {nights} night{'s' if nights > 1 else ''},"
                f" {guests} guest{'s' if guests > 1 else ''}")
        return f"{kind} #{number}", body

    def requests(self):
        with self._lock:
            return [dict(r) for r in reversed(self._requests)]

    def request(self, number):
        with self._lock:
            return next((dict(r) for r in self._requests if r["number"] == number), None)

    # -- the pages ---------------------------------------------------------------------------

    def route(self, request):
        if not self.enabled:
            return None
        signed_in = "kn_web" in request.cookies
        host, path = request.host, request.path
        if host == "book.kestrin.test" and path == CALENDAR:
            return _html(calendar_page(self.requests(), request.query.get("request", "")))
        if host != "app.kestrin.test":
            return None
        if path == "/":
            return _html(inbox_page(self.requests()) if signed_in else sign_in_page())
        if path in ("/app", INBOX):
            return _html(inbox_page(self.requests()) if signed_in else sign_in_page())
        if path == SETTINGS:
            return _html(settings_page() if signed_in else sign_in_page())
        if path == INBOX_JSON:
            if not signed_in:
                return 401, b"{}", "application/json", None
            body = json.dumps([_summary(r) for r in self.requests()]).encode()
            return 200, body, "application/json", None
        if path.startswith(REQUESTS):
            rest = path[len(REQUESTS):].split("/")
            if not rest[0].isdigit():
                return None
            found = self.request(int(rest[0]))
            if found is None or not signed_in:
                return _html(sign_in_page() if not signed_in else _not_found())
            if len(rest) == 1:
                return _html(request_page(found))
            if len(rest) == 2 and rest[1] == f"booking-{found['number']}.pdf":
                return (200, _PDF.format(number=found["number"]).encode(), "application/pdf",
                        {"Content-Disposition":
                         f'attachment; filename="booking-{found["number"]}.pdf"'})
        return None


DEMO = DemoInbox()


def _html(page):
    return 200, page.encode("utf-8"), "text/html; charset=utf-8", None


def _summary(r):
    return {k: r[k] for k in ("number", "guest", "initials", "colour", "kind", "arrival",
                              "nights", "guests", "received")}


_STYLE = """
:root { --accent: #1f6f8b; --ink: #1d2433; --muted: #667085; --line: #e4e7ec; --bg: #f5f6f8; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--ink);
       font: 15px/1.5 Cantarell, "Noto Sans", "DejaVu Sans", sans-serif; }
a { color: var(--accent); text-decoration: none; }
header { display: flex; align-items: center; gap: 28px; height: 60px; padding: 0 28px;
         background: #ffffff; border-bottom: 1px solid var(--line); }
.brand { display: flex; align-items: center; gap: 10px; font-weight: 700; font-size: 18px;
         color: var(--ink); }
.brand svg { width: 30px; height: 30px; }
nav { display: flex; gap: 4px; }
nav a { padding: 6px 12px; border-radius: 8px; color: var(--muted); font-weight: 600; }
nav a.here { background: #e7f1f5; color: var(--accent); }
.who { margin-left: auto; display: flex; align-items: center; gap: 10px; color: var(--muted); }
.avatar { display: inline-flex; align-items: center; justify-content: center; flex: none;
          width: 40px; height: 40px; border-radius: 50%; color: #fff; font-weight: 700;
          font-size: 14px; }
.avatar.small { width: 32px; height: 32px; font-size: 12px; }
main { max-width: 920px; margin: 28px auto; padding: 0 24px; }
h1 { font-size: 26px; margin: 0 0 4px; }
.sub { color: var(--muted); margin: 0 0 22px; }
.card { background: #fff; border: 1px solid var(--line); border-radius: 14px; }
.list a { display: flex; align-items: center; gap: 16px; padding: 16px 20px; color: inherit;
          border-bottom: 1px solid var(--line); }
.list a:last-child { border-bottom: none; }
.list a:hover { background: #fafbfc; }
.list .what { flex: 1; min-width: 0; }
.list .title { font-weight: 700; }
.list .detail { color: var(--muted); white-space: nowrap; overflow: hidden;
                text-overflow: ellipsis; }
.list .time { color: var(--muted); font-size: 13px; }
.dot { width: 9px; height: 9px; border-radius: 50%; background: var(--accent); }
.empty { padding: 48px; text-align: center; color: var(--muted); }
.badge { display: inline-block; padding: 2px 10px; border-radius: 999px; background: #e7f1f5;
         color: var(--accent); font-size: 13px; font-weight: 700; }
.crumbs { color: var(--muted); margin-bottom: 14px; }
.request { padding: 26px 28px; }
.request .head { display: flex; align-items: center; gap: 14px; margin-bottom: 18px; }
.facts { display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; margin: 18px 0; }
.facts div { background: var(--bg); border-radius: 10px; padding: 10px 14px; }
.facts b { display: block; font-size: 12px; color: var(--muted); text-transform: uppercase;
           letter-spacing: .04em; }
blockquote { margin: 0; padding: 14px 18px; border-left: 4px solid var(--accent);
             background: #f8fafb; border-radius: 0 10px 10px 0; }
.actions { display: flex; flex-wrap: wrap; gap: 10px; margin-top: 22px; }
.button { display: inline-flex; align-items: center; gap: 8px; padding: 9px 16px;
          border-radius: 9px; border: 1px solid var(--line); background: #fff; color: var(--ink);
          font: inherit; font-weight: 600; cursor: pointer; }
.button.primary { background: var(--accent); border-color: var(--accent); color: #fff; }
.welcome { display: grid; grid-template-columns: 1.1fr 1fr; gap: 40px; align-items: center;
           max-width: 980px; margin: 70px auto; padding: 0 32px; }
.welcome h1 { font-size: 38px; line-height: 1.2; margin-bottom: 14px; }
.welcome p { color: var(--muted); font-size: 17px; }
.signin { padding: 32px; }
.signin h2 { margin: 0 0 6px; font-size: 20px; }
.signin p { font-size: 15px; margin: 0 0 22px; }
.provider { display: flex; align-items: center; justify-content: center; gap: 10px;
            height: 48px; border-radius: 10px; color: #fff; font-weight: 700; }
.provider.google { background: #1a73e8; }
.provider.other { margin-top: 10px; background: #fff; color: var(--ink);
                  border: 1px solid var(--line); }
.fine { margin-top: 18px; font-size: 13px; color: var(--muted); }
.week { display: grid; grid-template-columns: repeat(7, 1fr); gap: 8px; padding: 18px; }
.day { min-height: 200px; background: var(--bg); border-radius: 10px; padding: 10px; }
.day b { display: block; color: var(--muted); font-size: 13px; margin-bottom: 8px; }
.stay { border-radius: 8px; padding: 6px 8px; margin-bottom: 6px; color: #fff; font-size: 13px; }
.stay.here { outline: 3px solid #f0b429; }
"""

_LOGO = ('<svg viewBox="0 0 32 32" aria-hidden="true"><rect width="32" height="32" rx="9"'
         ' fill="#1f6f8b"/><path d="M7 20c4-1 7-4 9-9 1 4 4 7 9 8-4 1-7 2-9 6-2-4-5-5-9-5z"'
         ' fill="#fff"/></svg>')


def _document(title, body, script=""):
    # With the fake service's reporting probe, which the demo waits for (it shows nothing).
    return ("<!doctype html><html lang=en><head><meta charset=utf-8>"
            f"<title>{html.escape(title)}</title><style>{_STYLE}</style>"
            f"<script>{pages._PROBE}</script></head>"
            f"<body>{body}<script>{script}</script></body></html>")


def _header(here, signed_in=True):
    links = [("Inbox", APP + INBOX), ("Calendar", BOOK + CALENDAR),
             ("Settings", APP + SETTINGS)]
    nav = "".join(f'<a class="{"here" if name == here else ""}" href="{href}">{name}</a>'
                  for name, href in links) if signed_in else ""
    who = ('<div class="who">Harbour View B&amp;B'
           '<span class="avatar small" style="background:#1f6f8b">HV</span></div>'
           if signed_in else "")
    return f'<header><a class="brand" href="{APP}/">{_LOGO} Kestrin</a><nav>{nav}</nav>{who}</header>'


def sign_in_page():
    colour = "#%02x%02x%02x" % SIGN_IN_COLOUR
    body = f"""{_header("", signed_in=False)}
<div class="welcome">
  <div>
    <h1>Every guest request,<br>in one calm inbox.</h1>
    <p>Kestrin gathers booking requests, questions and changes from every channel, tells you
       the moment a new one arrives, and keeps your calendar in step.</p>
  </div>
  <div class="card signin">
    <h2>Sign in</h2>
    <p class="sub">Use the account of your guest house.</p>
    <a class="provider google" style="background:{colour}"
       href="{pages.GOOGLE_START}">Sign in with Google</a>
    <div class="fine">Your web browser opens to sign you in; then you are back here.</div>
  </div>
</div>"""
    return _document("Kestrin — Sign in", body)


def _row(r):
    return (f'<a href="{APP}{REQUESTS}{r["number"]}">'
            f'<span class="avatar" style="background:{r["colour"]}">{r["initials"]}</span>'
            f'<span class="what"><span class="title">{html.escape(r["guest"])}'
            f' · {html.escape(r["kind"])}</span>'
            f'<div class="detail">{html.escape(r["arrival"])}, {r["nights"]} night'
            f'{"s" if r["nights"] > 1 else ""}, {r["guests"]} guest'
            f'{"s" if r["guests"] > 1 else ""}</div></span>'
            f'<span class="time">{r["received"]}</span><span class="dot"></span></a>')


def inbox_page(requests):
    rows = "".join(_row(r) for r in requests)
    empty = ('<div class="empty">No requests yet.<br>New ones appear here, and on your desktop,'
             " as they arrive.</div>")
    body = f"""{_header("Inbox")}
<main>
  <h1>Inbox <span class="badge" id="count">{len(requests)} open</span></h1>
  <p class="sub">Requests from your guests, newest first.</p>
  <div class="card list" id="list">{rows or empty}</div>
</main>"""
    # The page follows the inbox, and asks the desktop to look for notifications when a new
    # request arrives (the page interface of the desktop client).
    script = """
(() => {
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;',
                                                          '>': '&gt;', '"': '&quot;'}[c]));
  const plural = (n, word) => n + ' ' + word + (n > 1 ? 's' : '');
  let known = %d;
  const row = (r) => '<a href="%s' + r.number + '"><span class="avatar" style="background:'
      + r.colour + '">' + esc(r.initials) + '</span><span class="what"><span class="title">'
      + esc(r.guest) + ' · ' + esc(r.kind) + '</span><div class="detail">' + esc(r.arrival)
      + ', ' + plural(r.nights, 'night') + ', ' + plural(r.guests, 'guest')
      + '</div></span><span class="time">' + esc(r.received)
      + '</span><span class="dot"></span></a>';
  // Says how many requests it shows (the demo waits for the inbox to fill before its picture).
  const shown = () => window.kestrinTestReport
      && kestrinTestReport('inbox', {count: String(known)});
  addEventListener('load', shown);
  setInterval(async () => {
    try {
      const reply = await fetch('%s', {cache: 'no-store'});
      if (!reply.ok) return;
      const requests = await reply.json();
      if (requests.length === known) return;
      known = requests.length;
      document.getElementById('list').innerHTML = requests.map(row).join('');
      document.getElementById('count').textContent = known + ' open';
      shown();
      const desktop = window.kestrinDesktop;
      if (desktop && desktop.notifications) desktop.notifications.refresh().catch(() => {});
    } catch (e) { /* the next round tries again */ }
  }, 2000);
})();
""" % (len(requests), APP + REQUESTS, INBOX_JSON)
    return _document("Kestrin — Inbox", body, script)


def request_page(r):
    number = r["number"]
    pdf = f"{APP}{REQUESTS}{number}/booking-{number}.pdf"
    site = f"{OUTSIDE}/guests/{urllib.parse.quote(r['guest'].split()[0].lower())}"
    body = f"""{_header("Inbox")}
<main>
  <div class="crumbs"><a href="{APP}{INBOX}">Inbox</a> › Request #{number}</div>
  <div class="card request">
    <div class="head">
      <span class="avatar" style="background:{r["colour"]}">{r["initials"]}</span>
      <div><h1>{html.escape(r["kind"])}</h1>
        <div class="sub" style="margin:0">{html.escape(r["guest"])} · received
          {r["received"]}</div></div>
    </div>
    <div class="facts">
      <div><b>Arrival</b>{html.escape(r["arrival"])}</div>
      <div><b>Departure</b>{html.escape(r["departure"])}</div>
      <div><b>Guests</b>{r["guests"]}</div>
      <div><b>Room</b>{html.escape(r["room"])}</div>
    </div>
    <blockquote>{html.escape(r["message"])}</blockquote>
    <div class="actions">
      <button class="button primary" onclick="window.print()">Print</button>
      <a class="button" href="{pdf}" download>Download booking-{number}.pdf</a>
      <a class="button" href="{BOOK}{CALENDAR}?request={number}">Open in calendar</a>
      <a class="button" href="{site}" target="_blank">{html.escape(r["guest"].split()[0])}’s
         website ↗</a>
    </div>
  </div>
</main>"""
    return _document(f"Kestrin — Request #{number}", body)


def calendar_page(requests, highlight):
    days = [datetime.date(2026, 6, 1) + datetime.timedelta(days=i) for i in range(7)]
    columns = []
    for i, day in enumerate(days):
        stays = "".join(
            f'<div class="stay{" here" if str(r["number"]) == highlight else ""}"'
            f' style="background:{r["colour"]}">{html.escape(r["guest"])}<br>'
            f'{html.escape(r["room"])}</div>'
            for r in requests if (r["number"] * 3) % 7 == i)
        columns.append(f'<div class="day"><b>{day.strftime("%a %d")}</b>{stays}</div>')
    body = f"""{_header("Calendar")}
<main style="max-width:1100px">
  <div class="crumbs"><a href="{APP}{INBOX}">Inbox</a> › Calendar</div>
  <h1>Week of 1 June</h1>
  <p class="sub">Bookings by arrival day. Served by the booking host, inside the window.</p>
  <div class="card week">{"".join(columns)}</div>
</main>"""
    return _document("Kestrin Bookings — Calendar", body)


def settings_page():
    body = f"""{_header("Settings")}
<main>
  <h1>Settings</h1>
  <p class="sub">Harbour View B&amp;B</p>
  <div class="card request">
    <p><b>Desktop notifications</b><br>New requests, questions and changes of dates.</p>
    <p><b>Working hours</b><br>Monday to Saturday, 8:00 to 20:00.</p>
    <p style="margin-bottom:0"><b>Rooms</b><br>{", ".join(ROOMS)}.</p>
  </div>
</main>"""
    return _document("Kestrin — Settings", body)


def _not_found():
    return _document("Kestrin — Not found", f"{_header('')}<main><h1>Not found</h1>"
                     "<p class=sub>This request does not exist (any more).</p></main>")


pages.register(DEMO.route)
