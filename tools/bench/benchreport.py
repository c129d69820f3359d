#!/usr/bin/env python3
"""The arithmetic, checks and tables of scripts/bench.sh.

The script makes the trees and starts every run; each run leaves a block in
the raw file (bench-raw*.txt): a "### <command>" line, "run=<case> <pass>
<who>", the driver's key=value lines, and what this program recorded of it
(the device's calls and flush, the files written, whether the copy equals
its source). This program reads that file and prints the table.

    benchreport.py report RAW        the table of a whole run
    benchreport.py progress RAW      one line on the last pass, for the log
    benchreport.py device LOG FROM TO SYNC_NS   the device line of one run
    benchreport.py check DST SRC MARK  the check of one run: DST's name, its
                                     files changed since MARK, whether it
                                     holds exactly SRC's files (SRC "-": not asked)
    benchreport.py pick N TOTAL      every (TOTAL/N)th name of stdin, N of them

Numbers are printed as the script printed them with awk: "%.6f" for every
time kept, "%.3f" shown; a value that is not a plain number ("fail",
"pending", one marked "!") is shown as it is and makes its verdict invalid.
"""

import os
import re
import sys

ROW_FORMAT = "%-26s %10s %10s %10s %10s %9s %8s %8s %8s %9s  %-26s %s"
MEMORY_TARGET_KB = 20480
REPLY_TARGET_MS = 200


# ---------------------------------------------------------------- numbers

def is_num(value):
    """A plain non-negative number, as a run reports it."""
    return value is not None and re.fullmatch(r"[0-9.]+", value) is not None


def awk_num(value):
    """The number awk reads from a string: its leading numeric part, else 0."""
    match = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", value or "")
    return float(match.group(0)) if match else 0.0


def six(value):
    return "%.6f" % value


def fmt(value):
    return "%.3f" % awk_num(value) if is_num(value) else value


def ratio(a, b):
    if not (is_num(a) and is_num(b)) or awk_num(b) == 0:
        return "-"
    return "%.3f" % (awk_num(a) / awk_num(b))


def le(a, b):
    return awk_num(a) <= awk_num(b)


def verdict(seconds, *pairs):
    """"pending" without merovel, "invalid" when a run failed, else each
    (ratio, limit) pair checked as ratio <= limit."""
    if seconds == "pending":
        return "pending"
    if not is_num(seconds):
        return "invalid"
    result = "ok"
    for value, limit in zip(pairs[::2], pairs[1::2]):
        if not is_num(value):
            return "invalid"
        if not le(value, limit):
            result = "FAIL"
    return result


def mb(kb):
    return "%.1f" % (awk_num(kb) / 1024)


# ---------------------------------------------------------------- the raw file

class Run:
    """One block of the raw file."""

    def __init__(self, command):
        self.command = command
        self.case = self.pass_ = self.who = ""
        self.values = {}

    def val(self, key):
        """The first value of a key, "" when the run has none."""
        return self.values.get(key, "")

    def add(self, line):
        if line.startswith("run="):
            self.case, self.pass_, self.who = (line[4:].split() + ["", "", ""])[:3]
            return
        # The device line holds several pairs; a driver line holds one
        # whose value may have spaces (a box's text).
        if line.startswith("device_calls="):
            match = re.match(r"device_calls=(\S+ \S+ \S+) sync_s=(\S*) calls_log_lines=(\S*)", line)
            if match:
                for key, value in zip(("device_calls", "sync_s", "calls_log_lines"), match.groups()):
                    self.values.setdefault(key, value)
            return
        key, sep, value = line.partition("=")
        if not sep:
            return
        if key == "box":
            self.values.setdefault("boxes_shown", []).append(value)
        self.values.setdefault(key, value)


def read_raw(path):
    """The header's settings and the runs, in order."""
    settings, runs = {}, []
    with open(path, encoding="utf-8", errors="replace") as raw:
        for line in raw:
            line = line.rstrip("\r\n")
            if line.startswith("### "):
                runs.append(Run(line[4:]))
            elif line.startswith("## "):
                key, _, value = line[3:].partition("=")
                settings[key] = value
            elif runs:
                runs[-1].add(line)
    return settings, runs


# ---------------------------------------------------------------- one run's times

