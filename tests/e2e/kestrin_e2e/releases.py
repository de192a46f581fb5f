"""Releases of the program under update test, made the way they are shipped: scripts/release
packs and signs the release build's bundle with the test key, and every other package is a
gzip-compressed tar archive signed by minisign with the same key (or another one), its trusted
comment holding the tab-separated fields timestamp:, file: and version:.

"A newer version" is not built: it is the released bundle with its version raised where it
shows. Its bin/kestrin is a small script that answers --version with the new version and
otherwise runs the real program, kept beside it as bin/kestrin-real.

The release build, the key pair and a second key pair made here are given by the environment
(see release_config()); everything is made once per run, in the run's folder."""

import base64
import hashlib
import io
import json
import os
import subprocess
import tarfile
import threading
import unittest

from .update_pages import manifest, package_url

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
RELEASE = os.path.join(REPO, "scripts", "release")
ENVIRONMENT = ("KESTRIN_RELEASE_BUILD_DIR", "KESTRIN_TEST_KEY", "KESTRIN_TEST_PUB")


def release_config():
    """(build folder, secret key, public key) from the environment, or the reason they cannot
    be used (for a skip)."""
    values = [os.environ.get(name) for name in ENVIRONMENT]
    missing = [name for name, value in zip(ENVIRONMENT, values) if not value]
    if missing:
        return None, (f"{', '.join(missing)} not set: the update tests need a Release build"
                      " whose built-in updater key is the test key (scripts/test passes"
                      " build/test-release and build/test-keys)")
    build, key, pub = (os.path.abspath(v) for v in values)
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")) or \
            not os.access(os.path.join(build, "src", "app", "kestrin"), os.X_OK):
        return None, f"{build} holds no kestrin build"
    for path in (key, pub):
        if not os.path.isfile(path):
            return None, f"{path} does not exist"
    return (build, key, pub), None


def _run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=300,
                            stdin=subprocess.DEVNULL, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} ended with {result.returncode}:\n"
                             f"{result.stdout}\n{result.stderr}")
    return result


def raised(version):
    """The next minor version: 0.1.3 -> 0.2.0."""
    major, minor, _ = (int(p) for p in version.split("-")[0].split("+")[0].split("."))
    return f"{major}.{minor + 1}.0"


def lowered(version):
    """A version below `version` (which must not be 0.0.0)."""
    major, minor, patch = (int(p) for p in version.split("-")[0].split("+")[0].split("."))
    if patch:
        return f"{major}.{minor}.{patch - 1}"
    if minor:
        return f"{major}.{minor - 1}.99"
    return f"{major - 1}.99.99"


def trusted_comment(name, version):
    fields = ["timestamp:1946198400", f"file:{name}"]
    if version is not None:
        fields.append(f"version:{version}")
    return "\t".join(fields)


def _member(name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = 1946198400
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def archive(members):
    """A gzip-compressed tar archive of (TarInfo, file object or None) pairs, in order."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, data)
    return out.getvalue()


def tree_of_archive(data):
    """What an archive holds under its top-level folder, as tree() describes a folder."""
    found = {}
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        for m in tar.getmembers():
            rel = m.name.rstrip("/").split("/", 1)
            if len(rel) < 2:
                continue
            if m.isdir():
                found[rel[1]] = ("folder", m.mode & 0o7777)
            elif m.issym():
                found[rel[1]] = ("link " + m.linkname, None)
            else:
                digest = hashlib.sha256(tar.extractfile(m).read()).hexdigest()
                found[rel[1]] = ("file " + digest, m.mode & 0o7777)
    return found


def tree(root):
    """Every folder, file and link under `root`: relative path -> (kind and content hash,
    permission bits)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if os.path.islink(path):
                found[rel] = ("link " + os.readlink(path), None)
            elif os.path.isdir(path):
                found[rel] = ("folder", st.st_mode & 0o7777)
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file " + hashlib.sha256(f.read()).hexdigest(),
                                  st.st_mode & 0o7777)
    return found


class Offer:
    """A package as the update server offers it: its name, bytes, the manifest's version and
    the signature text (Base64 of the .minisig file)."""

    def __init__(self, name, data, version, signature):
        self.name = name
        self.data = data
        self.version = version
        self.signature = signature


