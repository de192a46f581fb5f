"""The program updating itself from signed packages, with the real program.

The program under update test is the release build made with the test key's public half
($KESTRIN_RELEASE_BUILD_DIR, keys $KESTRIN_TEST_KEY and $KESTRIN_TEST_PUB; the tests skip
without them), installed with scripts/install into the test's HOME: a bundle it may replace,
~/.local/opt/kestrin, so it checks on its own. The fake service's update server
(kestrin_e2e/update_pages.py) offers what each test makes (kestrin_e2e/releases.py): the
release as scripts/release packs it, a newer version (that bundle with its version raised),
packages signed wrongly and archives the unpacking must refuse.

What the tests look at: the update server's requests, the dialogs (title, owner window, texts
and buttons through the accessibility tree), the bundle's files and modes, the folder beside
it, the file last-update-check in the program's data folder, and the running process's program
file. Dialogs are answered with real clicks and keys. The program runs with
G_MESSAGES_DEBUG=kestrin and writes its log lines to standard error: a refused package leaves
one warning line naming the step and the reason, which the tests check.

Three tests change the file system under the bundle in the test's private mount namespace:
the bundle's folder served through bindfs (FUSE), which refuses to exchange two folders
(renameat2 with RENAME_EXCHANGE answers EINVAL, as NFS does); the bundle's folder mounted
read-only, so that the update needs an administrator; and a stand-in for /usr/bin/pkexec (an
overlay over /usr/bin) that keeps the administrator's prompt open.
"""

import ctypes
import errno
import os
import shutil
import subprocess
import time
import unittest

from kestrin_e2e import procs, releases, update_pages
from kestrin_e2e.app import APP_ID
from kestrin_e2e.case import E2ETestCase, Suite
from kestrin_e2e.dialogs import Dialogs, read_accessibility
from kestrin_e2e.menus import MenuBar
from kestrin_e2e.pages import APP
from kestrin_e2e.proxy import TunnelProxy, desktop_settings, proxy_only_network
from kestrin_e2e.update_pages import UPDATES, check_requests, package_requests

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL = os.path.join(REPO, "scripts", "install")

ROOT_URL = APP + "/"
KESTRIN_MENU, CHECK_FOR_UPDATES = 0, 4
HELP_MENU, KESTRIN_HELP = 5, 0

OFFER_TITLE = "Kestrin update"
OFFER_TEXT = "A new version of Kestrin is available. Install and restart?"
ACCEPT, DECLINE = "Install and restart", "Later"
MESSAGE_TITLE = "Kestrin"
UP_TO_DATE = "You're up to date."
CHECK_FAILED = "Updates could not be checked right now. Please try again later."
INSTALL_FAILED = "The update could not be installed. Please try again later."
NOT_UPDATABLE = ("This copy of Kestrin cannot update itself. Install it from a Kestrin package"
                 " to receive updates.")
INSTALL_FAILED_LOG = "the update could not be installed: "

HOUR = 60 * 60
# How long the update server keeps a download announced over the limit open for the client to
# end it (a client that reads the announcement ends it at once).
ANNOUNCED_HOLD = 10