class Bench:
    """A whole run of the benchmark: its settings and runs, and the notes
    of the runs that did not do the expected work."""

    def __init__(self, settings, runs):
        self.settings = settings
        self.runs = runs
        self.device = settings.get("device", "")
        self.merovel = settings.get("merovel", "1") == "1"
        self.notes = []

    def get(self, key, default=""):
        return self.settings.get(key, default)

    def find(self, case, pass_, who):
        for run in self.runs:
            if (run.case, run.pass_, run.who) == (case, pass_, who):
                return run
        return None

    def sync(self, run):
        return awk_num(run.val("sync_s")) if self.device else 0.0

    def durable(self, run, seconds):
        """A time of the run made durable: plus the device's flush after it."""
        return six(awk_num(seconds) + self.sync(run))

    def elapsed(self, run, codes=("0",)):
        """Seconds of the run, or "fail" when it did not end by itself or
        ended with an exit code other than the ones given."""
        if run is None:
            return "fail"
        if run.val("timeout") + run.val("error") or run.val("exit_code") not in codes:
            return "fail"
        return self.durable(run, run.val("elapsed_s"))

    def check(self, run, expected, dst_name):
        """"" when the run wrote the expected files and its copy equals the
        source, else "!" with a note."""
        got = run.val("written") or "0"
        if got != str(expected):
            self.notes.append(" %s: wrote %s files, expected %s;" % (dst_name, got, expected))
            return "!"
        if run.val("same") != "1":
            self.notes.append(" %s: differs from the source;" % dst_name)
            return "!"
        return ""

    def written_mark(self, run):
        return "" if (run.val("written") or "0") == "0" else "!"

    def merovel_run(self, case, pass_, who, expected):
        """T, TC, PING and the device calls of a run of merovel."""
        if not self.merovel:
            return "pending", "pending", "", None
        run = self.find(case, pass_, who)
        if run is None:
            return "fail", "", "", None
        t = self.elapsed(run)
        tc = run.val("after_click_s")
        ping = run.val("max_reply_ms")
        if tc:
            tc = self.durable(run, tc)
        # Any box but the question about a missing destination.
        texts = [match.group(1) for match in (re.match(r"(?s)\d*:(.*)", box)
                                              for box in run.values.get("boxes_shown", [])) if match]
        if "\n".join(text for text in texts if "No existe directorio Destino" not in text).rstrip("\n"):
            self.notes.append(" merovel showed: %s;" % "".join(
                box + " " for box in run.values.get("boxes_shown", [])))
            t += "!"
        t += self.check(run, expected, run_dst_name(run))
        return t, tc, ping, run.val("device_calls")

    def peer_run(self, case, pass_, who, expected, codes=("0",)):
        run = self.find(case, pass_, who)
        if run is None:
            return "fail", None
        return self.elapsed(run, codes) + self.check(run, expected, run_dst_name(run)), \
            run.val("device_calls")


def run_dst_name(run):
    """The destination folder's own name, as the check names it."""
    return run.val("dst") or "?"


# ---------------------------------------------------------------- the table

def row(*cells):
    return ROW_FORMAT % cells


def calls_line(name, files, merovel, xcopy, floor):
    def per(calls):
        parts = [awk_num(p) for p in (calls or "").split()] + [0.0, 0.0, 0.0]
        n = awk_num(files)
        return "%.1f (%.1f, %.1f)" % (parts[0] / n, parts[1] / n, parts[2] / n)
    return "%-26s merovel %-20s xcopy %-20s floor %s" % (name, per(merovel), per(xcopy), per(floor))


SMALL_PASSES = ("first", "nochange", "lower", "disklower", "touched")
# Passes that earlier raw files do not hold: left out of their tables.
LATER_PASSES = ("disklower",)


def small_name(bench, pass_):
    files, file_kb, pct = bench.get("files"), bench.get("file_kb"), bench.get("touch_pct")
    return {
        "first": "first copy (%s x %s KiB)" % (files, file_kb),
        "nochange": "no change",
        "lower": "no change, typed lower",
        "disklower": "no change, lower on the disk",
        "touched": "%s%% touched (%d)" % (pct, touched_count(bench)),
    }[pass_]


def touched_count(bench):
    return int(awk_num(bench.get("files"))) * int(awk_num(bench.get("touch_pct"))) // 100


def small_expected(bench, pass_):
    return {"first": bench.get("files"), "touched": str(touched_count(bench))}.get(pass_, "0")


def small_row(bench, name, pass_, m, mc, ping, x, f):
    mx, mf = ratio(m, x), ratio(m, f)
    replied = (ping or "x", str(REPLY_TARGET_MS)) if bench.device else ()
    if pass_ == "first":
        if bench.device:
            target = "<=1.0 floor, <=1.5 xcopy"
            v = verdict(m, mf, "1.0", mx, "1.5", *replied)
        else:
            target = "<=1.0 floor"
            v = verdict(m, mf, "1.0")
    elif pass_ in ("nochange", "lower", "disklower"):  # from the click: the pass itself
        mx, mf = ratio(mc, x), ratio(mc, f)
        target = "click: <=0.2 xcopy, <=3 floor"
        v = verdict(m, mx, "0.2", mf, "3", *replied)
    else:
        target = "<=0.5 xcopy"
        v = verdict(m, mx, "0.5", *replied)
    return row(name, fmt(m), fmt(mc), fmt(x), fmt(f), "-", mx, mf, "-", ping or "-", target, v)


