"""Pages for the page bridge's tests: an app page that inspects window.kestrinDesktop, an app
page of links and window.open calls of every kind, and a booking-host page where the bridge
must be absent.

What the bridge sends on its own it does not tell the page, so the app pages watch the command
channel's traffic in their own document (the channel's page function and relay talk through
DOM events there) and report each command with its arguments and answer:
    event=bridge-sent    command, url, provider
    event=bridge-answer  command, url, provider, outcome ("resolved"/"rejected"), detail
"""

import html

from . import pages
from .pages import BOOK, OUTSIDE, ROOT

DESKTOP_PATH = "/app/bridge-desktop"
LINKS_PATH = "/app/bridge-links"
BOOKING_PATH = "/bridge-booking"

# Where the links and calls of the links page lead.
BLANK_APP_PATH = "/app/bridge-blank"          # target=_blank link to an app page
POPUP_APP_PATH = "/app/bridge-popup"          # an app address given to a blank popup
PROVIDER_START = "/api/v1/web/auth/google/start"

COLOURS = {
    # DESKTOP_PATH
    "bridge-go-book": (0xE0, 0xB0, 0x11),
    # LINKS_PATH: user clicks on links
    "bridge-out": (0xE0, 0x40, 0x11),
    "bridge-privacy": (0xE0, 0x90, 0x11),
    "bridge-http": (0xE0, 0xE0, 0x11),
    "bridge-javascript": (0x90, 0xE0, 0x11),
    "bridge-tel": (0x40, 0xE0, 0x11),
    "bridge-data": (0x40, 0x90, 0x11),
    "bridge-blob": (0x90, 0x40, 0x11),
    "bridge-google-query": (0x40, 0x40, 0x11),
    "bridge-google-fragment": (0x90, 0x90, 0x11),
    "bridge-scripted": (0xB0, 0x60, 0x11),
    "bridge-blank-app": (0xE0, 0x60, 0x11),
    "bridge-google": (0xB0, 0xE0, 0x11),
    # LINKS_PATH: window.open
    "bridge-open-http": (0x60, 0xB0, 0x11),
    "bridge-open-mailto": (0xB0, 0xB0, 0x11),
    "bridge-popup-out": (0x60, 0x60, 0x11),
    "bridge-popup-app": (0x60, 0xE0, 0x11),
}

# The command channel's traffic, as the page's own document sees it.
_TAP = r"""
(() => {
  const sent = new Map();
  const fields = (request) => ({
    command: String(request.command),
    url: request.args && request.args.url !== undefined ? String(request.args.url) : '',
    provider: request.args && request.args.provider !== undefined
        ? String(request.args.provider) : '',
  });
  document.addEventListener('kestrin-channel-request', (event) => {
    try {
      const request = JSON.parse(event.detail);
      sent.set(request.id, request);
      kestrinTestReport('bridge-sent', fields(request));
    } catch (e) {}
  });
  document.addEventListener('kestrin-channel-reply', (event) => {
    try {
      const message = JSON.parse(event.detail);
      const request = sent.get(message.id);
      if (!request) return;
      const reply = message.reply || {};
      kestrinTestReport('bridge-answer', Object.assign(fields(request), {
        outcome: reply.ok === true ? 'resolved' : 'rejected',
        detail: reply.ok === true ? JSON.stringify(reply.value) : String(reply.error),
      }));
    } catch (e) {}
  });
})();
"""


def _with_tap(page_html):
    # The tap goes first in the head, before any script of the page.
    return page_html.replace("<head>", f"<head><script>{_TAP}</script>", 1)


def _link(name, label, href, extra=""):
    return pages._control(name, label, tag="a",
                          attrs=f'href="{html.escape(href)}" {extra}'
                          f" onclick=\"kestrinStillHere('{name}')\"")


def _button(name, label, script):
    return pages._control(name, label,
                          attrs=f"onclick=\"kestrinStillHere('{name}'); {html.escape(script)}\"")


def desktop_page():
    """Reports what window.kestrinDesktop looks like and what a page can do to it (event
    "bridge-desktop", every finding a JSON text), and what the shell answers to the page's own
    desktop_ready (event "page-desktop-ready"). Has a link to the booking page."""
    script = r"""
addEventListener('load', async () => {
  const d = window.kestrinDesktop;
  const descriptor = Object.getOwnPropertyDescriptor(window, 'kestrinDesktop') || {};
  const attempt = (f) => { try { f(); return 'done'; } catch (e) { return e.name; } };
  const tamper = (() => {
    'use strict';
    return [
      attempt(() => { window.kestrinDesktop = {}; }),
      attempt(() => { delete window.kestrinDesktop; }),
      attempt(() => { d.version = '9.9.9'; }),
      attempt(() => { d.badge = null; }),
      attempt(() => { d.notifications.refresh = null; }),
    ];
  })();
  const found = {
    type: typeof d,
    writable: descriptor.writable,
    configurable: descriptor.configurable,
    frozen: Object.isFrozen(d),
    version: d && d.version,
    platform: d && d.platform,
    keys: d ? Object.keys(d).sort() : [],
    badge: d && typeof d.badge,
    notificationsFrozen: d && Object.isFrozen(d.notifications),
    notifications: d ? Object.keys(d.notifications).sort().map(
        (k) => k + ':' + typeof d.notifications[k]) : [],
    tamper,
    same: window.kestrinDesktop === d,
    openReplaced: !String(window.open).includes('[native code]'),
    printReplaced: !String(window.print).includes('[native code]'),
  };
  const report = {};
  for (const [k, v] of Object.entries(found)) report[k] = JSON.stringify(v);
  await kestrinTestReport('bridge-desktop', report);
  let outcome, detail;
  try {
    detail = JSON.stringify(await window.__kestrinInvoke('desktop_ready',
                                                         {userAgent: navigator.userAgent}));
    outcome = 'resolved';
  } catch (e) {
    outcome = 'rejected';
    detail = String(e);
  }
  await kestrinTestReport('page-desktop-ready', {outcome, detail});
});
"""
    board = _link("bridge-go-book", "link to a booking page", BOOK + BOOKING_PATH)
    return _with_tap(pages._page("Kestrin test bridge desktop",
                                 f'<h1>Desktop object</h1><div class="board">{board}</div>',
                                 script))


