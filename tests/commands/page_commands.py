#!/usr/bin/env python3
"""The page's command wrappers and the core's command table agree on every name and argument key.

The table is kCommands in src/commands/dispatch.cpp: `{"name", RunPlace::…, invoke<fn, "key", …>}`.
The wrappers are the exported constants of web/src/foundation/commands.ts, each named as its
command: `export const name = (…) => call<…>("name", { key, … })`. Each side is read whole or the
check fails, so an entry written another way cannot slip past it.
"""
import pathlib
import re
import sys

# Commands of the table that the page has no wrapper for, on purpose.
NOT_CALLED_BY_PAGE = {"deletion_preview"}

root = pathlib.Path(sys.argv[1])
failures = []


def table_commands():
    text = (root / "src/commands/dispatch.cpp").read_text(encoding="utf-8")
    block = re.search(r"std::array<CommandEntry, (\d+)> kCommands\{\{(.*?)\n\}\};", text, re.S)
    if not block:
        sys.exit("src/commands/dispatch.cpp: the table kCommands is not found")
    entry = re.compile(r'\{"(\w+)",\s*RunPlace::\w+,\s*invoke<(\w+)((?:,\s*"\w+")*)>\}')
    commands = {}
    for m in entry.finditer(block.group(2)):
        if m.group(1) in commands:
            failures.append(f"dispatch.cpp lists {m.group(1)} twice")
        commands[m.group(1)] = re.findall(r'"(\w+)"', m.group(3))
    written = block.group(2).count("RunPlace::")
    declared = int(block.group(1))
    if len(commands) != written or written != declared:
        sys.exit(f"src/commands/dispatch.cpp: read {len(commands)} of the {written} entries "
                 f"of the table ({declared} declared)")
    return commands


def page_wrappers():
    text = (root / "web/src/foundation/commands.ts").read_text(encoding="utf-8")
    wrapper = re.compile(
        r'export const (\w+) = \([^)]*\)\s*=>\s*call<[^(]*>\(\s*"(\w+)"(?:,\s*\{([^}]*)\})?\s*\);')
    wrappers = {}
    for m in wrapper.finditer(text):
        name, command, args = m.group(1), m.group(2), m.group(3) or ""
        if name != command:
            failures.append(f"commands.ts: the wrapper {name} sends {command}")
        keys = [part.split(":")[0].strip() for part in args.split(",") if part.strip()]
        if command in wrappers:
            failures.append(f"commands.ts sends {command} from two wrappers")
        wrappers[command] = keys
    written = len(re.findall(r"^export const ", text, re.M))
    if len(wrappers) != written:
        sys.exit(f"web/src/foundation/commands.ts: read {len(wrappers)} of its {written} wrappers")
    return wrappers


table = table_commands()
page = page_wrappers()
for name in sorted(set(table) - set(page) - NOT_CALLED_BY_PAGE):
    failures.append(f"the page has no wrapper for {name}")
for name in sorted(NOT_CALLED_BY_PAGE & set(page)):
    failures.append(f"the page calls {name}, listed as not called by the page")
for name in sorted(NOT_CALLED_BY_PAGE - set(table)):
    failures.append(f"{name} is listed as not called by the page, but is no command")
for name in sorted(set(page) - set(table)):
    failures.append(f"the page calls {name}, which the core's table does not hold")
for name in sorted(set(page) & set(table)):
    if sorted(page[name]) != sorted(table[name]):
        failures.append(f"{name}: the page sends {page[name]}, the core reads {table[name]}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
