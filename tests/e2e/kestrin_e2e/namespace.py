"""The private mount, network and PID namespace the tests run in.

The runner starts itself again through
    unshare --mount --net --pid --fork --mount-proc --kill-child
(as root). Inside, setup() makes the network and the files the program sees:
- the loopback interface up, plus 192.0.2.1/32 (a documentation address, never routed) on it:
  WebKit resolves names with AI_ADDRCONFIG, which finds nothing while only loopback addresses
  exist;
- a private /etc/hosts mapping the test hosts to 127.0.0.1;
- a CA bundle with the system's CAs and the test CA over /etc/ssl/certs/ca-certificates.crt,
  which WebKit (GnuTLS) and libcurl both read;
- a private /tmp/.X11-unix, so that the test X server's display number is ours alone.
The PID namespace ends every process of the run when the runner ends, whatever happens.
"""

import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
EXTRA_ADDRESS = "192.0.2.1/32"


def unshare_command(argv):
    """The command that runs `argv` in a fresh namespace. A small shell is the namespace's
    first process: it reaps orphans while the runner works."""
    return ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
            "--kill-child=SIGKILL", "--", "/bin/sh", "-c", '"$@"; exit $?', "sh", *argv]


def _run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   timeout=30)


def _bind(source, target):
    _run("mount", "--bind", source, target)


def set_default_route(present):
    """Adds or removes a default route (through lo). GIO's network monitor reports the network
    as available exactly while one exists, as on a machine that has joined a network; the
    namespace starts without one (the service is on lo and needs none)."""
    if present:
        _run("ip", "route", "replace", "default", "dev", "lo")
    else:
        subprocess.run(["ip", "route", "del", "default"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)


def setup(workdir, ca_pem, names):
    _run("ip", "link", "set", "lo", "up")
    _run("ip", "addr", "add", EXTRA_ADDRESS, "dev", "lo")

    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w", encoding="ascii") as f:
        f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n")
        f.write("127.0.0.1 " + " ".join(names) + "\n")
    _bind(hosts, "/etc/hosts")

    bundle = os.path.join(workdir, "ca-certificates.crt")
    with open(SYSTEM_BUNDLE, "rb") as system, open(ca_pem, "rb") as ca, \
            open(bundle, "wb") as out:
        out.write(system.read().rstrip(b"\n") + b"\n")
        out.write(ca.read())
    os.chmod(bundle, 0o644)
    _bind(bundle, SYSTEM_BUNDLE)

    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")