def small_pass(bench, pass_):
    """The rows and the device-calls line of one pass over the small files,
    with the times the log line shows."""
    expect = small_expected(bench, pass_)
    name = small_name(bench, pass_)
    m, mc, mping, mcalls = bench.merovel_run("small", pass_, "merovel", expect)
    before = None
    if bench.get("before"):
        before = bench.merovel_run("small", pass_, "before", expect)
    x, xcalls = bench.peer_run("small", pass_, "xcopy", expect, ("0", "1"))
    f, fcalls = bench.peer_run("small", pass_, "floor", expect)
    rows = [small_row(bench, name, pass_, m, mc, mping, x, f)]
    if before:
        rows.append(small_row(bench, name + " (before)", pass_, before[0], before[1], before[2], x, f))
    calls = calls_line(name, bench.get("files"), mcalls, xcalls, fcalls) if bench.device else None
    said = []
    if mping:
        said.append("  merovel longest reply: %s ms" % mping)
    if before:
        said.append("  merovel before: %s s" % before[0])
    said.append("  merovel %s s, xcopy %s s, floor %s s" % (m, x, f))
    return rows, calls, said


def host_line(bench):
    def ms(pass_):
        run = bench.find("host", pass_, "hostbench")
        return run.val("ms_per_file") if run and run.val("failed") == "0" else "fail"
    hf, hn, hc = ms("first"), ms("nochange"), ms("floor")
    return "host alone, %s files, ms a file: first copy %s (CopyFileW %s, ratio %s), no change %s" % (
        bench.get("files"), hf, hc, ratio(hf, hc), hn)


def big_case(bench):
    """The big file's row, its lines and its log line."""
    big_mb = bench.get("big_mb")
    m, mc, ping, mcalls = bench.merovel_run("big", "first", "merovel", 1)
    m0, mc0, _, _ = bench.merovel_run("big", "nochange", "merovel", 0)
    x, xcalls = bench.peer_run("big", "first", "xcopy", 1, ("0", "1"))
    f0, c = "-", "-"
    if not bench.device:
        f0, _ = bench.peer_run("big", "first", "floor", 1)
    f, fcalls = bench.peer_run("big", "flush", "floor", 1)
    calls = calls_line("one file (%s MiB)" % big_mb, "1", mcalls, xcalls, fcalls) if bench.device else None
    if not bench.device:
        run = bench.find("big", "first", "cp")
        c = "fail" if run is None else six(awk_num(run.val("elapsed_ns")) / 1e9) + (
            "" if run.val("same") == "1" else "!")
    said = ["  merovel %s s (click to end %s s; with nothing to copy %s s), xcopy %s s, floor %s s, "
            "floor with the flush %s s, cp %s s" % (m, mc, mc0, x, f0, f, c)]
    thr = ratio(c, mc)
    copy_only = "-"
    if is_num(m) and is_num(m0):
        copy_only = six(awk_num(mc) - awk_num(mc0))
    cf = ratio(copy_only, f)
    replied = (ping or "x", str(REPLY_TARGET_MS)) if bench.device else ()
    v = verdict(m, cf, "1.0", *replied)
    rows = [row("one file (%s MiB)" % big_mb, fmt(m), fmt(mc), fmt(x), fmt(f), fmt(c),
                ratio(m, x), ratio(m, f), thr, ping or "-", "copy <=1.0 floor+flush", v)]
    lines = ["copy alone, %s MiB: click>end %s s minus %s s for the same run with nothing to copy = %s s; "
             "that / CopyFileW+FlushFileBuffers program %s s = %s (target <= 1.0): %s; CopyFileW alone %s s; "
             "cp s / that = %s (for the record)" % (big_mb, fmt(mc), fmt(mc0), fmt(copy_only), fmt(f), cf, v,
                                                    fmt(f0), ratio(c, copy_only))]
    if is_num(ping):
        lines.append("longest wait for a reply from the window during the %s MiB copy: %s ms "
                     "(round trips every %s ms; target <= %d ms): %s" % (
                         big_mb, ping, bench.get("ping_ms"), REPLY_TARGET_MS,
                         "ok" if le(ping, str(REPLY_TARGET_MS)) else "FAIL"))
    else:
        lines.append("longest wait for a reply from the window during the %s MiB copy: pending" % big_mb)
    return rows, calls, lines, said


