"""Tests of benchreport.py: its numbers, its checks and whole tables, the
last ones against tables the earlier all-shell bench.sh printed from the
same runs (testdata/)."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchreport as br  # noqa: E402


class Numbers(unittest.TestCase):
    def test_shown_and_divided_as_awk_did(self):
        cases = [
            # what, its result
            (br.fmt("12.3456789"), "12.346"),
            (br.fmt("0.0005"), "0.001"),        # C's rounding of the binary value
            (br.fmt("fail"), "fail"),
            (br.fmt("1.500000!"), "1.500000!"),  # a run that did not do its work
            (br.fmt(""), ""),
            (br.ratio("3", "2"), "1.500"),
            (br.ratio("1", "3"), "0.333"),
            (br.ratio("fail", "2"), "-"),
            (br.ratio("2", "-"), "-"),
            (br.ratio("2", "0.000000"), "-"),   # no division by nothing
            (br.mb("20480"), "20.0"),
        ]
        for got, want in cases:
            self.assertEqual(got, want)

    def test_verdicts(self):
        cases = [
            (("pending", "-", "1.0"), "pending"),
            (("fail", "0.5", "1.0"), "invalid"),
            (("1.2!", "0.5", "1.0"), "invalid"),
            (("1.2", "-", "1.0"), "invalid"),      # a peer failed
            (("1.2", "1.000", "1.0"), "ok"),       # the limit itself passes
            (("1.2", "1.001", "1.0"), "FAIL"),
            (("1.2", "0.9", "1.0", "250.0", "200"), "FAIL"),  # a slow reply
            (("1.2", "0.9", "1.0", "x", "200"), "invalid"),   # no reply measured
            (("1.2", "1.1", "1.0", "x", "200"), "invalid"),   # invalid wins over FAIL
            (("1.2",), "ok"),
        ]
        for args, want in cases:
            self.assertEqual(br.verdict(*args), want, args)


def raw_run(what, command="run", dst="DST", **values):
    lines = ["### " + command, "run=" + what, "dst=" + dst]
    lines += ["%s=%s" % (key, value) for key, value in values.items()]
    return "\n".join(lines) + "\n"


def bench_of(text, **settings):
    with tempfile.NamedTemporaryFile("w", suffix=".raw", delete=False) as raw:
        raw.write("".join("## %s=%s\n" % item for item in settings.items()) + text)
    try:
        return br.Bench(*br.read_raw(raw.name))
    finally:
        os.unlink(raw.name)


class OneRun(unittest.TestCase):
    def test_elapsed_counts_only_runs_that_ended_as_asked(self):
        cases = [
            # driver output, exit codes taken, seconds
            ({"elapsed_s": "2.5", "exit_code": "0"}, ("0",), "2.500000"),
            ({"elapsed_s": "2.5", "exit_code": "1"}, ("0",), "fail"),
            ({"elapsed_s": "2.5", "exit_code": "1"}, ("0", "1"), "2.500000"),
            ({"elapsed_s": "9.0", "exit_code": "0", "timeout": "1"}, ("0",), "fail"),
            ({"exit_code": "0", "error": "cannot start (2)"}, ("0",), "fail"),
            ({}, ("0",), "fail"),  # the driver printed nothing
        ]
        for values, codes, want in cases:
            bench = bench_of(raw_run("small first xcopy", **values))
            self.assertEqual(bench.elapsed(bench.runs[0], codes), want, values)

    def test_a_device_adds_its_flush_to_every_time(self):
        text = ("### click\nrun=small first merovel\ndst=MEROVEL\nelapsed_s=1.25\nafter_click_s=0.75\n"
                "exit_code=0\nmax_reply_ms=12.5\n"
                "device_calls=900 300 20 sync_s=0.500000 calls_log_lines=1-900\nwritten=3\nsame=1\n")
        bench = bench_of(text, device="usb")
        self.assertEqual(bench.merovel_run("small", "first", "merovel", 3)[:3],
                         ("1.750000", "1.250000", "12.5"))
        self.assertEqual(bench.notes, [])
        # Without a device the same line adds nothing.
        bench = bench_of(text, device="")
        self.assertEqual(bench.merovel_run("small", "first", "merovel", 3)[0], "1.250000")

    def test_a_run_that_did_not_do_its_work_is_marked_and_said(self):
        cases = [
            # what the check saw, boxes shown, the time, the note
            ({"written": "2", "same": "1"}, [], "1.000000!", " MEROVEL: wrote 2 files, expected 3;"),
            ({"written": "3", "same": "0"}, [], "1.000000!", " MEROVEL: differs from the source;"),
            ({"written": "3", "same": "1"}, ["1:No existe directorio Destino. Desea Crearlo?"], "1.000000", None),
            ({"written": "3", "same": "1"}, ["6:Disco lleno"], "1.000000!", " merovel showed: 6:Disco lleno ;"),
        ]
        for check, boxes, want, note in cases:
            text = "### click\nrun=small first merovel\nelapsed_s=1\nexit_code=0\n"
            text += "".join("box=%s\n" % box for box in boxes)
            text += "dst=MEROVEL\n" + "".join("%s=%s\n" % item for item in check.items())
            bench = bench_of(text)
            self.assertEqual(bench.merovel_run("small", "first", "merovel", 3)[0], want)
            self.assertEqual(bench.notes, [note] if note else [])

    def test_without_merovel_its_columns_are_pending(self):
        text = raw_run("small first xcopy", dst="XCOPY", elapsed_s="2", exit_code="0", written="10", same="1")
        text += raw_run("small first floor", dst="FLOOR", elapsed_s="1", exit_code="0", written="10", same="1")
        bench = bench_of(text, merovel="0", files="10", file_kb="4", touch_pct="1", device="")
        rows, _, _ = br.small_pass(bench, "first")
        self.assertEqual(rows, [br.row("first copy (10 x 4 KiB)", "pending", "pending", "2.000", "1.000", "-",
                                       "-", "-", "-", "-", "<=1.0 floor", "pending")])


class Records(unittest.TestCase):
    def test_device_line_counts_the_runs_own_calls(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "calls.log")
            with open(log, "w") as calls:
                calls.write("1 0 getattr /a\n2 0 write /a\n")           # an earlier run
                calls.write("3 0 getattr /b\n4 0 fsync /b\n5 0 getattr /c\n6 0 rename /c\n")
                calls.write("7 0 fsync /d\n")                           # after this run
            self.assertEqual(br.device_line(log, 2, 6, 1500000),
                             "device_calls=4 2 1 sync_s=0.001500 calls_log_lines=3-6")

    def test_check_counts_changed_files_and_compares_the_trees(self):
        with tempfile.TemporaryDirectory() as work:
            src, dst, mark = (os.path.join(work, name) for name in ("SRC", "DST", ".mark"))
            for folder in (src, dst):
                os.makedirs(os.path.join(folder, "sub"))
                for name, data in (("a", b"1"), ("sub/b", b"22")):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
            time.sleep(0.02)
            open(mark, "w").close()
            time.sleep(0.02)
            self.assertEqual((br.written(dst, mark), br.same_tree(src, dst)), (0, True))
            with open(os.path.join(dst, "sub/b"), "wb") as f:
                f.write(b"23")
            self.assertEqual((br.written(dst, mark), br.same_tree(src, dst)), (1, False))
            os.remove(os.path.join(dst, "sub/b"))
            self.assertFalse(br.same_tree(src, dst))
            os.makedirs(os.path.join(dst, "sub/b"))  # a folder where a file was
            self.assertFalse(br.same_tree(src, dst))
            self.assertFalse(br.same_tree(src, os.path.join(work, "none")))

    def test_pick_spreads_the_touched_files(self):
        names = ["f%02d" % i for i in range(10)]
        cases = [(3, 10, ["f00", "f03", "f06"]), (1, 10, ["f00"]), (0, 10, []),
                 (10, 10, names), (4, 10, ["f00", "f02", "f04", "f06"])]
        for count, total, want in cases:
            self.assertEqual(br.pick(names, count, total), want, (count, total))


class WholeTables(unittest.TestCase):
    """Runs measured by the earlier bench.sh, their raw files given the tags
    and check results that script kept to itself (every check had passed):
    the tables must come out as it printed them, to the byte."""

    def test_tables_of_the_earlier_script(self):
        data = os.path.join(HERE, "testdata")
        pairs = sorted(name[:-4] for name in os.listdir(data) if name.endswith(".raw"))
        self.assertTrue(pairs)
        for name in pairs:
            out = subprocess.run([sys.executable, os.path.join(HERE, "benchreport.py"), "report",
                                  os.path.join(data, name + ".raw")],
                                 capture_output=True, text=True, check=True).stdout
            with open(os.path.join(data, name + ".txt")) as want:
                self.assertEqual(out, want.read(), name)


if __name__ == "__main__":
    unittest.main()
