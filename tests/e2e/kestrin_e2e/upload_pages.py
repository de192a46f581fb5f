"""An app page with an upload's file input (kestrin://open/upload): a large block in a colour of
its own is the input's label, so a click on it opens the file chooser as a click on the input
does. The file chosen is reported ("upload-chosen", with its name and size in bytes)."""

from . import pages
from .pages import _page

UPLOAD_APP = "/app/upload"                        # kestrin://open/upload

COLOURS = {"upload-choose": (0x3C, 0x6E, 0xA5)}


def upload_page():
    colour = "#%02x%02x%02x" % COLOURS["upload-choose"]
    body = (f'<h1>Upload</h1><div class="board"><label class="ctl" id="upload-choose"'
            f' style="background:{colour}">Choose a file to upload'
            '<input type="file" id="upload-file" style="display:none"></label></div>')
    script = r"""
document.getElementById('upload-file').addEventListener('change', (e) => {
  const file = e.target.files[0];
  kestrinTestReport('upload-chosen', file ? {name: file.name, size: String(file.size)} : {});
});
"""
    return _page("Kestrin test upload", body, script)


def _route(request):
    if request.host == "app.kestrin.test" and request.path == UPLOAD_APP:
        return 200, upload_page().encode("utf-8"), "text/html; charset=utf-8", None
    return None


pages.register(_route, COLOURS)