def booking_page():
    """A booking-host page: reports whether anything of the bridge is there (event
    "bridge-booking")."""
    script = r"""
addEventListener('load', () => {
  kestrinTestReport('bridge-booking', {
    desktop: typeof window.kestrinDesktop,
    openNative: String(String(window.open).includes('[native code]')),
    printNative: String(String(window.print).includes('[native code]')),
  });
});
"""
    return pages._page("Kestrin test bridge booking", "<h1>Booking page</h1>", script)


def links_page():
    """Links and window.open calls of every kind. Each control reports "still-here" (what=its
    name) 1.5 s after its click; the popup controls also report what window.open gave
    (event "bridge-open")."""
    popup_out = (
        "const w = window.open();"
        " const seen = {kind: w === null ? 'null' : typeof w, closed: String(w.closed),"
        " href: w.location.href};"
        f" w.location = '{OUTSIDE}/bridge-popup';"
        " seen.after = w.location.href;"
        " w.close();"
        " seen.closedAfter = String(w.closed);"
        " kestrinTestReport('bridge-open', Object.assign({what: 'bridge-popup-out'}, seen));")
    popup_app = (
        "const w = window.open('');"
        " kestrinTestReport('bridge-open', {what: 'bridge-popup-app',"
        " kind: w === null ? 'null' : typeof w});"
        f" w.location.href = '{POPUP_APP_PATH}';")
    board = "".join([
        _link("bridge-out", "outside link", OUTSIDE + "/bridge-out"),
        _link("bridge-privacy", "privacy page of the root host", ROOT + "/privacy/"),
        _link("bridge-http", "http link of the app host",
              "http://app.kestrin.test/app/bridge-http"),
        _link("bridge-javascript", "javascript: link",
              "javascript:kestrinTestReport('javascript-ran')"),
        _link("bridge-tel", "tel: link", "tel:+15550100"),
        _link("bridge-data", "data: link", "data:text/plain,bridge-data"),
        _link("bridge-blob", "blob: link (address set by the page)", "#blob-pending"),
        _link("bridge-google-query", "Google sign-in start with a query",
              PROVIDER_START + "?next=%2Fapp"),
        _link("bridge-google-fragment", "Google sign-in start with a fragment",
              PROVIDER_START + "#again"),
        _button("bridge-scripted", "script clicks a hidden outside link",
                "document.getElementById('bridge-hidden-out').click()"),
        _button("bridge-open-http", "window.open of an http address",
                "const w = window.open('http://app.kestrin.test/app/bridge-open-http');"
                " kestrinTestReport('bridge-open', {what: 'bridge-open-http',"
                " kind: w === null ? 'null' : typeof w})"),
        _button("bridge-open-mailto", "window.open of a mailto address",
                "const w = window.open('mailto:bridge@kestrin.test');"
                " kestrinTestReport('bridge-open', {what: 'bridge-open-mailto',"
                " kind: w === null ? 'null' : typeof w})"),
        _button("bridge-popup-out", "window.open(), then an outside address", popup_out),
        _link("bridge-blank-app", "target=_blank link to an app page", BLANK_APP_PATH,
              'target="_blank"'),
        _button("bridge-popup-app", "window.open(''), then an app address", popup_app),
        _link("bridge-google", "Google sign-in start", PROVIDER_START),
    ])
    hidden = (f'<a id="bridge-hidden-out" href="{OUTSIDE}/bridge-scripted"'
              ' style="display:none">x</a>')
    script = """
document.getElementById('bridge-blob').href =
    URL.createObjectURL(new Blob(['bridge blob'], {type: 'text/plain'}));
"""
    return _with_tap(pages._page("Kestrin test bridge links",
                                 f'<h1>Bridge links</h1><div class="board">{board}</div>{hidden}',
                                 script))


def _route(request):
    page = None
    if request.host == "app.kestrin.test" and request.path == DESKTOP_PATH:
        page = desktop_page()
    elif request.host == "app.kestrin.test" and request.path == LINKS_PATH:
        page = links_page()
    elif request.host == "book.kestrin.test" and request.path == BOOKING_PATH:
        page = booking_page()
    if page is None:
        return None
    return 200, page.encode("utf-8"), "text/html; charset=utf-8", None


pages.register(_route, COLOURS)
