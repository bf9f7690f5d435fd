#!/usr/bin/env python3
"""scripts/gtest-counts: how the test command sums the Windows suite's shards, also
when a shard crashed, hung or failed outside any test.

Usage: gtest_counts_test.py PATH_OF_GTEST_COUNTS"""
import os
import subprocess
import sys
import tempfile
import unittest

COUNTS = sys.argv.pop(1)

XML = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="3" failures="1">
  <testsuite name="A">
    <testcase name="ok" status="run" result="completed"/>
    <testcase name="bad" status="run" result="completed"><failure message="x"/></testcase>
    <testcase name="skip" status="run" result="skipped"><skipped/></testcase>
  </testsuite>
</testsuites>
"""
CLEAN_XML = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="A"><testcase name="ok" status="run" result="completed"/></testsuite></testsuites>
"""
CRASH_LOG = """[==========] Running 4 tests from 1 test suite.
[ RUN      ] A.ok
[       OK ] A.ok (3 ms)
[ RUN      ] A.bad
x.cpp:1: Failure
[  FAILED  ] A.bad (0 ms)
[ RUN      ] A.skip
[  SKIPPED ] A.skip (0 ms)
[ RUN      ] A.crash
wine: Unhandled page fault on write access to 00000000
"""


class Counts(unittest.TestCase):
    def run_counts(self, shards):
        """shards: list of (rc, xml or None, log); gives (stdout numbers, stderr)."""
        with tempfile.TemporaryDirectory() as d:
            for i, (rc, xml, log) in enumerate(shards):
                base = os.path.join(d, "shard-%d" % i)
                if rc is not None:
                    open(base + ".rc", "w").write("%d\n" % rc)
                if xml is not None:
                    open(base + ".xml", "w").write(xml)
                open(base + ".log", "w").write(log)
            done = subprocess.run([sys.executable, COUNTS, d, str(len(shards))], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tuple(int(n) for n in done.stdout.split()), done.stderr

    def test_cases(self):
        rows = [
            # (name, shards, (passed, failed, skipped), text on standard error)
            ("results of every shard", [(1, XML, ""), (0, CLEAN_XML, "")], (2, 1, 1), ""),
            ("crash: ended tests count, the running one fails", [(5, None, CRASH_LOG), (0, CLEAN_XML, "")],
             (2, 2, 1), "in A.crash"),
            ("time-out", [(124, None, "[ RUN      ] A.hang\n")], (0, 1, 0), "timed out"),
            ("no log, no status", [(None, None, "")], (0, 1, 0), "without results"),
            ("failed outside any test", [(1, CLEAN_XML, "")], (1, 1, 0), "without a failing test"),
            ("truncated results", [(0, CLEAN_XML[:40], "[ RUN      ] A.ok\n[       OK ] A.ok (1 ms)\n")],
             (1, 1, 0), "without results"),
        ]
        for name, shards, want, said in rows:
            with self.subTest(name):
                got, err = self.run_counts(shards)
                self.assertEqual(got, want)
                self.assertIn(said, err)


unittest.main()