class Releases:
    """The packages of one run. Made on first use (releases()), then kept."""

    def __init__(self, folder, build, key, pub):
        self.folder = folder
        self.build = build
        self.key = key
        self.pub = pub
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, "release")
        _run([RELEASE, "--build-dir", build, "--key", key, "--out", out])
        with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
            shipped = json.load(f)
        self.version = shipped["version"]
        (self.target, entry), = shipped["platforms"].items()
        name = entry["url"].rsplit("/", 1)[1]
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        # The release as shipped: its own archive, signature and manifest entry.
        self.current = Offer(name, data, self.version, entry["signature"])
        self.new_version = raised(self.version)
        self.newer = self._newer_bundle()
        # A key pair that is not the built-in one.
        self.other_key = os.path.join(folder, "other.key")
        _run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s",
              self.other_key])

    def package_name(self, version, label=""):
        return f"kestrin-{version}{label}-{self.target}.tar.gz"

    def sign(self, data, comment, key=None):
        """The Base64 text of a minisign signature of `data` with `comment` as its trusted
        comment, made with `key` (the test key by default)."""
        digest = hashlib.sha256(data).hexdigest()[:16]
        path = os.path.join(self.folder, f"signed-{digest}")
        with open(path, "wb") as f:
            f.write(data)
        sig = path + f"-{hashlib.sha256(comment.encode()).hexdigest()[:8]}.minisig"
        _run(["minisign", "-S", "-s", key or self.key, "-m", path, "-x", sig, "-t", comment])
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def signed(self, data, version, label="", comment_version=None, key=None):
        """An offer of `data` as `version`, signed with a trusted comment holding
        version:`comment_version` (the same version by default; "" for no version field)."""
        name = self.package_name(version, label)
        if comment_version is None:
            comment_version = version
        comment = trusted_comment(name, comment_version or None)
        return Offer(name, data, version, self.sign(data, comment, key))

    def manifest(self, offer, version=None):
        """The update server's manifest offering `offer` (as `version`, when given)."""
        return manifest(version or offer.version, package_url(offer.name), offer.signature,
                        self.target)

    # -- the packages -----------------------------------------------------------------------

    def newer_script(self):
        return ("#!/bin/sh\n"
                "# Kestrin " + self.new_version + ": the released program with its version"
                " raised.\n"
                "if [ \"$1\" = --version ]; then\n"
                f"  echo 'Kestrin {self.new_version}'\n"
                "  exit 0\n"
                "fi\n"
                "exec \"$(dirname \"$0\")/kestrin-real\" \"$@\"\n").encode()

    def _newer_bundle(self):
        """The released bundle with bin/kestrin moved to bin/kestrin-real and the script in its
        place, signed as the raised version."""
        members = []
        with tarfile.open(fileobj=io.BytesIO(self.current.data), mode="r:gz") as tar:
            for m in tar.getmembers():
                data = tar.extractfile(m).read() if m.isfile() else None
                if m.name == "kestrin/bin/kestrin":
                    real = tarfile.TarInfo("kestrin/bin/kestrin-real")
                    real.mode, real.size, real.mtime = m.mode, m.size, m.mtime
                    members.append((real, io.BytesIO(data)))
                    members.append(_member("kestrin/bin/kestrin", self.newer_script(), 0o755))
                    continue
                members.append((m, io.BytesIO(data) if data is not None else None))
        return self.signed(archive(members), self.new_version)

    def small_bundle(self, *extra):
        """A bundle of the raised version with nothing but its program (the script) and the
        members `extra` after it."""
        return [_member("kestrin/", kind=tarfile.DIRTYPE, mode=0o755),
                _member("kestrin/bin/", kind=tarfile.DIRTYPE, mode=0o755),
                _member("kestrin/bin/kestrin", self.newer_script(), 0o755), *extra]

    def hostile(self, home):
        """Archives the unpacking must refuse, each signed properly as the raised version:
        label -> (offer, paths outside the bundle that must not appear). `home` is the test's
        HOME; the update's private folder is <home>/.local/opt/.kestrin-update-XXXXXX, and the
        archive is unpacked into its folder "unpacked"."""
        # From <opt>/.kestrin-update-X/unpacked/kestrin, five ".." reach HOME.
        up_to_home = "../" * 5
        cases = {
            "parent-entry": ([_member(f"kestrin/{up_to_home}escaped-dotdot", b"escaped\n")],
                             [os.path.join(home, "escaped-dotdot")]),
            "absolute-path": ([_member(os.path.join(home, "escaped-absolute"), b"escaped\n")],
                              [os.path.join(home, "escaped-absolute")]),
            "symlink-absolute": ([_member("kestrin/share", kind=tarfile.SYMTYPE, link=home),
                                  _member("kestrin/share/escaped-link", b"escaped\n")],
                                 [os.path.join(home, "escaped-link")]),
            "symlink-climbing": ([_member("kestrin/lib", kind=tarfile.SYMTYPE,
                                          link=up_to_home.rstrip("/")),
                                  _member("kestrin/lib/escaped-climb", b"escaped\n")],
                                 [os.path.join(home, "escaped-climb")]),
            "device-file": ([_member("kestrin/bin/console", kind=tarfile.CHRTYPE, mode=0o666)],
                            []),
            "two-top-folders": ([_member("other/", kind=tarfile.DIRTYPE, mode=0o755),
                                 _member("other/readme.txt", b"a second folder\n")],
                                [os.path.join(home, ".local", "opt", "other")]),
        }
        found = {}
        for label, (extra, outside) in cases.items():
            members = self.small_bundle(*extra)
            if label == "device-file":
                members[-1][0].devmajor, members[-1][0].devminor = 1, 3  # /dev/null's numbers
            found[label] = (self.signed(archive(members), self.new_version, f"-{label}"),
                            outside)
        return found


_lock = threading.Lock()
_made = {}


def releases(workdir):
    """The run's Releases (made on first use), or raises unittest.SkipTest with the reason."""
    config, reason = release_config()
    if config is None:
        raise unittest.SkipTest(reason)
    with _lock:
        if "releases" not in _made:
            _made["releases"] = Releases(os.path.join(workdir, "releases"), *config)
        return _made["releases"]
