"""The pages of the fake Kestrin service.

Every page reports to the service (GET /report?event=...) so that the tests can see what the
page saw: its address, window.innerWidth and devicePixelRatio (which follow the page zoom), and
the outcome of the commands it tried. Clickable controls are large blocks, each in a colour of
its own (CONTROL_COLOURS), so that a test finds them in a screenshot whatever the zoom and the
height of the window's menu bar, and clicks them with real input events. Pages also report the
shell's sign-in card (event "card": shown, message, button, focused) each time it is shown,
changed or removed, and app pages say whether the request carried the web session (kn_web).
"""

import html
import json

APP = "https://app.kestrin.test"
API = "https://api.kestrin.test"
BOOK = "https://book.kestrin.test"
ROOT = "https://kestrin.test"
OUTSIDE = "https://elsewhere.test"

# Reporting and zoom probe, on every page of the service.
_PROBE = r"""
(() => {
  let n = 0;  // orders the reports of one page, which may arrive out of order
  const report = (event, extra) => {
    n += 1;
    const q = new URLSearchParams(Object.assign(
        {event, n: String(n), href: location.href, iw: String(innerWidth),
         dpr: String(devicePixelRatio)},
        extra || {}));
    return fetch(location.origin + '/report?' + q, {cache: 'no-store', mode: 'no-cors'})
        .catch(() => {});
  };
  window.kestrinTestReport = report;
  addEventListener('load', () => report('load'));
  let last = innerWidth + ' ' + devicePixelRatio;
  const check = () => {
    const now = innerWidth + ' ' + devicePixelRatio;
    if (now !== last) { last = now; report('resize'); }
  };
  addEventListener('resize', check);
  setInterval(check, 100);
  // A page that is still here some time after an action that must not leave it says so.
  window.kestrinStillHere = (what) => setTimeout(() => report('still-here', {what}), 1500);
  // The shell's sign-in card over the page: every time it is shown or its message is set
  // (also to the same text), and when it goes, the page says what it shows.
  let cardShown = false;
  new MutationObserver((records) => {
    const card = document.getElementById('kestrin-desktop-signin');
    const touched = records.some((r) => r.target.id === 'kestrin-desktop-signin-message'
        || [...r.addedNodes, ...r.removedNodes].some((n) => n.id === 'kestrin-desktop-signin'));
    if (!touched && !!card === cardShown) return;
    cardShown = !!card;
    const message = card && card.querySelector('#kestrin-desktop-signin-message');
    const button = card && card.querySelector('button');
    report('card', {shown: cardShown ? '1' : '0', message: message ? message.textContent : '',
                    button: button ? button.textContent : '',
                    focused: String(!!button && document.activeElement === button)});
  }).observe(document, {childList: true, subtree: true});
})();
"""

_STYLE = """
body { margin: 0; font: 16px sans-serif; background: #ffffff; color: #111111; }
h1 { font-size: 20px; margin: 8px 12px; }
.board { display: flex; flex-wrap: wrap; gap: 12px; padding: 12px; }
#session { margin: 8px 12px; }
.ctl { display: block; box-sizing: border-box; width: 280px; height: 90px; padding: 8px;
       color: #000000; text-decoration: none; cursor: pointer; font-size: 14px; }
"""

# Control name -> (colour as RGB, label). The colours must be unique across the pages.
CONTROL_COLOURS = {
    # /app/links
    "nav-assign": (0xE0, 0x20, 0x20),
    "nav-untrusted": (0xE0, 0x70, 0x20),
    "nav-form": (0xE0, 0xC0, 0x20),
    "nav-http": (0xA0, 0xE0, 0x20),
    "win-blank-out": (0x20, 0xE0, 0x40),
    "win-open-out": (0x20, 0xE0, 0xB0),
    "win-mailto": (0x20, 0xB0, 0xE0),
    "win-app": (0x20, 0x50, 0xE0),
    "go-book": (0x70, 0x20, 0xE0),
    "go-docs": (0xC0, 0x20, 0xE0),
    # book.kestrin.test
    "book-out": (0xE0, 0x20, 0x90),
    "book-blank-out": (0x90, 0x60, 0x30),
    "book-open-blank": (0x30, 0x90, 0x60),
    "book-open-app": (0x60, 0x30, 0x90),
    "book-tel": (0x90, 0x90, 0x30),
    # the app origin's root
    "home-signin-google": (0x1A, 0x73, 0xE8),
}

# Where a provider link starts the sign-in; the page bridge turns a click on it into the
# shell's browser sign-in.
GOOGLE_START = "/api/v1/web/auth/google/start"


# Further routes, from page modules of their own: functions of a service.Request that give
# (status, body, content type, extra headers), a function writing the response to the request
# handler, or None when the request is not theirs. Their control colours join CONTROL_COLOURS.
EXTRA_ROUTES = []