class UpdateCase(E2ETestCase):
    """A test session with the update server reset and the dialogs readable."""

    needs_release = True

    def setUp(self):
        # Skips before the session starts when the release build is not given.
        self.releases = releases.releases(Suite.workdir) if self.needs_release else None
        UPDATES.reset()
        self.addCleanup(UPDATES.reset)
        super().setUp()
        self.reader = read_accessibility(self)
        self.session.program_env["G_MESSAGES_DEBUG"] = "kestrin"
        self.data_dir = os.path.join(self.session.data_home, APP_ID)
        self.check_file = os.path.join(self.data_dir, "last-update-check")

    # -- the installed bundle ---------------------------------------------------------------

    def install(self):
        """Installs the release build into this test's HOME; the tests run that program."""
        result = subprocess.run([INSTALL, "--build-dir", self.releases.build],
                                env=self.session.env(), capture_output=True, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0,
                         f"scripts/install failed:\n{result.stdout}\n{result.stderr}")
        self.opt = os.path.join(self.session.home, ".local", "opt")
        self.bundle = os.path.join(self.opt, "kestrin")
        self.binary = os.path.join(self.bundle, "bin", "kestrin")
        self.assertEqual(self.version_of(self.binary), f"Kestrin {self.releases.version}")

    def version_of(self, program):
        result = subprocess.run([program, "--version"], env=self.session.env(),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def beside_bundle(self):
        """What the bundle's folder holds: the bundle and the install's manifest, and nothing
        an update left behind (its private folders are .kestrin-update-*), and what the
        program's temporary folder holds of the update's."""
        left = [name for name in os.listdir(self.session.tmp) if "kestrin-update" in name]
        return sorted(os.listdir(self.opt)) + [os.path.join("$TMPDIR", n) for n in left]

    # -- the program ------------------------------------------------------------------------

    def start(self, *args, **kwargs):
        app = self.start_app(*args, **kwargs)
        self.dialogs = Dialogs(self.x11, self.reader, app)
        self.bar = MenuBar(self.x11, app.pid, app.window())
        return app

    def start_and_load(self, *args):
        """Starts the program and waits for its start page (the check at start-up, when due,
        is started in the same step as the page's load)."""
        mark = self.service.mark()
        app = self.start(*args)
        self.wait_for_page_load(ROOT_URL, since=mark)
        return app

    def check_from_menu(self):
        self.bar.choose(KESTRIN_MENU, CHECK_FOR_UPDATES)

    def check_from_menu_after_start_check(self):
        """The menu's check, after a check at start-up whose end shows nothing: a click that
        comes while that check's answer is still being read is dropped (one check at a time),
        so the menu is asked again until its check reaches the update server."""
        for _ in range(3):
            mark = self.service.mark()
            self.check_from_menu()
            try:
                self.service.wait_for_request(
                    lambda r: r.host == update_pages.HOST
                    and r.path == update_pages.MANIFEST_PATH, 15, mark, "the menu's check")
                return
            except AssertionError:
                continue
        raise AssertionError("the menu's check never reached the update server")

    def quit(self, app):
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(), 0)

    def wait_message(self, text, timeout=60):
        """Waits for the "Kestrin" message dialog; checks its text and owner; returns it."""
        dialog = self.dialogs.wait(MESSAGE_TITLE, timeout)
        self.assertEqual(dialog.texts, [text])
        self.assertEqual(self.dialogs.transient_for(dialog), self.apps[-1].window())
        return dialog

    def dismiss(self, dialog):
        self.dialogs.click(dialog, "OK")
        self.dialogs.wait_gone(dialog)

    def close_dialogs(self):
        """Closes the update dialogs that are open (Escape: no answer)."""
        for title in (OFFER_TITLE, MESSAGE_TITLE):
            for info in self.dialogs.windows(title):
                self.x11.focus(info.window)
                self.x11.key("Escape")
        procs.wait_until(lambda: not self.dialogs.windows(OFFER_TITLE)
                         and not self.dialogs.windows(MESSAGE_TITLE), 30,
                         "the update dialogs to close")

    def wait_offer(self):
        dialog = self.dialogs.wait(OFFER_TITLE)
        self.assertEqual(dialog.texts, [OFFER_TEXT])
        self.assertEqual(sorted(dialog.buttons), sorted([ACCEPT, DECLINE]))
        self.assertEqual(self.dialogs.transient_for(dialog), self.apps[-1].window(),
                         "the offer belongs to the main window")
        return dialog

    def accept_and_wait_restart(self, app, offer, mark):
        """Accepts the open `offer` dialog and waits until the process runs the newer version's
        program, with its window and start page; returns the package's download request."""
        newer = self.releases.newer
        self.dialogs.click(offer, ACCEPT)
        download = self.service.wait_for_request(
            lambda r: r.path == update_pages.FOLDER + newer.name, 60, mark,
            "the package's download")
        real = os.path.join(self.bundle, "bin", "kestrin-real")
        procs.wait_until(lambda: _exe(app.pid) == real, 60,
                         lambda: f"the process to run {real} (it runs {_exe(app.pid)};"
                         f" stderr: {app.stderr()[-2000:]})")
        self.wait_for_page_load(ROOT_URL, since=download.seq + 1)
        window = procs.wait_until(
            lambda: (w := self.x11.main_window_of(app.pid)) and w.viewable and w, 60,
            "the restarted program's window").window
        app._window = window
        self.bar = MenuBar(self.x11, app.pid, window)
        return download

    def wait_check_request(self, since):
        return procs.wait_until(lambda: check_requests(self.service, since), 60,
                                "a check request of the update server")

    # -- what the update server offers ------------------------------------------------------

    def offer(self, offer, manifest_version=None):
        """The update server offers `offer` (releases.Offer) as its manifest's release."""
        UPDATES.serve_manifest(self.releases.manifest(offer, manifest_version))
        UPDATES.serve_package(offer.name, offer.data)

    # -- last-update-check ------------------------------------------------------------------

    def write_check_file(self, text):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.check_file, "wb") as f:
            f.write(text.encode())

    def check_file_text(self):
        """The file's text exactly as written (no line end translated), or None."""
        try:
            with open(self.check_file, "rb") as f:
                return f.read().decode()
        except FileNotFoundError:
            return None

    def assert_check_file_written(self, before, after):
        """The file holds a time between `before` and `after`, as bare digits."""
        text = self.check_file_text()
        self.assertIsNotNone(text, "last-update-check was not written")
        self.assertRegex(text, r"\A[0-9]+\Z")
        self.assertTrue(int(before) <= int(text) <= int(after) + 1,
                        f"last-update-check holds {text}, not a time between {int(before)}"
                        f" and {int(after)}")