def mem_case(bench):
    """The memory rows and line."""
    mem_files = bench.get("mem_files")
    if not bench.merovel:
        return [], "peak memory, %s candidates: pending" % mem_files
    idle = bench.find("mem", "idle", "merovel") or Run("")
    run = bench.find("mem", "nochange", "merovel") or Run("")
    t = bench.elapsed(run) + bench.written_mark(run)
    tc, ws, pf = run.val("after_click_s"), run.val("peak_working_set_kb"), run.val("peak_pagefile_kb")
    reply = run.val("max_reply_ms")
    pinned = bench.find("mem", "pinned", "merovel") or Run("")
    pinned_pf = pinned.val("peak_pagefile_kb")
    if bench.elapsed(pinned) == "fail" or bench.written_mark(pinned):
        pinned_pf = ""
    x, _ = bench.peer_run("mem", "nochange", "xcopy", 0, ("0", "1"))
    f, _ = bench.peer_run("mem", "nochange", "floor", 0)
    target = "click: <=3 floor, reply<=%d" % REPLY_TARGET_MS
    mf = ratio(tc, f)
    rows = [row("no change (%s)" % mem_files, fmt(t), fmt(tc), fmt(x), fmt(f), "-", ratio(tc, x), mf, "-",
                reply or "-", target, verdict(t, mf, "3", reply or "x", str(REPLY_TARGET_MS)))]
    if bench.get("before"):
        before = bench.find("mem", "nochange", "before") or Run("")
        bt = bench.elapsed(before) + bench.written_mark(before)
        btc, breply = before.val("after_click_s"), before.val("max_reply_ms")
        mf = ratio(btc, f)
        rows.append(row("no change (%s) (before)" % mem_files, fmt(bt), fmt(btc), fmt(x), fmt(f), "-",
                        ratio(btc, x), mf, "-", breply or "-", target,
                        verdict(bt, mf, "3", breply or "x", str(REPLY_TARGET_MS))))
    if is_num(ws or "x") and is_num(pf or "x"):
        line = ("peak memory, %s candidates, nothing to copy (%s s, longest reply %s ms): working set %s MB, "
                "private %s MB (idle window: %s / %s MB); target < 20 MB: working set %s, private %s" % (
                    mem_files, fmt(t), reply or "-", mb(ws), mb(pf), mb(idle.val("peak_working_set_kb") or "0"),
                    mb(idle.val("peak_pagefile_kb") or "0"),
                    "ok" if awk_num(ws) < MEMORY_TARGET_KB else "FAIL",
                    "ok" if awk_num(pf) < MEMORY_TARGET_KB else "FAIL"))
        if is_num(pinned_pf or "x"):
            line += "; the same pass with MALLOC_MMAP_THRESHOLD_=131072: private %s MB" % mb(pinned_pf)
    else:
        line = "peak memory, %s candidates: not read (%s)" % (mem_files, t)
    return rows, line


def report(bench):
    cases = bench.get("cases").split()
    rows, call_lines, lines = [], [], []
    if "small" in cases:
        for pass_ in SMALL_PASSES:
            if pass_ in LATER_PASSES and not bench.find("small", pass_, "merovel"):
                continue
            pass_rows, calls, _ = small_pass(bench, pass_)
            rows += pass_rows
            if calls:
                call_lines.append(calls)
    host = host_line(bench) if "host" in cases else ""
    if "big" in cases:
        big_rows, calls, big_lines, _ = big_case(bench)
        rows += big_rows
        lines += big_lines
        if calls:
            call_lines.append(calls)
    if "mem" in cases:
        mem_rows, mem_line = mem_case(bench)
        rows += mem_rows
        lines.append(mem_line)
    if host:
        lines.append(host)

    device = bench.device
    out = ["merovel benchmark, %s, %s cores%s, %s RAM, %s" % (
        bench.get("start_date"), bench.get("cores"),
        ", every destination on faultfs priced as: %s" % bench.get("model") if device else "",
        (bench.get("ram").split() + ["", ""])[1], bench.get("wine")),
        "files=%s x %s KiB, touched=%s%%, big=%s MiB, memory candidates=%s, scratch=%s (%s)" % (
            bench.get("files"), bench.get("file_kb"), bench.get("touch_pct"), bench.get("big_mb"),
            bench.get("mem_files"), bench.get("scratch"), bench.get("drive")),
        "",
        row("case", "merovel s", "click>end", "xcopy s", "floor s", "cp s", "m/xcopy", "m/floor", "thr/cp",
            "reply ms", "targets", "result")]
    out += rows
    out.append("")
    out += lines
    if call_lines:
        out.append("")
        out.append("device calls a file (getattr, fsync among them), the whole run's divided by its files:")
        out += ["  " + line for line in call_lines]
    out.append("")
    out.append("merovel s, xcopy s, floor s: from process start to process end (driver: QueryPerformanceCounter)%s." % (
        ', plus the priced flush of the whole device after it (faultfs "sync"): durable times' if device else ""))
    if device:
        out.append("floor: a CopyFileW loop, each copy followed by FlushFileBuffers, as merovel flushes each copy.")
    else:
        out.append("floor: a CopyFileW loop; for the big file, CopyFileW followed by FlushFileBuffers, "
                   "as merovel flushes each copy.")
    out.append('click>end: merovel from the click on "&Iniciar" to its end; thr/cp = cp s / click>end.')
    out.append("reply ms: longest wait for merovel's window to answer a message during that run.")
    out.append("A value marked ! did not do the expected work:%s" % ("".join(bench.notes) or " (none)"))
    return "\n".join(out) + "\n"


