"""Pages and colours of the diagnostic tests: the controls of the packaged self-check fixture
(smoke.html, whose colours are fixed in its style sheet), an app page with the web
application's login form for the window inspection, and an app page that prints.

Every colour here has the blue component 0x33."""

from . import pages
from .pages import _control, _page

INSPECT_LOGIN = "/app/inspect-login"
INSPECT_PRINT = "/app/inspect-print"
INSPECT_LONG = "/inspect-long"  # on the booking host, with ?bytes=N

# The controls of the packaged fixture page, in the colours of its style sheet.
FIXTURE_COLOURS = {
    "smoke-copy": (0xA0, 0x48, 0x33),
    "smoke-download-data": (0x2E, 0x7D, 0x33),
    "smoke-download-blob": (0x6A, 0x8F, 0x33),
    "smoke-internal": (0xC0, 0x7A, 0x33),
    "smoke-external": (0x4D, 0x5A, 0x33),
}

PAGE_COLOURS = {
    "inspect-self-title": (0xE0, 0xC0, 0x33),
    "inspect-to-book": (0x30, 0xA0, 0x33),
    "inspect-next-long": (0xA0, 0x30, 0x33),
    "inspect-self-title-book": (0xB0, 0xB0, 0x33),
    "print-window": (0xE0, 0x60, 0x33),
    "print-command": (0x60, 0xE0, 0x33),
    "print-ping": (0x90, 0x30, 0x33),
}

# Sent in a task of its own after the page's load event: an empty user agent, which the shell
# ignores (the stored one stays). The bridge sends its own desktop_ready when the page starts,
# at the latest in the page's first task (a timer queued before this one); commands are handled
# in the order they are sent, so this answer means that the bridge's report has been handled.
_FLUSH_CHANNEL = r"""
addEventListener('load', () => setTimeout(() => {
  const invoke = window.__kestrinInvoke;
  if (typeof invoke !== 'function') {
    kestrinTestReport('channel-flushed', {outcome: 'absent'});
    return;
  }
  invoke('desktop_ready', {userAgent: ''}).then(
      (value) => kestrinTestReport('channel-flushed',
                                   {outcome: 'resolved', detail: JSON.stringify(value)}),
      (error) => kestrinTestReport('channel-flushed',
                                   {outcome: 'rejected', detail: String(error)}));
}, 0));
"""


def _self_title(name):
    """A control that gives the page the title of a page report on its own ("Kestrin inspect
    {}"); each click reports "title-set" once the title is set."""
    return _control(name, "set the title to a page report by itself",
                    attrs="onclick=\"document.title = 'Kestrin inspect {}';"
                    " kestrinTestReport('title-set', {title: document.title})\"")


def login_page():
    """An app page holding the web application's login form (#knLoginForm), a control that
    sets a page report title by itself, and a link to the booking host's long_report_page."""
    form = ('<form id="knLoginForm" onsubmit="return false">'
            '<label>Email <input name="email" type="email"></label></form>')
    board = "".join([
        _self_title("inspect-self-title"),
        _control("inspect-to-book", "to the booking host", tag="a",
                 attrs=f'href="{pages.BOOK}{INSPECT_LONG}?bytes=1023"'),
    ])
    return _page("Kestrin test login", f'<h1>Sign in</h1>{form}<div class="board">{board}</div>',
                 _FLUSH_CHANNEL)


def long_report_page():
    """A booking-host page (no bridge there) with a window.kestrinDesktop of its own, whose
    version makes the inspection's page report exactly ?bytes= bytes long. It reports every
    change of its title ("title", with the title's length), has a link to the same page for 1024
    bytes and a control that sets a page report title by itself."""
    script = r"""
const bytes = Number(new URLSearchParams(location.search).get('bytes'));
const fixed = JSON.stringify({loginForm: false, desktopBridge: true, version: ''}).length;
window.kestrinDesktop = {version: 'v'.repeat(bytes - fixed)};
new MutationObserver(() => kestrinTestReport('title', {length: String(document.title.length)}))
    .observe(document.head, {childList: true, subtree: true, characterData: true});
"""
    board = "".join([
        _control("inspect-next-long", "the same page for 1024 bytes", tag="a",
                 attrs=f'href="{INSPECT_LONG}?bytes=1024"'),
        _self_title("inspect-self-title-book"),
    ])
    return _page("Kestrin test long report",
                 f'<h1>Long page report</h1><div class="board">{board}</div>', script)


def long_page_report(length):
    """The page report the inspection gives on long_report_page for ?bytes=`length`."""
    fixed = len('{"loginForm":false,"desktopBridge":true,"version":""}')
    return ('{"loginForm":false,"desktopBridge":true,"version":"' + "v" * (length - fixed) +
            '"}')


def print_page():
    """An app page that prints: window.print() (the bridge's replacement sends desktop_print),
    desktop_print sent through the channel with its answer reported ("print-answer"), and a
    control that only reports ("ping"), to show that the page still responds."""
    board = "".join([
        _control("print-window", "window.print()",
                 attrs="onclick=\"const r = window.print();"
                 " kestrinTestReport('print-returned', {result: String(r)})\""),
        _control("print-command", "desktop_print, answer reported",
                 attrs="onclick=\"window.__kestrinInvoke('desktop_print', {}).then("
                 "(v) => kestrinTestReport('print-answer',"
                 " {outcome: 'resolved', detail: JSON.stringify(v)}),"
                 " (e) => kestrinTestReport('print-answer',"
                 " {outcome: 'rejected', detail: String(e)}))\""),
        _control("print-ping", "report that the page responds",
                 attrs="onclick=\"kestrinTestReport('ping')\""),
    ])
    return _page("Kestrin test print", "<h1>Printing</h1><p>A page to print.</p>"
                 f'<div class="board">{board}</div>')


def _route(request):
    page = {("app.kestrin.test", INSPECT_LOGIN): login_page,
            ("app.kestrin.test", INSPECT_PRINT): print_page,
            ("book.kestrin.test", INSPECT_LONG): long_report_page}.get((request.host, request.path))
    if page is None:
        return None
    return 200, page().encode("utf-8"), "text/html; charset=utf-8", None


pages.register(_route, {**FIXTURE_COLOURS, **PAGE_COLOURS})
