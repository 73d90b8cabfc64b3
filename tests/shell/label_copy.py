# Copies a window's text as a user would: focuses the label whose text begins with TEXT (found
# through the desktop's accessibility tree), selects it all and copies it with the keyboard, then
# prints what the clipboard holds (nothing when the label's text cannot be selected); exit code 1
# when no label shows TEXT.
#   label_copy.py PID TEXT
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, Gtk  # noqa: E402


def labels(node, out):
    try:
        if node.get_role() == Atspi.Role.LABEL:
            out.append(node)
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            labels(child, out)


def label_showing(pid, text):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        found = []
        labels(app, found)
        for label in found:
            if (label.get_name() or "").startswith(text):
                return label
    return None


pid, text = int(sys.argv[1]), sys.argv[2]
label = None
for _ in range(100):
    label = label_showing(pid, text)
    if label is not None:
        break
    time.sleep(0.2)
if label is None:
    sys.exit(1)
# A label whose text cannot be selected takes no focus, and nothing is copied.
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text("", -1)
clipboard.store()
label.grab_focus()
subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], check=True)
copied = None
for _ in range(50):
    copied = clipboard.wait_for_text()
    if copied:
        break
    time.sleep(0.1)
print(copied or "")
