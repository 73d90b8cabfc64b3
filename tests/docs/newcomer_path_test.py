#!/usr/bin/env python3
"""What the README and docs/ tell a newcomer to open, build or run is there.

- every file or folder of the checkout that they name in backticks exists;
- every build target they name after `--target` is declared by the build;
- every `namespace::name` of the program they name is declared under src/, so a rename cannot leave
  them behind;
- the README stays a way in: under 150 lines, the details in docs/;
- `make` hands the compiler cache the checkout as its base folder, so that a second checkout or a
  source archive reuses the cache as the docs say.

    newcomer_path_test.py CHECKOUT
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1]).resolve()
pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
tops = ("src/", "web/", "tests/", "scripts/", "bench/", "docs/", "cmake/", "resources/")
# Placeholders and patterns stand for many files, not one.
pattern = re.compile(r"[*…<>{}]|\bNAME\b|\bFOLDER\b|\bPARAM\b|\bLABEL\b")
failures = []

build_files = [p for p in root.rglob("*") if p.name == "CMakeLists.txt" or p.suffix == ".cmake"]
build_files = [p for p in build_files if "build" not in p.relative_to(root).parts[:1]
               and "node_modules" not in p.parts]
build_text = "\n".join(p.read_text(encoding="utf-8") for p in build_files)
declared = set(re.findall(
    r"(?:add_executable|add_library|add_custom_target|sorvenda_test|sorvenda_library|sorvenda_bench)"
    r"\(\s*([A-Za-z0-9_.-]+)", build_text))
declared |= {"sorvenda_" + name for name in re.findall(r"sorvenda_library\(\s*([A-Za-z0-9_]+)", build_text)}

for page in pages:
    text = page.read_text(encoding="utf-8")
    where = page.relative_to(root)
    for name in re.findall(r"`([^`\n]+)`", text):
        for word in name.split():
            word = word.rstrip(".,;:)")
            if not word.startswith(tops) or pattern.search(word):
                continue
            path = word.split(":")[0]
            if not (root / path).exists():
                failures.append(f"{where} names {path}, which is not in the checkout")
    for block in re.findall(r"--target ((?:[A-Za-z0-9_.-]+ ?)+)", text):
        for target in block.split():
            if target not in declared and not pattern.search(target):
                failures.append(f"{where} builds --target {target}, which the build does not declare")

sources = "\n".join(p.read_text(encoding="utf-8", errors="replace")
                    for p in (root / "src").rglob("*") if p.suffix in (".h", ".cpp"))
spaces = {p.name for p in (root / "src").iterdir() if p.is_dir()}
for page in pages:
    where = page.relative_to(root)
    for space, name in re.findall(r"`(?:sorvenda::)?([a-z_]+)::([A-Za-z_][A-Za-z0-9_]*)",
                                  page.read_text(encoding="utf-8")):
        if space in spaces and not re.search(rf"\b{name}\b", sources):
            failures.append(f"{where} names {space}::{name}, which src/ does not declare")

readme_lines = len((root / "README.md").read_text(encoding="utf-8").splitlines())
if readme_lines >= 150:
    failures.append(f"README.md has {readme_lines} lines: keep the way in under 150, the rest in docs/")

probe = subprocess.run(
    ["make", "-C", str(root), "--no-print-directory",
     "--eval", 'newcomer-probe: ; @printf "%s\\n" "$$CCACHE_BASEDIR"', "newcomer-probe"],
    capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
if probe.returncode != 0 or pathlib.Path(probe.stdout.strip() or "/nonexistent").resolve() != root:
    failures.append(f"make sets CCACHE_BASEDIR to {probe.stdout.strip()!r}, not the checkout "
                    f"{root} ({probe.stderr.strip()})")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
