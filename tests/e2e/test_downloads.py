"""Downloads go straight into the session's Downloads folder (user-dirs.dirs names it) under
clean, unique names, and each finished file is shown in the file manager (the session's
recording org.freedesktop.FileManager1). A failed download shows nothing and gives its name
back. Every download is started by a real click on the app page /app/downloads."""

import os
import urllib.parse

from kestrin_e2e import download_pages
from kestrin_e2e.case import E2ETestCase
from kestrin_e2e.download_pages import COLOURS
from kestrin_e2e.pages import APP
from kestrin_e2e.procs import wait_until

PAGE = APP + download_pages.PAGE


def _path_of(uri):
    parts = urllib.parse.urlsplit(uri)
    return urllib.parse.unquote(parts.path) if parts.scheme == "file" else uri


class DownloadsTest(E2ETestCase):

    def setUp(self):
        download_pages.reset()
        super().setUp()

    def open_page(self):
        app = self.start_app("kestrin://open/downloads")
        self.wait_for_page_load(PAGE)
        return app

    def click(self, app, control):
        app.click_box(app.wait_for_colour(COLOURS[control], f"the control {control}"))

    def path(self, name):
        return os.path.join(self.session.downloads_dir, name)

    def revealed_paths(self):
        return [_path_of(uri) for uri in self.session.revealed_uris()]

    def wait_revealed(self, name):
        wait_until(lambda: self.path(name) in self.revealed_paths(), 60,
                   lambda: f"{name} to be shown in the file manager (it showed"
                   f" {self.session.revealed()}; the Downloads folder holds"
                   f" {self.session.downloads()})")

    def wait_in_folder(self, *names):
        wait_until(lambda: set(names) <= set(self.session.downloads()), 60,
                   lambda: f"{names} in the Downloads folder (it holds"
                   f" {self.session.downloads()})")

    def documents_loaded(self):
        """The pages the window loaded (a file link's request is one too, until its response
        turns it into a download)."""
        return [r.url for r in self.page_loads() if not r.path.startswith(download_pages.FILES)]

    def content(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def test_downloads_land_under_clean_unique_names_and_are_shown(self):
        app = self.open_page()
        # One after the other: each name depends on what is already there.
        downloads = [
            ("dl-data-named", "Kestrin notes.txt", download_pages.DATA_NAMED_TEXT),
            # WebKit proposes a name of its own for a data: address without one.
            ("dl-data-unnamed", "plain," + download_pages.DATA_UNNAMED_TEXT,
             download_pages.DATA_UNNAMED_TEXT),
            ("dl-blob-named", "Kestrin blob.txt", download_pages.BLOB_NAMED_TEXT),
            ("dl-blob-unnamed", "Kestrin download", download_pages.BLOB_UNNAMED_TEXT),
            ("dl-blob-unnamed", "Kestrin download (2)", download_pages.BLOB_UNNAMED_TEXT),
            ("dl-file-named", "Annual report.pdf", download_pages.ANNUAL_TEXT),
            ("dl-file-named", "Annual report (2).pdf", download_pages.ANNUAL_TEXT),
            ("dl-file-unnamed", "Quarterly report.pdf", download_pages.QUARTERLY_TEXT),
        ]
        for control, name, text in downloads:
            with self.subTest(control=control, name=name):
                self.click(app, control)
                self.wait_revealed(name)
                self.assertEqual(self.content(name), text)
        self.snapshot("after-downloads")

        names = [name for _, name, _ in downloads]
        self.assertEqual(self.session.downloads(), sorted(names))
        # Each file shown once, by itself, in the order the downloads finished.
        self.assertEqual(self.revealed_paths(), [self.path(name) for name in names])
        self.assertEqual([call["startup_id"] for call in self.session.revealed()],
                         [""] * len(names))
        # Downloading never took the window off the page.
        self.assertEqual(self.documents_loaded(), [PAGE])
        self.assertEqual(self.session.browser_log(), [])

    def test_downloads_at_the_same_time_and_a_failed_download(self):
        app = self.open_page()

        # Two downloads of one address, the second started while the first is under way:
        # each has a name of its own.
        self.click(app, "dl-held")
        self.wait_in_folder("held.txt")
        self.click(app, "dl-held")
        self.wait_in_folder("held.txt", "held (2).txt")
        download_pages.release_held()
        self.wait_revealed("held.txt")
        self.wait_revealed("held (2).txt")
        for name in ("held.txt", "held (2).txt"):
            self.assertEqual(self.content(name), download_pages.HELD_TEXT)

        # The connection breaks after the headers and part of the body: the download fails.
        self.click(app, "dl-broken")
        self.wait_in_folder("broken.bin")
        download_pages.break_broken()
        wait_until(lambda: "broken.bin" not in self.session.downloads(), 60,
                   "the failed download's file to be removed")
        # Its name was given back: the whole file gets it.
        self.click(app, "dl-broken-retry")
        self.wait_revealed("broken.bin")
        self.assertEqual(self.content("broken.bin"), download_pages.RETRY_TEXT)
        self.snapshot("after-downloads")

        self.assertEqual(self.session.downloads(), ["broken.bin", "held (2).txt", "held.txt"])
        # The failed download was never shown: only the three finished files, once each.
        self.assertEqual(sorted(self.revealed_paths()),
                         sorted(self.path(n) for n in ("held.txt", "held (2).txt", "broken.bin")))
        self.assertEqual(self.documents_loaded(), [PAGE])


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