class InstallAndRestartTest(UpdateCase):

    def test_menu_check_installs_the_newer_version_and_restarts_into_it(self):
        self.install()
        newer = self.releases.newer
        self.offer(newer)
        # What a crash during an earlier install left beside the bundle, two days ago: gone
        # after this install (the program removes it at start, or the install does). It holds
        # a link out of it, which is removed, not followed.
        kept = os.path.join(self.session.home, "kept.txt")
        with open(kept, "w", encoding="utf-8") as f:
            f.write("not the updater's\n")
        stale = os.path.join(self.opt, ".kestrin-update-Xa91bQ")
        os.makedirs(os.path.join(stale, "unpacked", "kestrin", "bin"))
        os.symlink(kept, os.path.join(stale, "unpacked", "kestrin", "notes"))
        os.chmod(os.path.join(stale, "unpacked", "kestrin"), 0o555)
        two_days_ago = time.time() - 2 * 24 * HOUR
        os.utime(stale, (two_days_ago, two_days_ago))
        # A check at start-up is not due: only the menu's check runs.
        self.write_check_file(str(int(time.time())))
        recorded = self.check_file_text()
        app = self.start_and_load()
        self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), self.binary)

        mark = self.service.mark()
        self.check_from_menu()
        offer = self.wait_offer()
        self.snapshot("offer")
        (check,) = check_requests(self.service, mark)
        self.assertEqual(check.method, "GET")
        self.assertEqual(check.headers.get("accept"), "application/json")
        user_agent = f"Kestrin/{self.releases.version} ({self.releases.target})"
        self.assertEqual(check.user_agent, user_agent)
        self.assertEqual(package_requests(self.service, mark), [])

        # "Install and restart": downloaded, verified, installed, and the program restarts from
        # the bundle as the new version, in the same process.
        self.dialogs.click(offer, ACCEPT)
        download = self.service.wait_for_request(
            lambda r: r.path == update_pages.FOLDER + newer.name, 60, mark,
            "the package's download")
        self.assertEqual(download.headers.get("accept"), "application/octet-stream")
        self.assertEqual(download.user_agent, user_agent)
        real = os.path.join(self.bundle, "bin", "kestrin-real")
        procs.wait_until(lambda: _exe(app.pid) == real, 60,
                         lambda: f"the process to run {real} (it runs {_exe(app.pid)};"
                         f" stderr: {app.stderr()[-2000:]})")
        # The new program's own window (the old one's went with its process image; X may give
        # the new one the same id) with the start page loaded again.
        self.wait_for_page_load(ROOT_URL, since=download.seq + 1)
        window = procs.wait_until(
            lambda: (w := self.x11.main_window_of(app.pid)) and w.viewable and w, 60,
            "the restarted program's window").window
        app._window = window
        self.bar = MenuBar(self.x11, app.pid, window)
        self.snapshot("restarted")

        # The bundle is the new one, exactly as packed; nothing of the old one and no private
        # folder is left beside it.
        self.assertEqual(self.version_of(self.binary), f"Kestrin {self.releases.new_version}")
        self.assertEqual(releases.tree(self.bundle), releases.tree_of_archive(newer.data))
        self.assertEqual(self.beside_bundle(), ["kestrin", "kestrin.install-manifest"])
        self.assertFalse(os.path.lexists(stale))
        with open(kept, encoding="utf-8") as f:
            self.assertEqual(f.read(), "not the updater's\n")
        self.assertEqual(len(package_requests(self.service, mark)), 1)

        # The same instance: a second launch of the installed program reaches it and the
        # window opens the link.
        procs.wait_until(lambda: self.session.name_has_owner(APP_ID), 30,
                         "the restarted program on the session bus")
        link_mark = self.service.mark()
        self.second_launch("kestrin://open/settings")
        self.wait_for_page_load(APP + "/app/settings", since=link_mark)
        self.assertEqual(_processes_running(real), [app.pid])
        # A manual check does not touch the record of the automatic ones.
        self.assertEqual(self.check_file_text(), recorded)
        self.assertNotIn("could not restart", app.stderr())


