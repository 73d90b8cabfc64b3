#!/usr/bin/env python3
"""The update recipe of docs/updates.md builds what it signs: its two builds, run as written with a
cmake that only records the project's version at each build, see the running version and then the
version the package is signed and published as, and the version is put back afterwards. Each block
stops at its first failure: when the newer build fails, its block ends with a failing status and
the version put back, and the signing block after it writes no feed.

    update_recipe_test.py CHECKOUT
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1])
page = (root / "docs" / "updates.md").read_text(encoding="utf-8")
recipe = page[page.index("### Trying a feed locally"):page.index("## Transport")]
blocks = re.findall(r"```sh\n(.*?)```", recipe, re.S)
problems = []


def block_with(text):
    found = [b for b in blocks if text in b]
    if len(found) != 1:
        problems.append(f"{len(found)} blocks hold {text!r}, wanted one")
        return ""
    return found[0]


def project_version(cmake_lists):
    found = re.search(r"^project\(sorvenda VERSION ([0-9.]+) ", cmake_lists, re.M)
    return found.group(1) if found else None


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


older = block_with("cmake --build build/feed-old")
newer = block_with("cmake --build build/feed-new")
signing = block_with("minisign -S")
signed = re.findall(r'-t "version:([0-9.]+)"', signing)
published = re.findall(r'\\?"version\\?":\\?"([0-9.]+)\\?"', signing)
for line in recipe.splitlines():
    if re.match(r"\s*sudo\s", line):
        problems.append(f"a line needs sudo, which a root shell on a minimal system lacks: {line.strip()}")

original = (root / "CMakeLists.txt").read_text(encoding="utf-8")
running = project_version(original)


def run_blocks(script, failing_build=""):
    """Runs the blocks in one plain shell, as pasted into a terminal, in a clone of the checkout's
    CMakeLists.txt; a cmake stands in that configures nothing, notes each build's folder and the
    version it would build, and fails the build of `failing_build`. Answers the shell's status
    and error output, the builds noted, the clone's CMakeLists.txt and whether a feed was written."""
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        clone, tools, feed = work / "clone", work / "tools", work / "feed"
        for folder in (clone, tools, feed):
            folder.mkdir()
        (clone / "CMakeLists.txt").write_text(original, encoding="utf-8")
        (feed / "sorvenda.pub").write_text("untrusted comment: test\nkey\n", encoding="utf-8")
        fake = tools / "cmake"
        fake.write_text('#!/bin/sh\n'
                        'if [ "$1" = --build ]; then\n'
                        '  echo "$2 $(sed -n "s/^project(sorvenda VERSION \\([0-9.]*\\) .*/\\1/p" CMakeLists.txt)"'
                        ' >>"$BUILDS"\n'
                        '  [ "$2" != "$FAILING_BUILD" ]\n'
                        'fi\n', encoding="utf-8")
        fake.chmod(0o755)
        log = work / "builds"
        environment = {"PATH": f"{tools}:/usr/bin:/bin", "HOME": str(work), "feed": str(feed),
                       "BUILDS": str(log), "FAILING_BUILD": failing_build}
        run = subprocess.run(["bash", "-c", script], cwd=clone, env=environment, capture_output=True,
                             text=True)
        built = dict(line.split(" ", 1) for line in log.read_text().splitlines()) if log.exists() else {}
        return (run.returncode, run.stderr, built, (clone / "CMakeLists.txt").read_text(encoding="utf-8"),
                (feed / "latest.json").exists())


status, errors, built, after, _ = run_blocks(older + newer)
if status != 0:
    problems.append(f"the build blocks failed ({status}): {errors}")
if after != original:
    problems.append("CMakeLists.txt is not put back as it was after the newer build")
if built.get("build/feed-old") != running:
    problems.append(f"build/feed-old was built as {built.get('build/feed-old')!r}, not the running {running}")
new = built.get("build/feed-new")
if not new or signed != [new] or published != [new]:
    problems.append(f"build/feed-new was built as {new!r}, but signed as {signed} and published as {published}")
elif running and version_tuple(new) <= version_tuple(running):
    problems.append(f"the newer build {new} is not newer than the running {running}: nothing would be offered")

# The newer build fails; the signing block is pasted after it all the same.
status, _, _, after, _ = run_blocks(older + newer, failing_build="build/feed-new")
if status == 0:
    problems.append("the newer build's block ends with status 0 although its build failed")
if after != original:
    problems.append("CMakeLists.txt is not put back as it was after the newer build failed")
status, _, _, _, feed_written = run_blocks(older + newer + signing, failing_build="build/feed-new")
if status == 0 or feed_written:
    problems.append(f"after the failed newer build the signing block ended with status {status} and "
                    f"{'wrote' if feed_written else 'did not write'} latest.json")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
