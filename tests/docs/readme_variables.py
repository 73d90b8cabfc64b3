#!/usr/bin/env python3
"""Every environment variable the program reads is named in the README, so the list cannot drift.

A variable is a string literal "SORVENDA_..." in the program's sources (src/); the page's
`__SORVENDA__` globals and compile-time definitions are not string literals of that form.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
readme = (root / "README.md").read_text(encoding="utf-8")
named = set(re.findall(r"`(SORVENDA_[A-Z0-9_]+)`", readme))
read = {}
for source in sorted((root / "src").rglob("*")):
    if source.suffix not in (".cpp", ".h"):
        continue
    for variable in re.findall(r'"(SORVENDA_[A-Z0-9_]+)"', source.read_text(encoding="utf-8")):
        read.setdefault(variable, source.relative_to(root))
missing = sorted(set(read) - named)
for variable in missing:
    print(f"README.md does not name {variable} (read in {read[variable]})")
if not read:
    print("no variable found in src/: the scan is broken")
    sys.exit(1)
sys.exit(1 if missing else 0)
