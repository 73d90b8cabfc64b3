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

from accessible_tree import attribute, elements_of  # noqa: E402


def label_showing(pid, text):
    for node in elements_of(pid):
        if attribute(node, lambda n: n.get_role()) == Atspi.Role.LABEL and (
            attribute(node, lambda n: n.get_name()) or ""
        ).startswith(text):
            return node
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