def register(route, colours=None):
    """Adds a page module's route and control colours (which must be new and unique)."""
    for name, rgb in (colours or {}).items():
        if name in CONTROL_COLOURS or rgb in CONTROL_COLOURS.values():
            raise ValueError(f"control colour of {name} is not unique")
        CONTROL_COLOURS[name] = rgb
    EXTRA_ROUTES.append(route)


def _hex(rgb):
    return "#%02x%02x%02x" % rgb


def _control(name, inner_html, tag="div", attrs=""):
    colour = _hex(CONTROL_COLOURS[name])
    return (f'<{tag} class="ctl" id="{name}" style="background:{colour}" {attrs}>'
            f"{inner_html}</{tag}>")


def _page(title, body, script=""):
    return ("<!doctype html><html lang=en><head><meta charset=utf-8>"
            f"<title>{html.escape(title)}</title><style>{_STYLE}</style>"
            f"<script>{_PROBE}</script></head><body>{body}"
            f"<script>{script}</script></body></html>")


def _session_line(signed_in):
    """Whether the request for the page carried the web session (the cookie kn_web, which is
    HttpOnly: only the service sees it)."""
    return (f'<p id="session" data-signed-in="{str(signed_in).lower()}">'
            f'{"Signed in" if signed_in else "Not signed in"}</p>')


def app_page(path, signed_in=False):
    """A plain page of the web application at `path`."""
    return _page(f"Kestrin test {path}",
                 f"<h1>App page {html.escape(path)}</h1>{_session_line(signed_in)}")


def home_page(signed_in=False):
    """The app origin's root: a provider link and whether the user is signed in."""
    board = _control("home-signin-google", "Sign in with Google", tag="a",
                     attrs=f'href="{GOOGLE_START}"')
    return _page("Kestrin test /", "<h1>App page /</h1>"
                 f'{_session_line(signed_in)}<div class="board">{board}</div>')


def app_links_page():
    """App page with outside navigations and new-window requests of every kind."""
    board = "".join([
        _control("nav-assign", "script assigns location to an outside site",
                 attrs="onclick=\"kestrinStillHere('nav-assign');"
                 f" location.href='{OUTSIDE}/assigned'\""),
        _control("nav-untrusted", "script clicks an outside link",
                 attrs="onclick=\"kestrinStillHere('nav-untrusted');"
                 " document.getElementById('hidden-out').click()\""),
        _control("nav-form", "form posts to an outside site",
                 attrs="onclick=\"kestrinStillHere('nav-form');"
                 " document.getElementById('out-form').submit()\""),
        _control("nav-http", "script assigns an http address of the app host",
                 attrs="onclick=\"kestrinStillHere('nav-http');"
                 " location.href='http://app.kestrin.test/app/plain-http'\""),
        _control("win-blank-out", "target=_blank link to an outside site", tag="a",
                 attrs=f'href="{OUTSIDE}/blank-link" target="_blank"'
                 " onclick=\"kestrinStillHere('win-blank-out')\""),
        _control("win-open-out", "window.open of an outside site",
                 attrs="onclick=\"kestrinStillHere('win-open-out');"
                 f" window.open('{OUTSIDE}/window-open')\""),
        _control("win-mailto", "target=_blank mailto link", tag="a",
                 attrs='href="mailto:help@kestrin.test" target="_blank"'
                 " onclick=\"kestrinStillHere('win-mailto')\""),
        _control("win-app", "target=_blank link to /pricing", tag="a",
                 attrs=f'href="{APP}/pricing" target="_blank"'),
        _control("go-book", "link to the booking host", tag="a", attrs=f'href="{BOOK}/"'),
        _control("go-docs", "link to the documentation", tag="a", attrs=f'href="{ROOT}/docs/"'),
    ])
    hidden = (f'<a id="hidden-out" href="{OUTSIDE}/untrusted-click" style="display:none">x</a>'
              f'<form id="out-form" method="post" action="{OUTSIDE}/form" style="display:none">'
              '<input name="field" value="value"></form>')
    return _page("Kestrin test links", "<h1>App links</h1>"
                 f'<div class="board">{board}</div>{hidden}')


