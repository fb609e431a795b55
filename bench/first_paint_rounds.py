#!/usr/bin/env python3
"""First paint and memory at start: the program beside the bare window.

Each round starts a fresh Xvfb and a fresh home folder, launches the program
(or first_paint_bare with the main page's HTML), times launch to the first
"main painted" line on stderr, waits for the start to settle (the program's
later windows and pages included), then sums Pss from smaps_rollup over the
launched process and all its descendants (the WebKit processes). Programs
run in turn within each round; the medians come at the end.

  first_paint_rounds.py ROUNDS SETTLE_S PAGE_HTML BARE [NAME=PROGRAM ...]
e.g. first_paint_rounds.py 5 10 build/bench/frontend-dist/index.html \\
       build/bench/bench/first_paint_bare before=/path/to/old/sablewick \\
       after=build/bench/src/sablewick
Pinned to the cores in FIRST_PAINT_CORES (default "8,9").
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CORES = os.environ.get("FIRST_PAINT_CORES", "8,9")


def start_xvfb():
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        number += c
    os.close(r)
    return x, ":" + number.decode().strip()


def family(root):
    children = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            stat = open(f"/proc/{p}/stat").read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(p))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def memory_kib(pid):
    """Pss and Rss of one process.

    Pss divides a shared library's pages among every process on the machine
    that maps them, so it moves with whatever else runs WebKit meanwhile (a
    window test of another build, say). Rss counts them whole in each process
    and moves with nothing outside the family: it is printed beside Pss as the
    steadier figure to compare the two sides by.
    """
    pss = rss = 0
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    except OSError:
        pass
    return pss, rss


def name_of(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"


def one_run(argv, settle):
    x, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="first-paint-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DISPLAY", "WAYLAND", "DBUS"))}
    env.update(DISPLAY=display, HOME=home, LANG="ko_KR.UTF-8", ZULTO_VEZAV_HOME=home + "/app",
               SABLEWICK_PHONE_BIND="127.0.0.1", SABLEWICK_PHONE_PORT="18790",
               SABLEWICK_TEST_SCRIPT="void 0;")  # the switch that writes the painted line
    started = time.monotonic()
    p = subprocess.Popen(["taskset", "-c", CORES] + argv, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, start_new_session=True)
    os.set_blocking(p.stderr.fileno(), False)
    err, painted = b"", None
    while painted is None and time.monotonic() < started + 120:
        chunk = p.stderr.read()
        if chunk:
            err += chunk
        if re.search(rb"main painted \d+ ms", err):
            painted = (time.monotonic() - started) * 1000
        time.sleep(0.005)
    time.sleep(settle)
    each = [(name_of(q), q, *memory_kib(q)) for q in family(p.pid)]
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    x.kill()
    x.wait()
    shutil.rmtree(home, ignore_errors=True)
    return painted, sum(e[2] for e in each) / 1024, sum(e[3] for e in each) / 1024, each


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    rounds, settle, page, bare = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
    runs = [("bare", [bare, os.path.abspath(page)])]
    runs += [(a.split("=", 1)[0], [a.split("=", 1)[1]]) for a in sys.argv[5:]]
    seen = {name: [] for name, _ in runs}
    for r in range(rounds):
        for name, argv in runs:
            painted, mib, rss, each = one_run(argv, settle)
            seen[name].append((painted if painted is not None else float("nan"), mib, rss))
            parts = " ".join(f"{n}={k / 1024:.0f}" for n, _, k, _ in sorted(each))
            print(f"round {r + 1} {name}: paint {painted or float('nan'):.0f} ms, PSS {mib:.0f} MiB ({parts}), "
                  f"Rss {rss:.0f} MiB", flush=True)
    base = [statistics.median(g[i] for g in seen["bare"]) for i in range(3)]
    for name, got in seen.items():
        ms, mib, rss = (statistics.median(g[i] for g in got) for i in range(3))
        print(f"median {name}: paint {ms:.0f} ms ({ms / base[0]:.2f}x), PSS {mib:.0f} MiB ({mib / base[1]:.2f}x), "
              f"Rss {rss:.0f} MiB ({rss / base[2]:.2f}x)")


if __name__ == "__main__":
    main()
