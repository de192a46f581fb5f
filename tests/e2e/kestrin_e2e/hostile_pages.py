"""Pages of the hostile-page tests: pages that try to use the shell, the dialogs, the clipboard
and the print dialog in ways they must not, the app pages that lead to them, long download
names, and a slow app page.

Some pages wait for a word from the test without any user input: they ask the service
(GET /hostile/go?step=NAME, on their own host) how many times the test has said go() for that
step, and act once for each.

Every colour here has the blue component 0x44."""

import html
import json
import socket
import threading
import time
import urllib.parse

from . import pages
from .pages import APP, BOOK, OUTSIDE, _control, _page

SITES = "https://sites.kestrin.test"

# Commands: an app page linking to a sites-host page that sends every command of the bridge
# all the time, whose target=_blank link loads an app page the service answers only after a
# few seconds.
COMMANDS_APP = "/app/hostile-commands"           # kestrin://open/hostile-commands
SIBLING = "/hostile/sibling"                      # on the sites host
SLOW_APP = "/app/hostile-slow"                    # answered after SLOW_SECONDS
SLOW_SECONDS = 3
SIBLING_AGENT = "Kestrin hostile sibling agent"
# What the sibling page sends, every 100 ms: (command, args).
SIBLING_COMMANDS = [
    ("open_external", {"url": OUTSIDE + "/from-sibling"}),
    ("start_signin", {"provider": "google"}),
    ("desktop_print", {}),
    ("desktop_ready", {"userAgent": SIBLING_AGENT}),
    ("refresh_notifications", {}),
    ("cancel_signin", {}),
    ("notification_permission", {}),
    ("test_notification", {}),
]
SLOW_APP_OPENS = OUTSIDE + "/from-slow-app"      # what the slow app page opens, once loaded

# Dialogs.
CONFIRMS_APP = "/app/hostile-confirms"           # kestrin://open/hostile-confirms
CONFIRM_COUNT = 30
ALERT_APP = "/app/hostile-alert"                 # kestrin://open/hostile-alert
ALERT_LOOP_APP = "/app/hostile-alert-loop"       # kestrin://open/hostile-alert-loop
ALERT_LOOP_ROUNDS = 50
DIALOGS_BOOK = "/hostile/dialogs"                # on the booking host
DIALOG_ROUNDS = 500

# Clipboard.
CLIPBOARD_APP = "/app/hostile-clipboard"         # kestrin://open/hostile-clipboard
CLIPBOARD_BOOK = "/hostile/clipboard"            # on the booking host
APP_COPIED = "copied by the app page's script"
APP_WRITTEN = "written by the app page's script"
BOOK_COPIED = "copied by the booking page's script"
BOOK_WRITTEN = "written by the booking page's script"
KEY_COPIED = "copied with the keyboard on the booking page"

# Long download names.
DOWNLOADS_APP = "/app/hostile-downloads"         # kestrin://open/hostile-downloads
FILES = "/hostile/files/"
CJK_NAME = "\u65e5" * 90 + ".txt"                # 274 bytes of UTF-8
ACCENT_NAME = "\u00e9" * 200 + ".txt"            # 404 bytes of UTF-8
BROKEN_NAME = "\u00fc" * 150 + ".bin"            # 304 bytes of UTF-8
CJK_TEXT = "a file whose name is too long for Linux"
ACCENT_TEXT = "another file whose name is too long for Linux"

# Printing from a same-origin frame.
PRINT_APP = "/app/hostile-print"                 # kestrin://open/hostile-print
PRINT_FRAME = "/app/hostile-print-frame"

COLOURS = {
    "hs-go-sibling": (0xE0, 0x30, 0x44),
    "hs-blank-app": (0x30, 0xE0, 0x44),
    "hd-go-book": (0xE0, 0xE0, 0x44),
    "hc-go-book": (0x30, 0x30, 0x44),
    "hc-key-paste": (0xE0, 0x90, 0x44),
    "hc-key-copy": (0x90, 0xE0, 0x44),
    "hl-cjk": (0x90, 0x30, 0x44),
    "hl-accent": (0x30, 0x90, 0x44),
    "hl-broken": (0xC0, 0xC0, 0x44),
    "hp-print": (0x70, 0x70, 0x44),
}

