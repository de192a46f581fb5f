"""Reading a process tree from /proc: its processes, memory, CPU time and threads."""

import os

CLK_TCK = os.sysconf("SC_CLK_TCK")


def stat_fields(pid, task=None):
    """(name, fields after the name) of /proc/PID/stat (or of one of its threads)."""
    path = f"/proc/{pid}/task/{task}/stat" if task is not None else f"/proc/{pid}/stat"
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text.rsplit(")", 1)[1].split()


def descendants(pid):
    """Every live process below `pid`, nearest first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(stat_fields(entry)[1][1])
            except (OSError, ValueError, IndexError):
                pass
    found, frontier = [], {pid}
    while frontier:
        frontier = {p for p, parent in parents.items() if parent in frontier}
        found += sorted(frontier)
    return found


def memory_kib(pid):
    """(RSS, PSS) in KiB of one process, from smaps_rollup."""
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def process_name(pid):
    """The process's name, with Chromium's process type (--type=...) when it has one."""
    name = stat_fields(pid)[0]
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            # Chromium rewrites its command line as one string of words.
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return name
    for arg in args:
        if arg.startswith(b"--type="):
            return f"{name}:{arg[7:].decode(errors='replace')}"
    return name


def tree_memory(pid, skip=()):
    """Summed (RSS, PSS) in MiB of `pid` and its descendants, and each process's name with its
    RSS/PSS in MiB. Processes named in `skip` (a wrapper) are left out."""
    rss = pss = 0
    names = []
    for p in [pid, *descendants(pid)]:
        try:
            name = process_name(p)
            if name in skip:
                continue
            r, s = memory_kib(p)
        except (OSError, ValueError):
            continue
        names.append(f"{name} {r / 1024:.0f}/{s / 1024:.0f}")
        rss += r
        pss += s
    return rss / 1024, pss / 1024, names


def cpu_ticks(pid, with_children=False):
    """{pid: (name, ticks)} of `pid` and its descendants: utime+stime, plus cutime+cstime (the
    children each process has reaped) when `with_children`."""
    out = {}
    for p in [pid, *descendants(pid)]:
        try:
            name, fields = stat_fields(p)
            ticks = int(fields[11]) + int(fields[12])
            if with_children:
                ticks += int(fields[13]) + int(fields[14])
            out[p] = (name, ticks)
        except (OSError, ValueError, IndexError):
            pass
    return out


def tree_cpu_seconds(pid):
    """CPU seconds used so far by the tree below `pid`, every process that ended included, when
    `pid` is a child subreaper (bench/shell/subreaper.c) whose tree reaps its children."""
    return sum(ticks for _, ticks in cpu_ticks(pid, with_children=True).values()) / CLK_TCK


def thread_ticks(pid):
    """{(process name, pid, thread name, tid): utime+stime ticks} of every thread of `pid` and
    its descendants."""
    out = {}
    for p in [pid, *descendants(pid)]:
        try:
            pname = stat_fields(p)[0]
            tasks = os.listdir(f"/proc/{p}/task")
        except (OSError, ValueError):
            continue
        for t in tasks:
            try:
                tname, fields = stat_fields(p, t)
                out[(pname, p, tname, int(t))] = int(fields[11]) + int(fields[12])
            except (OSError, ValueError, IndexError):
                pass
    return out


def thread_usage(before, after):
    """CPU seconds per (process name, thread name) between two thread_ticks() snapshots, the
    largest first; threads of the same name are added up."""
    used = {}
    for key, ticks in after.items():
        pname, _, tname, _ = key
        delta = ticks - before.get(key, 0)
        if delta > 0:
            used[(pname, tname)] = used.get((pname, tname), 0) + delta
    return sorted(((k, v / CLK_TCK) for k, v in used.items()), key=lambda kv: -kv[1])
