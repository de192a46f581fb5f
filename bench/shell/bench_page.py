"""The benchmark's app page: a generated single-page "workspace" of the size of a real app page
(about 50 KB of HTML, CSS and script, about 1,400 elements, several screens tall), the same
bytes on every run for a given seed.

The page does its work at start-up like an app would (its script fills a summary, builds a
chart of boxes, wires sorting and filtering to clicks) and then stays still: no timer, no
animation, no request after its `load` report. The report is a GET of /report?event=load on
the page's own origin, whose arrival the fake service records with its time.

    python3 bench/shell/bench_page.py > page.html     # writes the page, to look at it
"""

import html
import sys

SEED = 20240611
PATH = "/"  # the app origin's root: the shell's start-up navigation lands here


class _Rng:
    """xorshift64*: the same numbers on every Python version."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x >> 12)
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= (x >> 27)
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.below(len(items))]

    def words(self, count):
        return " ".join(self.pick(_WORDS) for _ in range(count))


_WORDS = (
    "account", "booking", "client", "schedule", "invoice", "session", "studio", "gallery",
    "review", "payment", "reminder", "package", "portrait", "wedding", "family", "delivery",
    "proof", "album", "print", "deposit", "contract", "question", "follow-up", "draft", "shared",
    "monday", "weekend", "morning", "location", "outdoor", "edit", "export", "folder", "note",
    "status", "pending", "paid", "overdue", "sent", "opened", "signed", "archived", "team",
    "calendar", "template", "workflow", "lead", "inquiry", "estimate", "retainer", "balance",
)
_NAMES = ("Ava", "Ben", "Chloe", "Dan", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jun", "Kai",
          "Lena", "Milo", "Nora", "Omar", "Pia", "Quin", "Rosa", "Sam", "Tess", "Uma", "Vik")
_STATUSES = ("paid", "sent", "overdue", "draft", "signed", "archived")

_CSS = """
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:#1d2430;background:#f3f5f8}
a{color:#2454a6;text-decoration:none}
a:hover{text-decoration:underline}
.top{position:sticky;top:0;z-index:5;display:flex;align-items:center;gap:18px;height:52px;
 padding:0 20px;background:#182433;color:#e9eef5;box-shadow:0 2px 6px rgba(0,0,0,.25)}
.top .brand{font-weight:700;font-size:17px;letter-spacing:.3px}
.top nav{display:flex;gap:4px}
.top nav a{color:#c8d3e0;padding:6px 10px;border-radius:6px}
.top nav a.on,.top nav a:hover{background:#2b3b50;color:#fff;text-decoration:none}
.top .search{margin-left:auto;width:260px;padding:6px 10px;border-radius:6px;border:0;
 background:#2b3b50;color:#fff}
.layout{display:grid;grid-template-columns:230px 1fr;gap:0;min-height:calc(100vh - 52px)}
.side{background:#fff;border-right:1px solid #dde3ea;padding:14px 10px}
.side h3{font-size:11px;text-transform:uppercase;color:#6b7787;margin:16px 8px 6px}
.side ul{list-style:none;margin:0;padding:0}
.side li a{display:flex;justify-content:space-between;padding:5px 8px;border-radius:5px;color:#2a3442}
.side li a:hover{background:#eef2f7;text-decoration:none}
.side .count{color:#7a8594;font-size:12px}
.main{padding:20px 26px 60px}
.main h1{font-size:22px;margin:4px 0 16px}
.main h2{font-size:17px;margin:26px 0 12px}
.stats{display:grid;grid-template-columns:repeat(4,1fr);gap:14px}
.stat{background:#fff;border:1px solid #dde3ea;border-radius:10px;padding:14px 16px}
.stat .label{color:#6b7787;font-size:12px}
.stat .value{font-size:22px;font-weight:650;margin-top:4px}
.stat .delta{font-size:12px;margin-top:2px}
.up{color:#1f8a4c}.down{color:#b8322b}
.chart{display:flex;align-items:flex-end;gap:6px;height:160px;padding:12px;background:#fff;
 border:1px solid #dde3ea;border-radius:10px}
.chart .bar{flex:1;background:linear-gradient(#5b8def,#2f62c9);border-radius:4px 4px 0 0;min-width:8px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(280px,1fr));gap:16px}
.card{background:#fff;border:1px solid #dde3ea;border-radius:10px;padding:14px 16px;
 box-shadow:0 1px 2px rgba(20,30,40,.06);transition:box-shadow .15s}
.card:hover{box-shadow:0 4px 14px rgba(20,30,40,.14)}
.card h4{margin:0 0 6px;font-size:15px}
.card p{margin:0 0 8px;color:#4a5565}
.card ul{margin:0;padding-left:18px;color:#4a5565}
.card .meta{display:flex;gap:8px;margin-top:10px;font-size:12px;color:#6b7787}
.tag{display:inline-block;padding:1px 8px;border-radius:10px;font-size:12px;background:#eef2f7}
.tag.paid{background:#dff3e6;color:#1f6b3f}.tag.sent{background:#e3ecfb;color:#244f99}
.tag.overdue{background:#fbe4e2;color:#9b2c25}.tag.draft{background:#f1f1f1;color:#555}
.tag.signed{background:#efe5fb;color:#5b2f99}.tag.archived{background:#f4efe4;color:#7a5b1f}
.filters{display:flex;gap:8px;margin:0 0 10px}
.filters button{font:inherit;padding:5px 12px;border-radius:6px;border:1px solid #cfd7e1;
 background:#fff;cursor:pointer}
.filters button.on{background:#2454a6;border-color:#2454a6;color:#fff}
table{width:100%;border-collapse:collapse;background:#fff;border:1px solid #dde3ea;border-radius:10px}
th,td{text-align:left;padding:7px 10px;border-bottom:1px solid #edf0f4}
th{font-size:12px;color:#6b7787;text-transform:uppercase;cursor:pointer;user-select:none}
tr:hover td{background:#f7f9fc}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.form{display:grid;grid-template-columns:1fr 1fr;gap:12px;background:#fff;border:1px solid #dde3ea;
 border-radius:10px;padding:16px}
.form label{display:flex;flex-direction:column;gap:4px;font-size:12px;color:#4a5565}
.form input,.form select,.form textarea{font:inherit;padding:7px 9px;border:1px solid #cfd7e1;border-radius:6px}
.form textarea{grid-column:1/3;min-height:80px}
.foot{margin-top:40px;color:#7a8594;font-size:12px}
"""

_SCRIPT = r"""
(() => {
  'use strict';
  const table = document.getElementById('invoices');
  const body = table.tBodies[0];
  const rows = Array.from(body.rows);
  // The summary cards, computed from the table as an app would from its data.
  let total = 0, overdue = 0, paid = 0;
  for (const row of rows) {
    const amount = Number(row.cells[4].dataset.v);
    total += amount;
    if (row.dataset.s === 'overdue') overdue += amount;
    if (row.dataset.s === 'paid') paid += amount;
  }
  const money = (v) => '$' + (v / 100).toLocaleString('en-US', {minimumFractionDigits: 2});
  document.getElementById('s-total').textContent = money(total);
  document.getElementById('s-paid').textContent = money(paid);
  document.getElementById('s-overdue').textContent = money(overdue);
  document.getElementById('s-count').textContent = String(rows.length);
  // A bar chart of the amounts per client, as boxes.
  const perClient = new Map();
  for (const row of rows) {
    const c = row.cells[1].textContent;
    perClient.set(c, (perClient.get(c) || 0) + Number(row.cells[4].dataset.v));
  }
  const max = Math.max(...perClient.values());
  const chart = document.getElementById('chart');
  for (const [client, v] of perClient) {
    const bar = document.createElement('div');
    bar.className = 'bar';
    bar.title = client + ': ' + money(v);
    bar.style.height = Math.round(100 * v / max) + '%';
    chart.appendChild(bar);
  }
  // Sorting by a column, filtering by status: work only on clicks.
  let sortColumn = -1, ascending = true;
  table.tHead.addEventListener('click', (event) => {
    const th = event.target.closest('th');
    if (!th) return;
    const column = th.cellIndex;
    ascending = column === sortColumn ? !ascending : true;
    sortColumn = column;
    const key = (row) => row.cells[column].dataset.v ?? row.cells[column].textContent;
    const sorted = Array.from(body.rows).sort((a, b) => {
      const x = key(a), y = key(b);
      const order = isNaN(x) || isNaN(y) ? String(x).localeCompare(String(y)) : x - y;
      return ascending ? order : -order;
    });
    body.append(...sorted);
  });
  const filters = document.getElementById('filters');
  filters.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    for (const b of filters.children) b.classList.toggle('on', b === button);
    const wanted = button.dataset.s;
    for (const row of body.rows) row.hidden = wanted !== 'all' && row.dataset.s !== wanted;
  });
  document.getElementById('q').addEventListener('input', (event) => {
    const text = event.target.value.toLowerCase();
    for (const card of document.querySelectorAll('.card')) {
      card.hidden = text !== '' && !card.textContent.toLowerCase().includes(text);
    }
  });
  // The load report, once; nothing runs after it.
  addEventListener('load', () => {
    const q = new URLSearchParams({event: 'load', href: location.href,
                                   t: String(Math.round(performance.now())),
                                   n: String(document.getElementsByTagName('*').length)});
    fetch(location.origin + '/report?' + q, {cache: 'no-store', mode: 'no-cors'})
        .catch(() => {});
  }, {once: true});
})();
"""


def _esc(text):
    return html.escape(text, quote=True)


def generate(seed=SEED):
    """The page's text."""
    rng = _Rng(seed)
    out = []
    w = out.append
    w("<!doctype html><html lang=en><head><meta charset=utf-8>"
      "<meta name=viewport content='width=device-width, initial-scale=1'>"
      "<title>Workspace \u2014 Kestrin</title>")
    w(f"<style>{_CSS}</style></head><body>")
    # The top bar.
    w("<header class=top><span class=brand>Kestrin</span><nav>")
    for i, name in enumerate(("Overview", "Bookings", "Clients", "Galleries", "Invoices",
                              "Reports")):
        w(f"<a href='#{name.lower()}'{' class=on' if i == 0 else ''}>{name}</a>")
    w("</nav><input id=q class=search placeholder='Search cards'></header>")
    # The side bar: folders with counts.
    w("<div class=layout><aside class=side>")
    for section in ("Folders", "Clients", "Saved views"):
        w(f"<h3>{section}</h3><ul>")
        for _ in range(20):
            label = rng.words(2).capitalize()
            w(f"<li><a href='#{_esc(label.replace(' ', '-').lower())}'>{_esc(label)}"
              f"<span class=count>{rng.below(90) + 1}</span></a></li>")
        w("</ul>")
    w("</aside><main class=main>")
    w("<h1>Overview</h1><section class=stats>")
    for sid, label in (("s-total", "Invoiced"), ("s-paid", "Paid"), ("s-overdue", "Overdue"),
                       ("s-count", "Invoices")):
        up = rng.below(2) == 0
        sign = "+" if up else "\u2212"
        w(f"<div class=stat><div class=label>{label}</div><div class=value id={sid}>\u2013</div>"
          f"<div class='delta {'up' if up else 'down'}'>{sign}"
          f"{rng.below(30) + 1}% this month</div></div>")
    w("</section><h2>Amounts per client</h2><div class=chart id=chart></div>")
    # Cards: recent activity.
    w("<h2>Recent activity</h2><section class=cards>")
    for _ in range(34):
        status = rng.pick(_STATUSES)
        w(f"<article class=card><h4>{_esc(rng.words(3).capitalize())}</h4>"
          f"<p>{_esc(rng.words(18).capitalize())}.</p><ul>")
        for _ in range(3):
            w(f"<li>{_esc(rng.words(5))}</li>")
        w(f"</ul><div class=meta><span class='tag {status}'>{status}</span>"
          f"<span>{rng.pick(_NAMES)}</span><span>{rng.below(28) + 1} May</span></div>"
          "</article>")
    w("</section>")
    # The invoice table.
    w("<h2>Invoices</h2><div class=filters id=filters><button class=on data-s=all>All</button>")
    for status in _STATUSES:
        w(f"<button data-s={status}>{status.capitalize()}</button>")
    w("</div><table id=invoices><thead><tr><th>No.</th><th>Client</th><th>Subject</th>"
      "<th>Status</th><th>Amount</th><th>Due</th></tr></thead><tbody>")
    for i in range(95):
        status = rng.pick(_STATUSES)
        amount = rng.below(400000) + 2500
        day = rng.below(28) + 1
        w(f"<tr data-s={status}><td data-v={1000 + i}>#{1000 + i}</td>"
          f"<td>{rng.pick(_NAMES)}</td>"
          f"<td>{_esc(rng.words(3))}</td><td><span class='tag {status}'>{status}</span></td>"
          f"<td class=num data-v={amount}>{amount // 100}.{amount % 100:02d}</td>"
          f"<td data-v={day}>2024-06-{day:02d}</td></tr>")
    w("</tbody></table>")
    # A form.
    w("<h2>New booking</h2><form class=form onsubmit='return false'>")
    for label in ("Client", "E-mail", "Date", "Location", "Package", "Deposit"):
        w(f"<label>{label}<input name={label.lower()}></label>")
    w("<label>Type<select name=type>")
    for option in ("Portrait", "Wedding", "Family", "Event", "Product"):
        w(f"<option>{option}</option>")
    w("</select></label><label>Reminder<select name=reminder><option>None</option>"
      "<option>1 day</option><option>1 week</option></select></label>"
      "<textarea name=notes placeholder='Notes'></textarea></form>")
    w(f"<p class=foot>{_esc(rng.words(20).capitalize())}.</p>")
    w(f"</main></div><script>{_SCRIPT}</script></body></html>")
    return "".join(out)


_PAGE = None


def page_bytes():
    global _PAGE
    if _PAGE is None:
        _PAGE = generate().encode("utf-8")
    return _PAGE


def route(request):
    """The fake service's route for the page: the app origin's root (which the shell's
    reachability check asks for too)."""
    if request.host == "app.kestrin.test" and request.path == PATH:
        return 200, page_bytes(), "text/html; charset=utf-8", None
    return None


if __name__ == "__main__":
    sys.stdout.write(generate())