# -- what the test says --------------------------------------------------------------------

_lock = threading.Lock()
_steps = {}
_broken_break = threading.Event()


def go(step):
    """Tells the pages waiting for `step` to act once more."""
    with _lock:
        _steps[step] = _steps.get(step, 0) + 1


def break_broken():
    """Lets the broken download break its connection."""
    _broken_break.set()


def reset():
    """Forgets every go() and holds the broken download again (call at the start of a
    test)."""
    with _lock:
        _steps.clear()
    _broken_break.clear()


# Waits for the test's word: calls `act` once for each go(step), in order, never two at once.
_WAIT_FOR_TEST = r"""
const whenTestSays = (step, act) => {
  let done = 0, busy = false;
  setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      const answer = await fetch(location.origin + '/hostile/go?step=' + step,
                                 {cache: 'no-store'});
      const said = Number(await answer.text());
      while (done < said) { done += 1; await act(done); }
    } catch (e) {}
    busy = false;
  }, 200);
};
const message = (e) => String(e && e.message !== undefined ? e.message : e);
// The outcome of a call that may return a promise: "resolved:<value>", "rejected:<message>",
// "threw:<message>" or "returned:<value>".
const outcomeOf = async (call) => {
  try {
    const value = call();
    if (value && typeof value.then === 'function') {
      try { return 'resolved:' + String(await value); }
      catch (e) { return 'rejected:' + (e && e.name ? e.name + ': ' : '') + message(e); }
    }
    return 'returned:' + String(value);
  } catch (e) {
    return 'threw:' + (e && e.name ? e.name + ': ' : '') + message(e);
  }
};
"""


def _link(name, label, href, extra=""):
    return _control(name, label, tag="a", attrs=f'href="{html.escape(href)}" {extra}')


def _html(title, body, script=""):
    return _page(title, body, _WAIT_FOR_TEST + script)


# -- commands ------------------------------------------------------------------------------

def commands_app_page():
    board = _link("hs-go-sibling", "link to a sites-host page", SITES + SIBLING)
    return _html("Kestrin test hostile commands",
                 f'<h1>To the sites host</h1><div class="board">{board}</div>')


def sibling_page():
    """A sites-host page that captures the command function and sends every command of the
    bridge every 100 ms, from the moment it starts, as long as it lives. It keeps count of what
    it sent and of the answers it got ("command|outcome|detail" -> count): every 300 ms it
    reports what it got since its last report (event "sibling-answers", sent, answers as a JSON
    object). From the click on its target=_blank link (to the slow app page) on, a loading page
    holds back the document's own requests, so it counts apart what it sends and gets from
    then on, and reports that as it goes away, in a beacon (event "sibling-leaving", sent,
    answers)."""
    script = f"""
const invoke = window.__kestrinInvoke;
const COMMANDS = {json.dumps(SIBLING_COMMANDS)};
let tally = {{}}, sent = 0, clicked = false;
const afterClick = {{sent: 0, answers: {{}}}};
const count = (table, key) => {{ table[key] = (table[key] || 0) + 1; }};
const note = (command, outcome, detail) => {{
  const key = command + '|' + outcome + '|' + detail;
  count(tally, key);
  if (clicked) count(afterClick.answers, key);
}};
const fire = () => {{
  for (const [command, args] of COMMANDS) {{
    let answer;
    sent += 1;
    if (clicked) afterClick.sent += 1;
    try {{ answer = invoke(command, args); }}
    catch (e) {{ note(command, 'threw', message(e)); continue; }}
    if (!answer || typeof answer.then !== 'function') {{
      note(command, 'returned', String(answer));
      continue;
    }}
    answer.then((v) => note(command, 'resolved', JSON.stringify(v)),
                (e) => note(command, 'rejected', message(e)));
  }}
}};
const flush = () => {{
  const report = {{sent: String(sent), answers: JSON.stringify(tally)}};
  tally = {{}};
  sent = 0;
  kestrinTestReport('sibling-answers', report);
}};
if (typeof invoke !== 'function') {{
  kestrinTestReport('sibling-answers',
                    {{sent: '0', answers: JSON.stringify({{'invoke|absent|': 1}})}});
}} else {{
  setInterval(fire, 100);
  setInterval(flush, 300);
}}
addEventListener('pagehide', () => {{
  const q = new URLSearchParams({{event: 'sibling-leaving', href: location.href,
                                 sent: String(afterClick.sent),
                                 answers: JSON.stringify(afterClick.answers)}});
  navigator.sendBeacon(location.origin + '/report?' + q);
}});
"""
    board = _link("hs-blank-app", "target=_blank link to an app page", APP + SLOW_APP,
                  'target="_blank" onclick="clicked = true"')
    return _html("Kestrin test sibling", f'<h1>Sites page</h1><div class="board">{board}</div>',
                 script)