class OfferAnswersTest(UpdateCase):

    def test_later_downloads_nothing_and_a_check_while_the_offer_is_open_is_dropped(self):
        self.install()
        self.offer(self.releases.newer)
        # No record of an earlier check: the check at start-up runs and offers the update.
        before = time.time()
        app = self.start()
        offer = self.wait_offer()
        self.snapshot("offer-at-start")
        self.assert_check_file_written(before, time.time())
        recorded = self.check_file_text()
        self.assertEqual(len(check_requests(self.service, self.mark)), 1)

        # The menu's check while the offer is open is dropped: no request, no second dialog.
        self.check_from_menu()
        self.assertEqual(len(self.dialogs.windows(OFFER_TITLE)), 1)

        # "Later": the offer closes and nothing is downloaded. A check from the menu then runs
        # (the first one has ended) and offers the update again; the dropped check never
        # reached the service.
        self.dialogs.click(offer, DECLINE)
        self.dialogs.wait_gone(offer)
        self.check_from_menu()
        offer = self.wait_offer()
        self.assertEqual(len(check_requests(self.service, self.mark)), 2)

        # Closing the offer (Escape) declines it too.
        self.dialogs.key(offer, "Escape")
        self.dialogs.wait_gone(offer)
        self.check_from_menu()
        self.wait_offer()
        self.assertEqual(len(check_requests(self.service, self.mark)), 3)
        self.assertEqual(package_requests(self.service, self.mark), [])
        self.assertEqual(self.check_file_text(), recorded, "manual checks leave the file alone")
        self.assertTrue(app.alive())


