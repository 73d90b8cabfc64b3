# The texts that a program's windows show, read from the desktop's accessibility tree: each
# named element on a line of its own, as "role: name". Waits up to 20 s for the program to show
# any; exit code 1 when it shows none.
#   window_texts.py PID
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def named(node, out):
    try:
        name = node.get_name()
        role = node.get_role_name()
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    if name:
        out.append(f"{role}: {name}")
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            named(child, out)


def texts_of(pid):
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                named(window, out)
    return out


pid = int(sys.argv[1])
for _ in range(100):
    found = texts_of(pid)
    if found:
        print("\n".join(found))
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