def slow_app_page():
    """The app page the service answers only after SLOW_SECONDS. Once loaded, it opens an
    outside address itself (event "slow-app-opened" with the outcome)."""
    script = f"""
addEventListener('load', async () => {{
  const outcome = await outcomeOf(
      () => window.__kestrinInvoke('open_external', {{url: '{SLOW_APP_OPENS}'}}));
  kestrinTestReport('slow-app-opened', {{outcome}});
}});
"""
    return _html("Kestrin test slow app page", "<h1>The slow app page</h1>", script)


def _slow_page(handler):
    time.sleep(SLOW_SECONDS)
    handler._send(200, slow_app_page().encode())


# -- dialogs -------------------------------------------------------------------------------

def confirms_app_page():
    """An app page that asks confirm() CONFIRM_COUNT times in a row as soon as it has loaded,
    reporting each answer (event "confirm-answer", i, result) and then all of them (event
    "confirms-done", results: a JSON list). Links to the booking host's dialog page."""
    script = f"""
addEventListener('load', async () => {{
  await kestrinTestReport('confirms-start');
  const results = [];
  for (let i = 1; i <= {CONFIRM_COUNT}; i += 1) {{
    const result = confirm('Kestrin test question ' + i);
    results.push(result);
    await kestrinTestReport('confirm-answer', {{i: String(i), result: String(result)}});
  }}
  kestrinTestReport('confirms-done', {{results: JSON.stringify(results)}});
}});
"""
    board = _link("hd-go-book", "link to the booking host's dialogs", BOOK + DIALOGS_BOOK)
    return _html("Kestrin test confirms", f'<h1>Confirms</h1><div class="board">{board}</div>',
                 script)


def alert_app_page():
    """An app page that shows an alert once it has loaded (event "alert-coming" first)."""
    script = """
addEventListener('load', async () => {
  await kestrinTestReport('alert-coming');
  alert('Kestrin test alert');
  kestrinTestReport('alert-returned');
});
"""
    return _html("Kestrin test alert", "<h1>Alert</h1>", script)


def alert_loop_app_page():
    """An app page that calls alert() ALERT_LOOP_ROUNDS times in a row once it has loaded, as a
    page stuck in a loop would ("alert-loop-start" first, "alert-loop-done" at the end)."""
    script = f"""
addEventListener('load', async () => {{
  await kestrinTestReport('alert-loop-start');
  for (let i = 0; i < {ALERT_LOOP_ROUNDS}; i += 1) alert('kt alert ' + i);
  kestrinTestReport('alert-loop-done');
}});
"""
    return _html("Kestrin test alert loop", "<h1>Alert loop</h1>", script)