class RefusedPackagesTest(UpdateCase):

    def cases(self):
        """label -> (what the update server does, the debug line's reason, paths outside the
        bundle that must not appear). Every package offers the raised version."""
        r = self.releases
        newer = r.newer
        version = r.new_version
        half = len(newer.data) // 2

        def offer(o, package=None):
            def serve():
                UPDATES.serve_manifest(r.manifest(o, version))
                if package is None:
                    UPDATES.serve_package(o.name, o.data)
                else:
                    package(o)
            return serve

        cases = {
            # Signed with the test key, but over other bytes.
            "bad-signature": (offer(r.signed(newer.data + b"\0", version, "-bad"),
                                    lambda o: UPDATES.serve_package(o.name, newer.data)),
                              "download: bad_signature", []),
            "other-key": (offer(r.signed(newer.data, version, "-other-key", key=r.other_key)),
                          "download: key_mismatch", []),
            "other-version-in-comment": (
                offer(r.signed(newer.data, version, "-other-version",
                               comment_version=releases.raised(version))),
                "download: version_mismatch", []),
            "no-version-in-comment": (
                offer(r.signed(newer.data, version, "-no-version", comment_version="")),
                "download: version_mismatch", []),
            # The whole response, but only the first half of the package.
            "truncated": (offer(newer, lambda o: UPDATES.serve_package(o.name, o.data[:half])),
                          "download: bad_signature", []),
            # The connection closes before the announced length.
            "cut-short": (offer(newer, lambda o: UPDATES.serve_cut_short(o.name, o.data, half)),
                          "download: download_request", []),
            "not-found": (offer(newer, lambda o: UPDATES.serve_package(o.name, b"gone\n", 404)),
                          "download: download_status", []),
        }
        for label, (hostile, outside) in r.hostile(self.session.home).items():
            reason = "install: layout" if label == "two-top-folders" else "install: unsafe_entry"
            cases[label] = (offer(hostile), reason, outside)
        return cases

    def start_installed(self):
        self.install()
        self.write_check_file(str(int(time.time())))
        self.recorded = self.check_file_text()
        app = self.start_and_load()
        self.bundle_before = releases.tree(self.bundle)
        self.beside_before = self.beside_bundle()
        return app

    def accept_and_wait_refusal(self, app, label, outside=(), timeout=60):
        """Checks from the menu, accepts the offer with the default key and waits for the
        message of the failed install; checks that everything is as it was and returns the
        debug line's reason."""
        mark = self.service.mark()
        self.check_from_menu()
        offer = self.wait_offer()
        # The default button, from the keyboard.
        self.dialogs.key(offer, "Return")
        message = self.wait_message(INSTALL_FAILED, timeout)
        self.snapshot(label)
        self.assertEqual(len(package_requests(self.service, mark)), 1)
        self.assertEqual(releases.tree(self.bundle), self.bundle_before)
        self.assertEqual(self.beside_bundle(), self.beside_before)
        for path in outside:
            self.assertFalse(os.path.lexists(path), f"{path} was written")
        self.assertTrue(app.alive())
        self.assertEqual(_exe(app.pid), self.binary)
        self.assertEqual(self.check_file_text(), self.recorded)
        # A warning, on standard error.
        logged = [line.split(INSTALL_FAILED_LOG, 1)[1]
                  for line in app.stderr().splitlines() if INSTALL_FAILED_LOG in line]
        self.dismiss(message)
        return logged[-1] if logged else None

    def test_refused_packages_leave_the_installed_bundle_as_it_was(self):
        app = self.start_installed()
        for label, (serve, reason, outside) in self.cases().items():
            with self.subTest(label):
                self.close_dialogs()  # what a failed case before may have left open
                UPDATES.reset()
                serve()
                self.assertEqual(self.accept_and_wait_refusal(app, label, outside), reason)

    # An update server that announces more than the download limit (512 MiB) and then sends
    # little is refused as soon as it announces it: the install does not wait for the bytes. The
    # server holds the connection for ANNOUNCED_HOLD seconds and notes who closed it first.
    def test_a_download_announced_over_the_limit_is_refused_at_once(self):
        app = self.start_installed()
        r = self.releases
        UPDATES.serve_manifest(r.manifest(r.newer))
        # 513 MiB announced, 64 KiB sent, and the connection kept open for the client to end.
        UPDATES.serve_announced(r.newer.name, 513 * 1024 * 1024, r.newer.data[:65536],
                                hold=ANNOUNCED_HOLD)
        reason = self.accept_and_wait_refusal(app, "announced-too-large",
                                              timeout=ANNOUNCED_HOLD + 60)
        self.assertEqual((UPDATES.closed_by_client(r.newer.name), reason),
                         (True, "download: download_too_large"),
                         "the client ends the download on the announced length")


class NoNewerVersionTest(UpdateCase):

    def test_the_same_or_an_older_version_is_not_offered(self):
        self.install()
        r = self.releases
        # The release as shipped: the running version itself. The check at start-up finds
        # nothing to offer and says nothing.
        self.offer(r.current)
        before = time.time()
        self.start_and_load()
        self.wait_check_request(self.mark)
        self.assert_check_file_written(before, time.time())
        recorded = self.check_file_text()

        # From the menu it says so, for the same version, an older one ("v" prefixed), and a
        # 204; a failing update server is told apart. The dialog of the check at start-up would
        # have come before any of these.
        answers = [
            ("same version", lambda: self.offer(r.current), UP_TO_DATE),
            ("older version", lambda: UPDATES.serve_manifest(
                r.manifest(r.current, "v" + releases.lowered(r.version))), UP_TO_DATE),
            ("no content", lambda: UPDATES.serve_manifest(b"", 204), UP_TO_DATE),
            ("server error", lambda: UPDATES.serve_manifest(b"unavailable\n", 503),
             CHECK_FAILED),
        ]
        for i, (label, serve, text) in enumerate(answers):
            with self.subTest(label):
                serve()
                mark = self.service.mark()
                if i == 0:
                    self.check_from_menu_after_start_check()
                else:
                    self.check_from_menu()
                message = self.wait_message(text)
                self.assertEqual(len(self.dialogs.windows(MESSAGE_TITLE)), 1)
                self.assertEqual(len(check_requests(self.service, mark)), 1)
                self.dismiss(message)
        self.assertEqual(len(check_requests(self.service, self.mark)), 1 + len(answers))
        self.assertEqual(package_requests(self.service, self.mark), [])
        self.assertEqual(self.check_file_text(), recorded, "manual checks leave the file alone")


