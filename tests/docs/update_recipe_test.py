#!/usr/bin/env python3
"""The update recipe of docs/updates.md builds what it signs: its two builds, run as written with a
cmake that only records the project's version at each build, see the running version and then the
version the package is signed and published as, and the version is put back afterwards.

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


builds = block_with("cmake --build build/feed-old") + block_with("cmake --build build/feed-new")
signing = block_with("minisign -S")
signed = re.findall(r'-t "version:([0-9.]+)"', signing)
published = re.findall(r'\\?"version\\?":\\?"([0-9.]+)\\?"', signing)
for line in recipe.splitlines():
    if re.match(r"\s*sudo\s", line):
        problems.append(f"a line needs sudo, which a root shell on a minimal system lacks: {line.strip()}")

original = (root / "CMakeLists.txt").read_text(encoding="utf-8")
running = project_version(original)
with tempfile.TemporaryDirectory() as work:
    work = pathlib.Path(work)
    clone, tools, feed = work / "clone", work / "tools", work / "feed"
    for folder in (clone, tools, feed):
        folder.mkdir()
    (clone / "CMakeLists.txt").write_text(original, encoding="utf-8")
    (feed / "sorvenda.pub").write_text("untrusted comment: test\nkey\n", encoding="utf-8")
    # Configuring only records nothing; each build notes its folder and the version it would build.
    fake = tools / "cmake"
    fake.write_text('#!/bin/sh\n'
                    'if [ "$1" = --build ]; then\n'
                    '  echo "$2 $(sed -n "s/^project(sorvenda VERSION \\([0-9.]*\\) .*/\\1/p" CMakeLists.txt)"'
                    ' >>"$BUILDS"\n'
                    'fi\n', encoding="utf-8")
    fake.chmod(0o755)
    log = work / "builds"
    environment = {"PATH": f"{tools}:/usr/bin:/bin", "HOME": str(work), "feed": str(feed), "BUILDS": str(log)}
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", builds], cwd=clone, env=environment,
                         capture_output=True, text=True)
    if run.returncode != 0:
        problems.append(f"the build blocks failed ({run.returncode}): {run.stderr}")
    built = dict(line.split(" ", 1) for line in log.read_text().splitlines()) if log.exists() else {}
    if (clone / "CMakeLists.txt").read_text(encoding="utf-8") != original:
        problems.append("CMakeLists.txt is not put back as it was after the newer build")

if built.get("build/feed-old") != running:
    problems.append(f"build/feed-old was built as {built.get('build/feed-old')!r}, not the running {running}")
new = built.get("build/feed-new")
if not new or signed != [new] or published != [new]:
    problems.append(f"build/feed-new was built as {new!r}, but signed as {signed} and published as {published}")
elif running and version_tuple(new) <= version_tuple(running):
    problems.append(f"the newer build {new} is not newer than the running {running}: nothing would be offered")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