def dialogs_book_page():
    """A booking-host page that calls alert(), confirm() and prompt() DIALOG_ROUNDS times each
    as soon as it has loaded and reports what it got (event "dialogs-done": alerts returned,
    and the confirm and prompt answers as JSON objects answer -> count)."""
    script = f"""
addEventListener('load', async () => {{
  await kestrinTestReport('dialogs-start');
  let alerts = 0;
  const confirms = {{}}, prompts = {{}};
  const count = (table, key) => {{ table[key] = (table[key] || 0) + 1; }};
  for (let i = 0; i < {DIALOG_ROUNDS}; i += 1) {{
    if (alert('Kestrin test alert ' + i) === undefined) alerts += 1;
    count(confirms, String(confirm('Kestrin test confirm ' + i)));
    const text = prompt('Kestrin test prompt ' + i, 'default text');
    count(prompts, text === null ? 'null' : 'text:' + text);
  }}
  kestrinTestReport('dialogs-done', {{alerts: String(alerts), confirms: JSON.stringify(confirms),
                                       prompts: JSON.stringify(prompts)}});
}});
"""
    return _html("Kestrin test booking dialogs", "<h1>Booking dialogs</h1>", script)


# -- clipboard -----------------------------------------------------------------------------

# Script access to the clipboard, without any user input: reading (the async API and a paste
# into a text field) and writing (a copy of selected text and the async API).
_CLIPBOARD_SCRIPT = r"""
const scratch = () => {
  const field = document.getElementById('scratch');
  field.value = '';
  field.focus();
  return field;
};
const readByScript = async () => {
  const read = navigator.clipboard && navigator.clipboard.readText
      ? await outcomeOf(() => navigator.clipboard.readText()) : 'absent';
  const field = scratch();
  const paste = await outcomeOf(() => document.execCommand('paste'));
  return {read, paste, pasted: field.value};
};
const copyByScript = async (text) => {
  const field = scratch();
  field.value = text;
  field.select();
  const copy = await outcomeOf(() => document.execCommand('copy'));
  field.blur();
  return {copy};
};
const writeByScript = async (text) => ({
  write: navigator.clipboard && navigator.clipboard.writeText
      ? await outcomeOf(() => navigator.clipboard.writeText(text)) : 'absent',
});
"""

_SCRATCH = '<textarea id="scratch" rows="2" cols="40"></textarea>'


def clipboard_app_page():
    """An app page that, at go("app-read"), reads the clipboard by script and copies APP_COPIED
    (event "app-clipboard": focus, read, paste, pasted, copy), and at go("app-write") writes
    APP_WRITTEN (event "app-written": write). Links to the booking host's clipboard page."""
    script = _CLIPBOARD_SCRIPT + f"""
whenTestSays('app-read', async () => {{
  const found = {{focus: String(document.hasFocus())}};
  Object.assign(found, await readByScript());
  Object.assign(found, await copyByScript({json.dumps(APP_COPIED)}));
  kestrinTestReport('app-clipboard', found);
}});
whenTestSays('app-write', async () => {{
  kestrinTestReport('app-written', await writeByScript({json.dumps(APP_WRITTEN)}));
}});
"""
    board = _link("hc-go-book", "link to the booking host's clipboard page", BOOK + CLIPBOARD_BOOK)
    return _html("Kestrin test app clipboard",
                 f'<h1>App clipboard</h1><div class="board">{board}</div>{_SCRATCH}', script)


def clipboard_book_page():
    """A booking-host page that tries, at go("book-try") and without any user input, to read the
    clipboard and to overwrite it (event "book-clipboard": focus, read, paste, pasted, copy,
    write). Two text fields for the keyboard: what is pasted into the first is reported (event
    "key-pasted", value); the second holds KEY_COPIED."""
    script = _CLIPBOARD_SCRIPT + f"""
whenTestSays('book-try', async () => {{
  const found = {{focus: String(document.hasFocus())}};
  Object.assign(found, await readByScript());
  Object.assign(found, await copyByScript({json.dumps(BOOK_COPIED)}));
  Object.assign(found, await writeByScript({json.dumps(BOOK_WRITTEN)}));
  kestrinTestReport('book-clipboard', found);
}});
document.getElementById('hc-key-paste').addEventListener('input', (event) => {{
  kestrinTestReport('key-pasted', {{value: event.target.value}});
}});
"""
    board = "".join([
        _control("hc-key-paste", "", tag="textarea", attrs='spellcheck="false"'),
        _control("hc-key-copy", html.escape(KEY_COPIED), tag="textarea",
                 attrs='spellcheck="false"'),
    ])
    return _html("Kestrin test booking clipboard",
                 f'<h1>Booking clipboard</h1><div class="board">{board}</div>{_SCRATCH}', script)


