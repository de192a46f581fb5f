"""Pages and files of the download tests, on the app host.

/app/downloads (deep link kestrin://open/downloads) holds one control per kind of download.
data: and blob: downloads are started by page script (a temporary <a download> clicked by the
script: the page bridge refuses user clicks on data: and blob: links, but not a script's
click); https files are plain links clicked by the user. The files are served under
/downloads/files/. Two of them wait for the test: "held" sends its headers and the first part
of its body and holds the rest back until release_held(); "broken" sends its headers and part
of its body and breaks the connection when break_broken() is called.

Every colour here has the blue component 0x22."""

import socket
import threading

from . import pages
from .pages import APP, _control, _page

PAGE = "/app/downloads"
FILES = "/downloads/files/"

# The texts the downloads carry.
DATA_NAMED_TEXT = "Kestrin notes from a data address"
DATA_UNNAMED_TEXT = "unnamed-data"  # WebKit proposes "plain,unnamed-data" for it
BLOB_NAMED_TEXT = "Kestrin blob with a name"
BLOB_UNNAMED_TEXT = "Kestrin blob without a name"
ANNUAL_TEXT = "%PDF-1.4 annual report"
QUARTERLY_TEXT = "%PDF-1.4 quarterly report"
# The first part goes at once (WebKit looks at the start of a body before it takes the response),
# the rest waits for the test.
HELD_TEXT = "first part; " * 100 + "held back until the test lets it go"
RETRY_TEXT = "the whole file this time"

COLOURS = {
    "dl-data-named": (0xE0, 0x40, 0x22),
    "dl-data-unnamed": (0xE0, 0xA0, 0x22),
    "dl-blob-named": (0x40, 0xE0, 0x22),
    "dl-blob-unnamed": (0xA0, 0xE0, 0x22),
    "dl-file-named": (0x40, 0x60, 0x22),
    "dl-file-unnamed": (0xA0, 0x40, 0x22),
    "dl-held": (0x60, 0xA0, 0x22),
    "dl-broken": (0xC0, 0x60, 0x22),
    "dl-broken-retry": (0x60, 0x60, 0x22),
}

_SCRIPT = r"""
// Clicks a temporary link, as a page script does (not a user's click).
const download = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};
const blobOf = (text) => URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
"""


def _scripted(name, label, call):
    return _control(name, label, attrs=f'onclick="{call}"')


def downloads_page():
    board = "".join([
        _scripted("dl-data-named", "data: link with a download name",
                  "download('data:text/plain,' + encodeURIComponent("
                  f"'{DATA_NAMED_TEXT}'), 'Kestrin notes.txt')"),
        _scripted("dl-data-unnamed", "data: link with an empty download name",
                  f"download('data:text/plain,{DATA_UNNAMED_TEXT}', '')"),
        _scripted("dl-blob-named", "blob: link with a download name",
                  f"download(blobOf('{BLOB_NAMED_TEXT}'), 'Kestrin blob.txt')"),
        _scripted("dl-blob-unnamed", "blob: link with an empty download name",
                  f"download(blobOf('{BLOB_UNNAMED_TEXT}'), '')"),
        _control("dl-file-named", "https file, named by the server", tag="a",
                 attrs=f'href="{APP}{FILES}annual"'),
        _control("dl-file-unnamed", "https file, named by its path", tag="a",
                 attrs=f'href="{APP}{FILES}Quarterly%20report.pdf"'),
        _control("dl-held", "https file whose body is held back", tag="a",
                 attrs=f'href="{APP}{FILES}held"'),
        _control("dl-broken", "https file whose connection breaks", tag="a",
                 attrs=f'href="{APP}{FILES}broken"'),
        _control("dl-broken-retry", "the same file, whole", tag="a",
                 attrs=f'href="{APP}{FILES}broken?whole=1"'),
    ])
    return _page("Kestrin test downloads", f'<h1>Downloads</h1><div class="board">{board}</div>',
                 _SCRIPT)


# -- files that wait for the test ----------------------------------------------------------

_held_release = threading.Event()
_broken_break = threading.Event()


def release_held():
    """Lets every held download send its body."""
    _held_release.set()


def break_broken():
    """Lets every broken download break its connection."""
    _broken_break.set()


def reset():
    """Holds the next held and broken downloads again (call at the start of a test)."""
    _held_release.clear()
    _broken_break.clear()


def _headers(handler, length, disposition):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(length))
    handler.send_header("Content-Disposition", disposition)
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.flush()


def _held(handler):
    body = HELD_TEXT.encode()
    _headers(handler, len(body), 'attachment; filename="held.txt"')
    first = HELD_TEXT.rindex(";") + 2
    handler.wfile.write(body[:first])
    handler.wfile.flush()
    # A generous bound: a test that never releases ends its downloads anyway.
    _held_release.wait(120)
    handler.wfile.write(body[first:])
    handler.wfile.flush()


def _broken(handler):
    _headers(handler, 1 << 20, 'attachment; filename="broken.bin"')
    handler.wfile.write(b"x" * 4096)
    handler.wfile.flush()
    _broken_break.wait(120)
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _file(body, disposition):
    return 200, body.encode(), "application/octet-stream", {"Content-Disposition": disposition}


def route(request):
    if request.host != "app.kestrin.test":
        return None
    if request.path == PAGE:
        return 200, downloads_page().encode(), "text/html; charset=utf-8", None
    if not request.path.startswith(FILES):
        return None
    name = request.path[len(FILES):]
    if name == "annual":
        return _file(ANNUAL_TEXT, 'attachment; filename="Annual report.pdf"')
    if name == "Quarterly%20report.pdf":
        return _file(QUARTERLY_TEXT, "attachment")
    if name == "held":
        return _held
    if name == "broken":
        if request.query.get("whole") == "1":
            return _file(RETRY_TEXT, 'attachment; filename="broken.bin"')
        return _broken
    return None


pages.register(route, COLOURS)
