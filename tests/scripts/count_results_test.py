#!/usr/bin/env python3
"""The closing count of make test: every runner's cases counted, and a runner or run that left no
readable report counted as failed, with the closing line printed in every case.

    count_results_test.py CHECKOUT
"""
import pathlib
import subprocess
import sys
import tempfile

script = pathlib.Path(sys.argv[1]) / "scripts" / "count-results"

CTEST_PASSED = '<testsuite><testcase name="{0}" status="run"/></testsuite>'
CTEST_FAILED = '<testsuite><testcase name="{0}" status="fail"><failure message="Timeout"/></testcase></testsuite>'
CASES = ('<testsuites><testsuite>'
         '<testcase name="a"/><testcase name="b"><failure message="x"/></testcase>'
         '<testcase name="c"><skipped/></testcase><testcase name="d"/>'
         '</testsuite></testsuites>')

# (what the run left: {file below RESULTS: its text}, or None for no RESULTS folder, the closing
# line's counts, the exit status)
cases = [
    ("cases counted one by one",
     {"asan/ctest.xml": CTEST_FAILED.format("t"), "asan/gtest/t.xml": CASES}, "2 passed, 1 failed, 1 skipped", 1),
    ("a runner without its own report counts as itself",
     {"asan/ctest.xml": CTEST_PASSED.format("t")}, "1 passed, 0 failed", 0),
    ("a runner killed at its limit left an empty report",
     {"page/ctest.xml": CTEST_FAILED.format("page_logic_tests"), "page/gtest/page_logic_tests.xml": ""},
     "0 passed, 1 failed", 1),
    ("an empty report of a runner that passed still counts as failed",
     {"page/ctest.xml": CTEST_PASSED.format("t"), "page/gtest/t.xml": ""}, "0 passed, 1 failed", 1),
    ("a half-written report",
     {"page/ctest.xml": CTEST_PASSED.format("t"), "page/gtest/t.xml": "<testsuites><testcase"}, "0 passed, 1 failed", 1),
    ("an unreadable record of a whole run, beside a readable one",
     {"asan/ctest.xml": "", "tsan/ctest.xml": CTEST_PASSED.format("t")}, "1 passed, 1 failed", 1),
    ("a run that wrote no record of its own counts as failed",
     {"asan/gtest/t.xml": CASES}, "0 passed, 1 failed", 1),
    ("a run without its record, beside one that passed",
     {"asan/ctest.xml": CTEST_PASSED.format("t"), "tsan/gtest/.keep": ""}, "1 passed, 1 failed", 1),
    ("no results folder at all: the count itself fails", None, "0 passed, 1 failed", 1),
]

problems = []
for name, files, counts, status in cases:
    with tempfile.TemporaryDirectory() as results:
        for path, text in (files or {}).items():
            target = pathlib.Path(results) / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
        folder = results if files is not None else str(pathlib.Path(results) / "missing")
        run = subprocess.run([sys.executable, str(script), folder, "125"], capture_output=True, text=True)
        lines = run.stdout.splitlines()
        want = f"{counts} in 2m05s"
        if lines[-1:] != [want] or run.returncode != status:
            problems.append(f"{name}: printed {run.stdout!r} (stderr {run.stderr!r}), exit {run.returncode};"
                            f" wanted {want!r}, exit {status}")
for problem in problems:
    print(problem)
print(f"{len(cases) - len(problems)} passed, {len(problems)} failed")
sys.exit(1 if problems else 0)