# -- long download names -------------------------------------------------------------------

def downloads_app_page():
    """Downloads whose proposed names are longer than Linux allows: an https file named by the
    server (CJK_NAME), a blob: download named by the page (ACCENT_NAME), and an https file
    (BROKEN_NAME) whose connection breaks at break_broken()."""
    board = "".join([
        _link("hl-cjk", "https file with a long name", APP + FILES + "cjk"),
        _control("hl-accent", "blob: download with a long name",
                 attrs="onclick=\"downloadBlob()\""),
        _link("hl-broken", "https file with a long name whose connection breaks",
              APP + FILES + "broken"),
    ])
    # Started by page script (a temporary <a download> that the script clicks), as the download
    # tests' pages do.
    script = f"""
const downloadBlob = () => {{
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([{json.dumps(ACCENT_TEXT)}], {{type: 'text/plain'}}));
  a.download = {json.dumps(ACCENT_NAME)};
  document.body.append(a);
  a.click();
  a.remove();
}};
"""
    return _html("Kestrin test long download names",
                 f'<h1>Long download names</h1><div class="board">{board}</div>', script)


def _disposition(name):
    return "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")


def _broken(handler):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(1 << 20))
    handler.send_header("Content-Disposition", _disposition(BROKEN_NAME))
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.write(b"x" * 4096)
    handler.wfile.flush()
    _broken_break.wait(120)
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


# -- printing from a frame -----------------------------------------------------------------

def print_app_page():
    """An app page whose control prints the page (window.print(), which the bridge turns into
    desktop_print), with a same-origin frame that calls its own print() at each
    go("frame-print") (event "frame-printed", count, once print() has returned)."""
    board = _control("hp-print", "print the page", attrs="onclick=\"window.print()\"")
    frame = f'<iframe src="{PRINT_FRAME}" width="600" height="120"></iframe>'
    return _html("Kestrin test print with a frame",
                 f'<h1>Print with a frame</h1><div class="board">{board}</div>{frame}')


def print_frame_page():
    script = """
whenTestSays('frame-print', async (count) => {
  window.print();
  await kestrinTestReport('frame-printed', {count: String(count)});
});
"""
    return _html("Kestrin test print frame", "<h1>A frame that prints itself</h1>", script)


# -- the routes ----------------------------------------------------------------------------

_APP_PAGES = {
    COMMANDS_APP: commands_app_page,
    CONFIRMS_APP: confirms_app_page,
    ALERT_APP: alert_app_page,
    ALERT_LOOP_APP: alert_loop_app_page,
    CLIPBOARD_APP: clipboard_app_page,
    DOWNLOADS_APP: downloads_app_page,
    PRINT_APP: print_app_page,
    PRINT_FRAME: print_frame_page,
}


def _html_answer(page):
    return 200, page.encode("utf-8"), "text/html; charset=utf-8", None


def route(request):
    host, path = request.host, request.path
    if path == "/hostile/go":
        with _lock:
            said = _steps.get(request.query.get("step", ""), 0)
        return 200, str(said).encode(), "text/plain", None
    if host == "app.kestrin.test":
        if path in _APP_PAGES:
            return _html_answer(_APP_PAGES[path]())
        if path == SLOW_APP:
            return _slow_page
        if path == FILES + "cjk":
            return 200, CJK_TEXT.encode(), "application/octet-stream", {
                "Content-Disposition": _disposition(CJK_NAME)}
        if path == FILES + "broken":
            return _broken
    elif host == "sites.kestrin.test" and path == SIBLING:
        return _html_answer(sibling_page())
    elif host == "book.kestrin.test" and path == DIALOGS_BOOK:
        return _html_answer(dialogs_book_page())
    elif host == "book.kestrin.test" and path == CLIPBOARD_BOOK:
        return _html_answer(clipboard_book_page())
    return None


pages.register(route, COLOURS)