def progress(bench):
    """What the log says once a pass or a case is over."""
    last = bench.runs[-1] if bench.runs else None
    if last is None:
        return ""
    if last.case == "small" and last.pass_ in SMALL_PASSES:
        return "\n".join(small_pass(bench, last.pass_)[2]) + "\n"
    if last.case == "big":
        return "\n".join(big_case(bench)[3]) + "\n"
    return ""


# ---------------------------------------------------------------- records

def device_line(log, start, end, sync_ns):
    """The device's calls of one run (log lines start+1 to end): all of
    them, the attribute queries and the flushes; and its priced flush."""
    total = getattr_ = fsync = 0
    with open(log, encoding="utf-8", errors="replace") as calls:
        for number, line in enumerate(calls, 1):
            if number <= start:
                continue
            if number > end:
                break
            total += 1
            fields = line.split()
            kind = fields[2] if len(fields) > 2 else ""
            getattr_ += kind == "getattr"
            fsync += kind == "fsync"
    return "device_calls=%d %d %d sync_s=%s calls_log_lines=%d-%d" % (
        total, getattr_, fsync, six(sync_ns / 1e9), start + 1, end)


def written(folder, mark):
    """Files under the folder whose status changed after the mark's time."""
    since = os.stat(mark).st_mtime_ns
    count = 0
    for top, _, files in os.walk(folder):
        for name in files:
            if os.lstat(os.path.join(top, name)).st_ctime_ns > since:
                count += 1
    return count


def same_tree(src, dst):
    """Whether dst holds the same names as src, folders included, and the
    same bytes in each file."""
    def entries(root):
        found = {}
        for top, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(top, name)
                found[os.path.relpath(path, root)] = path
        return found
    if not os.path.isdir(dst):
        return False
    a, b = entries(src), entries(dst)
    if a.keys() != b.keys():
        return False
    for rel, path in a.items():
        if os.path.isdir(path) != os.path.isdir(b[rel]):
            return False
        if not os.path.isdir(path):
            with open(path, "rb") as x, open(b[rel], "rb") as y:
                while True:
                    block = x.read(1 << 20)
                    if block != y.read(1 << 20):
                        return False
                    if not block:
                        break
    return True


def pick(names, count, total):
    """Every (total/count)th name, from the first, count of them."""
    if count <= 0:
        return []
    step = max(1, total // count)
    return [name for i, name in enumerate(names) if i % step == 0][:count]


def main(argv):
    usage = __doc__.split("\n\n")[2]
    if len(argv) < 2:
        sys.stderr.write(usage + "\n")
        return 2
    command, args = argv[1], argv[2:]
    if command in ("report", "progress") and len(args) == 1:
        bench = Bench(*read_raw(args[0]))
        sys.stdout.write(report(bench) if command == "report" else progress(bench))
    elif command == "device" and len(args) == 4:
        print(device_line(args[0], int(args[1]), int(args[2]), int(args[3])))
    elif command == "check" and len(args) == 3:
        dst, src, mark = args
        print("dst=%s" % os.path.basename(dst.rstrip("/")))
        print("written=%d" % (written(dst, mark) if os.path.isdir(dst) else 0))
        if src != "-":
            print("same=%d" % same_tree(src, dst))
    elif command == "pick" and len(args) == 2:
        names = sys.stdin.read().splitlines()
        sys.stdout.write("".join(name + "\n" for name in pick(names, int(args[0]), int(args[1]))))
    else:
        sys.stderr.write(usage + "\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