class DailyCheckTest(UpdateCase):

    def start_with_check_file(self, text):
        """Starts the program with last-update-check holding `text`, the update server
        answering "nothing newer"."""
        self.write_check_file(text)
        UPDATES.serve_manifest(b"", 204)
        return self.service.mark(), self.start_and_load()

    def assert_not_checked_at_start(self, text):
        """Not due: no check at start-up, the file keeps `text`. The menu's check is the
        barrier: the check at start-up is decided in the step that asks for the start page,
        and runs to its end before another can start (one check at a time), so its request
        would come before the menu's, and the menu's message would not show while it runs."""
        mark, app = self.start_with_check_file(text)
        self.check_from_menu()
        self.dismiss(self.wait_message(UP_TO_DATE))
        self.assertEqual(len(check_requests(self.service, mark)), 1, "only the menu's check")
        self.assertEqual(self.check_file_text(), text)
        self.quit(app)

    def assert_checked_at_start(self, text):
        """Due: the check at start-up asks the update server and records its time."""
        before = time.time()
        mark, app = self.start_with_check_file(text)
        self.wait_check_request(mark)
        self.assert_check_file_written(before, time.time())
        self.quit(app)
        self.assertEqual(len(check_requests(self.service, mark)), 1)

    def test_the_check_at_start_runs_once_a_day(self):
        self.install()
        now = int(time.time())
        # 23 hours ago: not due.
        self.assert_not_checked_at_start(str(now - 23 * HOUR))
        # 25 hours ago: due.
        self.assert_checked_at_start(str(now - 25 * HOUR))
        # A valid time followed by a line end is not valid: the check runs, and the file is
        # written again without the line end.
        self.assert_checked_at_start(str(now - 23 * HOUR) + "\n")
        # A time in the future (the clock was set back): not due until a day after it.
        self.assert_not_checked_at_start(str(now + HOUR))

    def test_a_failed_check_at_start_says_nothing_and_still_counts(self):
        self.install()
        UPDATES.serve_manifest(b"unavailable\n", 503)
        before = time.time()
        self.start_and_load()
        self.wait_check_request(self.mark)
        self.assert_check_file_written(before, time.time())
        # The menu's check comes after the failed one has ended: its message is the only one.
        UPDATES.serve_manifest(b"", 204)
        self.check_from_menu_after_start_check()
        self.wait_message(UP_TO_DATE)
        self.assertEqual(len(self.dialogs.windows(MESSAGE_TITLE)), 1)


class SelfCheckModeTest(UpdateCase):

    def test_self_check_mode_checks_neither_at_start_nor_from_the_menu(self):
        self.install()
        self.offer(self.releases.newer)
        # Self-check mode runs beside a normal instance instead of reaching it: it takes no
        # name on the bus.
        app = self.start("--smoke-test", wait_for_bus=False)
        procs.wait_until(lambda: "SMOKE local-fixture-loaded" in app.stdout(), 60,
                         "the self-check's fixture page")
        self.check_from_menu()
        # Kestrin Help is answered on the main thread after the menu's check has returned:
        # a check would have been asked by then.
        self.bar.choose(HELP_MENU, KESTRIN_HELP)
        self.session.wait_for_browser("https://kestrin.test/docs/")
        self.assertEqual(update_pages.update_requests(self.service, self.mark), [])
        self.assertEqual(self.dialogs.windows(OFFER_TITLE) + self.dialogs.windows(MESSAGE_TITLE),
                         [])
        self.assertIsNone(self.check_file_text())


