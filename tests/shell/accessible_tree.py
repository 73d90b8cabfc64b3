# The desktop's accessibility tree as the shell's window tests read it: every element the windows of
# one program show, in the tree's order. Elements that go away while being read are passed over.
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def _walk(node, out):
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    out.append(node)
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            _walk(child, out)


def elements_of(pid):
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            count = app.get_child_count()
        except gi.repository.GLib.Error:
            continue
        for j in range(count):
            window = app.get_child_at_index(j)
            if window is not None:
                _walk(window, out)
    return out


def attribute(node, read):
    """What read(node) gives, or None when the element went away meanwhile."""
    try:
        return read(node)
    except gi.repository.GLib.Error:
        return None