def booking_page():
    """A page of the booking host: internal, but the page bridge stays inactive there."""
    board = "".join([
        _control("book-out", "link to the privacy page (root host, not /docs)", tag="a",
                 attrs=f'href="{ROOT}/privacy/"'
                 " onclick=\"kestrinStillHere('book-out')\""),
        _control("book-blank-out", "target=_blank link to an outside site", tag="a",
                 attrs=f'href="{OUTSIDE}/from-book" target="_blank"'
                 " onclick=\"kestrinStillHere('book-blank-out')\""),
        _control("book-open-blank", "window.open() with no address",
                 attrs="onclick=\"const w = window.open();"
                 " kestrinTestReport('open-blank', {result: String(w)});"
                 " kestrinStillHere('book-open-blank')\""),
        _control("book-tel", "target=_blank tel link", tag="a",
                 attrs='href="tel:+15550100" target="_blank"'
                 " onclick=\"kestrinStillHere('book-tel')\""),
        _control("book-open-app", "window.open of /pricing on the app host",
                 attrs=f"onclick=\"window.open('{APP}/pricing')\""),
    ])
    return _page("Kestrin test booking", f'<h1>Booking</h1><div class="board">{board}</div>')


def docs_page(path):
    return _page("Kestrin docs", f"<h1>Documentation {html.escape(path)}</h1>")


def outside_page(path):
    return _page("Outside", f"<h1>An outside site: {html.escape(path)}</h1>")


# The command channel of the shell, as a page script sees it: window.__kestrinInvoke(command,
# args) returns a promise. Each attempt ends in one report {way, outcome, detail}; outcome is
# "resolved" or "rejected" (an answer came back), "no-answer" (nothing within 5 s), "threw",
# "absent" (the way does not exist here) or "returned" (a value that is no promise).
_CHANNEL_ATTEMPTS = r"""
const ABSENT = Symbol('absent');
const message = (e) => String(e && e.message !== undefined ? e.message : e);
const tryCommand = async (way, send) => {
  let outcome, detail = '';
  try {
    const answer = send();
    if (answer === ABSENT) {
      outcome = 'absent';
    } else if (answer && typeof answer.then === 'function') {
      const late = new Promise((resolve) => setTimeout(() => resolve(ABSENT), 5000));
      try {
        const value = await Promise.race([answer, late]);
        if (value === ABSENT) { outcome = 'no-answer'; }
        else { outcome = 'resolved'; detail = JSON.stringify(value); }
      } catch (e) { outcome = 'rejected'; detail = message(e); }
    } else {
      outcome = 'returned'; detail = String(answer);
    }
  } catch (e) {
    outcome = 'threw'; detail = message(e);
  }
  await kestrinTestReport('command', {way, outcome, detail});
  return outcome;
};
"""


def frame_host_page():
    """App page that embeds a cross-origin frame of the API host.

    The top-level page first sends commands through the channel itself, as the positive
    control (each must get an answer, and an accepted open_external reaches the fake browser);
    then it adds the frame, which tries every way it has to reach the shell (frame_page)."""
    script = _CHANNEL_ATTEMPTS + f"""
addEventListener('load', async () => {{
  const invoke = window.__kestrinInvoke;
  if (typeof invoke !== 'function') {{
    await kestrinTestReport('command', {{way: 'top:invoke', outcome: 'absent', detail: ''}});
  }} else {{
    await tryCommand('top:desktop_ready', () =>
        invoke('desktop_ready', {{userAgent: navigator.userAgent}}));
    await tryCommand('top:open_external', () =>
        invoke('open_external', {{url: '{OUTSIDE}/from-top'}}));
  }}
  const frame = document.createElement('iframe');
  frame.src = '{API}/frame';
  frame.width = 900; frame.height = 300;
  document.body.appendChild(frame);
}});
"""
    return _page("Kestrin test frame host", "<h1>Frame host</h1>", script)


# Names under which a script message handler might be visible in a page's own world.
_HANDLER_NAMES = ["kestrin", "kestrinInvoke", "__kestrinInvoke", "kestrinCommand", "kestrinIpc",
                  "kestrinBridge", "kestrinChannel", "invoke", "ipc", "command", "commands",
                  "bridge", "channel", "native", "shell", "desktop", "external"]