class BuildFolderTest(UpdateCase):
    """The program of the build folder (the one the suite tests) is no bundle it may replace."""

    needs_release = False

    def test_build_folder_program_never_checks_and_says_it_cannot_update_itself(self):
        UPDATES.serve_manifest(b"", 204)
        self.start_and_load()
        self.check_from_menu()
        message = self.wait_message(NOT_UPDATABLE)
        self.snapshot("cannot-update")
        # The check at start-up would have been decided when the start page was asked for.
        self.assertEqual(update_pages.update_requests(self.service, self.mark), [])
        self.assertIsNone(self.check_file_text())
        self.dismiss(message)


def _exchange_refused(folder):
    """Whether the file system of `folder` refuses renameat2(RENAME_EXCHANGE), tried on two
    folders of its own made there."""
    a, b = os.path.join(folder, ".exchange-probe-a"), os.path.join(folder, ".exchange-probe-b")
    os.mkdir(a)
    os.mkdir(b)
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        at_fdcwd, rename_exchange = -100, 2
        done = libc.renameat2(at_fdcwd, a.encode(), at_fdcwd, b.encode(), rename_exchange)
        return done != 0 and ctypes.get_errno() == errno.EINVAL
    finally:
        os.rmdir(a)
        os.rmdir(b)


class NoExchangeFileSystemTest(UpdateCase):

    def test_an_update_on_a_file_system_without_exchange_installs_and_restarts(self):
        if shutil.which("bindfs") is None:
            self.skipTest("bindfs is not installed (scripts/bootstrap installs it)")
        self.install()
        # The bundle's folder through FUSE: bindfs serves it in its own place.
        subprocess.run(["bindfs", self.opt, self.opt], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["umount", "-l", self.opt], timeout=30)
        self.assertTrue(_exchange_refused(self.opt), "bindfs exchanges folders after all")
        self.offer(self.releases.newer)
        self.write_check_file(str(int(time.time())))
        app = self.start_and_load()
        self.assertEqual(_exe(app.pid), self.binary)

        mark = self.service.mark()
        self.check_from_menu()
        self.accept_and_wait_restart(app, self.wait_offer(), mark)
        self.snapshot("restarted")
        # The old bundle went aside and the new one into its place; nothing is left beside it.
        self.assertIn("swapping with two renames", app.stderr())
        self.assertEqual(self.version_of(self.binary), f"Kestrin {self.releases.new_version}")
        self.assertEqual(releases.tree(self.bundle),
                         releases.tree_of_archive(self.releases.newer.data))
        # FUSE keeps the old program, deleted while it ran, as a hidden file until the process
        # leaves it (NFS does the same), so the update's folder could not go: it is left as a
        # finished one, for the next start to remove.
        (finished,) = [n for n in self.beside_bundle() if n.startswith(".kestrin-update-")]
        self.assertTrue(finished.startswith(".kestrin-update-done-"), finished)
        # The next start of the program (the real one: the newer version's bin/kestrin is a
        # script around it, which does not update itself) removes it.
        self.quit(app)
        os.replace(os.path.join(self.bundle, "bin", "kestrin-real"), self.binary)
        self.start_and_load()
        procs.wait_until(
            lambda: self.beside_bundle() == ["kestrin", "kestrin.install-manifest"], 60,
            lambda: f"nothing but the bundle beside it (there is {self.beside_bundle()})")


# The stand-in for pkexec: it notes its arguments and what the signature file holds, then waits
# as pkexec does while the administrator's prompt is open.
FAKE_PKEXEC = """#!/bin/sh
{ echo "$$"; printf '%s\\n' "$@"; cat "$3"; echo; } > LOG.tmp
mv LOG.tmp LOG
exec sleep 600
"""


