# The texts that a program's windows show, read from the desktop's accessibility tree: each
# named element on a line of its own, as "role: name". Waits up to 20 s for the program to show
# any; exit code 1 when it shows none.
#   window_texts.py PID
import sys
import time

from accessible_tree import attribute, elements_of


def texts_of(pid):
    out = []
    for node in elements_of(pid):
        name = attribute(node, lambda n: n.get_name())
        role = attribute(node, lambda n: n.get_role_name())
        if name and role is not None:
            out.append(f"{role}: {name}")
    return out


pid = int(sys.argv[1])
for _ in range(100):
    found = texts_of(pid)
    if found:
        print("\n".join(found))
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