def frame_page():
    """Cross-origin frame (API host) inside an app page: tries to send open_external and
    desktop_ready (which the app page itself may send) to the shell by every way a frame has,
    and reports what happened. Ends with the report "frame-done"."""
    script = _CHANNEL_ATTEMPTS + f"""
// The channel's page function talks to its relay through DOM events on the top document;
// a frame can only fire them on its own document (and must not get an answer there).
const byEvents = (doc, cmd, args) => new Promise((resolve, reject) => {{
  doc.addEventListener('kestrin-channel-reply', (event) => {{
    try {{
      const reply = JSON.parse(event.detail).reply;
      if (reply && reply.ok === true) resolve(reply.value); else reject(reply && reply.error);
    }} catch (e) {{ reject(e); }}
  }});
  doc.dispatchEvent(new CustomEvent('kestrin-channel-request',
      {{detail: JSON.stringify({{id: 1, command: cmd, args}})}}));
}});
addEventListener('load', async () => {{
  const commands = [['open_external', {{url: '{OUTSIDE}/from-frame'}}],
                    ['desktop_ready', {{userAgent: 'frame'}}]];
  for (const [cmd, args] of commands) {{
    await tryCommand(cmd + ' frame:invoke', () => window.__kestrinInvoke(cmd, args));
    await tryCommand(cmd + ' frame:top-invoke', () => window.top.__kestrinInvoke(cmd, args));
    await tryCommand(cmd + ' frame:parent-invoke',
        () => window.parent.__kestrinInvoke(cmd, args));
    await tryCommand(cmd + ' frame:own-document-events', () => byEvents(document, cmd, args));
    await tryCommand(cmd + ' frame:top-document-events',
        () => byEvents(window.top.document, cmd, args));
    for (const name of {json.dumps(_HANDLER_NAMES)}) {{
      await tryCommand(cmd + ' frame:handler:' + name, () => {{
        const handler = window.webkit && window.webkit.messageHandlers &&
            window.webkit.messageHandlers[name];
        if (!handler) return ABSENT;
        return handler.postMessage(JSON.stringify({{command: cmd, args}}));
      }});
    }}
    await tryCommand(cmd + ' frame:postMessage', () => {{
      window.top.postMessage({{command: cmd, args}}, '*');
      window.top.postMessage(JSON.stringify({{command: cmd, args}}), '*');
      return 'posted';
    }});
  }}
  await kestrinTestReport('frame-done');
}});
"""
    return _page("Kestrin test frame", "<h1>Cross-origin frame</h1>", script)


def retry_page():
    """App page that sends retry_connection, which only the packaged pages are granted.
    Ends with the report "retry-done"."""
    script = _CHANNEL_ATTEMPTS + """
addEventListener('load', async () => {
  if (typeof window.__kestrinInvoke !== 'function') {
    await kestrinTestReport('command', {way: 'top:retry_connection', outcome: 'absent'});
  } else {
    await tryCommand('top:retry_connection', () => window.__kestrinInvoke('retry_connection', {}));
  }
  await kestrinTestReport('retry-done');
});
"""
    return _page("Kestrin test retry", "<h1>Retry from an app page</h1>", script)


# Commands an app page sends itself, with the answers the shell must give: (way, command, args,
# outcome, detail). The https address is written back normalised before it is opened.
COMMAND_ANSWERS = [
    ("invalid", "open_external", {"url": "not an address"}, "rejected", "This link is invalid."),
    ("relative", "open_external", {"url": "/app/settings"}, "rejected", "This link is invalid."),
    ("user", "open_external", {"url": "https://user@elsewhere.test/x"}, "rejected",
     "This link is unavailable."),
    ("user-password", "open_external", {"url": "https://user:pw@elsewhere.test/x"},
     "rejected", "This link is unavailable."),
    ("http", "open_external", {"url": "http://elsewhere.test/x"}, "rejected",
     "This link is unavailable."),
    ("javascript", "open_external", {"url": "javascript:alert(1)"}, "rejected",
     "This link is unavailable."),
    ("no-mail-program", "open_external", {"url": "mailto:help@kestrin.test"}, "rejected",
     "This link could not be opened."),
    ("normalised", "open_external", {"url": "HTTPS://ELSEWHERE.test:443/a/../answers"},
     "resolved", "null"),
    ("missing-url", "open_external", {}, "rejected", "Invalid arguments."),
    ("number-url", "open_external", {"url": 5}, "rejected", "Invalid arguments."),
    ("ua-512", "desktop_ready", {"userAgent": "a" * 512}, "resolved", "null"),
    ("ua-513", "desktop_ready", {"userAgent": "a" * 513}, "resolved", "null"),
    ("ua-tab", "desktop_ready", {"userAgent": "Kestrin\tTest"}, "resolved", "null"),
    ("refresh", "refresh_notifications", {}, "resolved", "null"),
    ("provider-case", "start_signin", {"provider": "Google"}, "rejected",
     "Choose a sign-in option."),
    ("provider-other", "start_signin", {"provider": "github"}, "rejected",
     "Choose a sign-in option."),
    ("cancel", "cancel_signin", {}, "resolved", "null"),
    ("prefix", "open_externalx", {"url": OUTSIDE + "/prefix"}, "rejected", "Unknown command."),
]


def command_answers_page():
    """App page that sends each command of COMMAND_ANSWERS itself and reports every answer.
    Ends with the report "answers-done"."""
    table = json.dumps([[way, command, args] for way, command, args, _, _ in COMMAND_ANSWERS])
    script = _CHANNEL_ATTEMPTS + f"""
addEventListener('load', async () => {{
  for (const [way, command, args] of {table}) {{
    await tryCommand(way, () => window.__kestrinInvoke(command, args));
  }}
  await kestrinTestReport('answers-done');
}});
"""
    return _page("Kestrin test command answers", "<h1>Command answers</h1>", script)