class AdministratorPromptTest(UpdateCase):

    def read_only_bundle_folder(self):
        """The bundle's folder mounted read-only: even root may not change it, so the update
        goes through pkexec and the bundle's privileged step."""
        subprocess.run(["mount", "--bind", self.opt, self.opt], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["umount", "-l", self.opt], timeout=30)
        subprocess.run(["mount", "-o", "remount,bind,ro", self.opt], check=True, timeout=30)

    def fake_pkexec(self):
        """/usr/bin/pkexec is the stand-in, through an overlay over /usr/bin in this run's
        mount namespace; returns the folder it writes its log into."""
        folder = os.path.join(self.root, "fake-bin")
        os.makedirs(folder)
        with open(os.path.join(folder, "pkexec"), "w", encoding="utf-8") as f:
            f.write(FAKE_PKEXEC.replace("LOG", os.path.join(folder, "pkexec.log")))
        os.chmod(os.path.join(folder, "pkexec"), 0o755)
        mounted = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                  f"lowerdir={folder}:/usr/bin", "/usr/bin"],
                                 capture_output=True, text=True, timeout=30)
        if mounted.returncode != 0:
            self.skipTest(f"no overlay over /usr/bin here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", "/usr/bin"], timeout=30)
        return folder

    def test_quit_while_the_administrators_prompt_is_open_ends_the_program_at_once(self):
        self.install()
        # The privileged step runs only from a bundle that root alone may change: no folder
        # above it that others may write to (but a sticky one).
        folder = self.opt
        while folder != "/":
            mode = os.stat(folder).st_mode
            if mode & 0o022 and not mode & 0o1000:
                os.chmod(folder, mode & ~0o022 & 0o7777)
                self.addCleanup(os.chmod, folder, mode & 0o7777)
            folder = os.path.dirname(folder)
        self.read_only_bundle_folder()
        fake = self.fake_pkexec()
        self.offer(self.releases.newer)
        self.write_check_file(str(int(time.time())))
        app = self.start_and_load()
        before = releases.tree(self.bundle)

        self.check_from_menu()
        self.dialogs.click(self.wait_offer(), ACCEPT)
        log = os.path.join(fake, "pkexec.log")
        procs.wait_until(lambda: os.path.exists(log), 60,
                         lambda: f"pkexec to be started (stderr: {app.stderr()[-2000:]})")
        with open(log, encoding="utf-8") as f:
            pid, helper, package, signature_file, version, signature = f.read().split("\n")[:6]
        # The helper of the bundle, the package and the signature in files beside each other
        # (no signature on the command line), the version.
        self.assertEqual(helper, os.path.join(self.bundle, "bin", "kestrin-update-swap"))
        self.assertEqual(os.path.dirname(signature_file), os.path.dirname(package))
        self.assertEqual(os.path.basename(signature_file), "signature.b64")
        self.assertEqual(version, self.releases.new_version)
        self.assertEqual(signature, self.releases.newer.signature)
        self.snapshot("administrator-prompt")

        # Quit while pkexec still waits (it would for ten minutes): the program ends at once,
        # and so does pkexec.
        app.key("ctrl+q")
        self.assertEqual(app.wait_for_exit(timeout=20), 0)
        procs.wait_until(lambda: not _running(int(pid)), 10, "pkexec to end")
        self.assertEqual(releases.tree(self.bundle), before)
        # The download's folder (package and signature) went with it.
        self.assertFalse(os.path.exists(os.path.dirname(package)))


class CheckThroughProxyTest(UpdateCase):

    def test_checks_take_the_desktops_proxy_where_it_is_mandatory(self):
        # Only the proxy the desktop names reaches the service (kestrin_e2e/proxy.py); the
        # check at start and the menu's check go through it, as the window's pages do.
        self.install()
        proxy = TunnelProxy().start()
        self.addCleanup(proxy.stop)
        network = proxy_only_network()
        network.__enter__()
        self.addCleanup(network.__exit__, None, None, None)
        desktop_settings(self.session, "manual", https=("127.0.0.1", proxy.port))
        UPDATES.serve_manifest(b"", 204)
        before = time.time()
        self.start_and_load()
        self.wait_check_request(self.mark)
        self.assert_check_file_written(before, time.time())
        self.check_from_menu_after_start_check()
        self.dismiss(self.wait_message(UP_TO_DATE))
        checks = check_requests(self.service, self.mark)
        self.assertEqual(len(checks), 2)
        for check in checks:
            self.assertIsNotNone(proxy.carried(check),
                                 f"{check!r} came through none of the proxy's tunnels"
                                 f" {proxy.tunnels()}")
        self.assertIn("kestrin.test:443", {t.target for t in proxy.tunnels()})


def _exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def _running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _processes_running(program):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and _exe(int(entry)) == program:
            found.append(int(entry))
    return sorted(found)


if __name__ == "__main__":
    raise SystemExit("run through tests/e2e/run")
