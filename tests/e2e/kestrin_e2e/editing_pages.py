"""Pages of the find-in-page and spell-checking tests, on the app host.

/app/find (deep link kestrin://open/find): a text with the word "harbour" twelve times, written
in different cases, each in an element of its own (id h1 ... h12, in the order of the page). The
page reports the element holding its selection each time the selection changes (event
"selection": id, text) and every key that reaches it (event "key": key, ctrl, shift), as the find
bar must keep the keys typed into it from the page.

/app/spelling (deep link kestrin://open/spelling): a large text area in a colour of its own, in
a big font, for words typed into it and a right click on them; the page reports the field's text
after each change (event "field": value).

Every colour here has the red component 0x2A."""

from . import pages
from .pages import _control, _page

FIND_PAGE = "/app/find"
SPELLING_PAGE = "/app/spelling"

FIND_WORD = "harbour"
FIND_COUNT = 12

COLOURS = {
    "find-text": (0x2A, 0xC8, 0xF0),
    "spelling-field": (0x2A, 0xF0, 0xB4),
}

_FIND_WORDS = ["harbour", "Harbour", "HARBOUR", "harBour"]


def find_page():
    paragraphs = []
    for n in range(1, FIND_COUNT + 1):
        word = _FIND_WORDS[n % len(_FIND_WORDS)]
        paragraphs.append(f'<p>Line {n}: the boats of the <span id="h{n}">{word}</span>'
                          " leave at dawn and come back at dusk.</p>")
    board = _control("find-text", "Click here to give the page the keyboard")
    script = r"""
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  if (!s.rangeCount || s.isCollapsed || !s.anchorNode) return;
  const node = s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentElement;
  kestrinTestReport('selection', {id: node ? node.id : '', text: s.toString()});
});
document.addEventListener('keydown', (e) => {
  kestrinTestReport('key', {key: e.key, ctrl: String(e.ctrlKey), shift: String(e.shiftKey)});
}, true);
"""
    return _page("Kestrin test find", f"<h1>Find in page</h1>{board}{''.join(paragraphs)}",
                 script)


def spelling_page():
    style = ("display:block; width:900px; height:220px; margin:12px; padding:16px;"
             " font: 40px monospace; color:#000000; border:none; outline:none;"
             f" background:#{'%02x%02x%02x' % COLOURS['spelling-field']}")
    field = (f'<textarea id="spelling-field" spellcheck="true" style="{style}"></textarea>')
    script = """
document.getElementById('spelling-field').addEventListener('input', (e) => {
  kestrinTestReport('field', {value: e.target.value});
});
"""
    return _page("Kestrin test spelling", f"<h1>Spelling</h1>{field}", script)


def _route(request):
    if request.host != "app.kestrin.test":
        return None
    if request.path == FIND_PAGE:
        page = find_page()
    elif request.path == SPELLING_PAGE:
        page = spelling_page()
    else:
        return None
    return 200, page.encode("utf-8"), "text/html; charset=utf-8", None


pages.register(_route, COLOURS)
