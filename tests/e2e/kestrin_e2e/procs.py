"""Every process the harness starts goes through spawn(), so that stop_all() can end each one,
with its process group, even when a test fails or the run is interrupted. (The runner's PID
namespace ends anything left over when the run ends.)"""

import os
import signal
import subprocess
import threading
import time

_lock = threading.Lock()
_running = []


def spawn(args, *, env=None, cwd=None, stdout=None, stderr=None, stdin=subprocess.DEVNULL,
          pass_fds=()):
    """Starts `args` in a process group of its own and registers it."""
    proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=stdin, stdout=stdout, stderr=stderr,
                            start_new_session=True, pass_fds=pass_fds)
    with _lock:
        _running.append(proc)
    return proc


def stop(proc, grace=5.0):
    """Ends `proc` and its process group: SIGTERM, then SIGKILL after `grace` seconds."""
    if proc is None:
        return None
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # Whatever is left of the group (children that outlived the leader).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    with _lock:
        if proc in _running:
            _running.remove(proc)
    return proc.returncode


def stop_all():
    with _lock:
        procs = list(reversed(_running))
    for proc in procs:
        stop(proc, grace=2.0)


def wait_until(condition, timeout, what, interval=0.1):
    """Calls `condition` until it returns something true, and returns that; fails the test with
    `what` (a text, or a function giving it then) when `timeout` seconds pass first. The
    time-outs are generous: they only bound how long a broken run takes, they do not measure
    anything."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            text = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout} s waiting for {text}")
        time.sleep(interval)
