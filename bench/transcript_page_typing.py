#!/usr/bin/env python3
"""Types into the focused field with xdotool and watches a box of the screen (the field, so that
an overlay scroll bar fading elsewhere does not count): when the first key shows, and how long
after the last key the box comes to rest showing all of them.
  transcript_page_typing.py TEXT DELAY_MS X Y WIDTH HEIGHT
Prints "first_ms late_ms pictures": from the first key to the first change of the box, from the
last key to the picture that shows every key, and how many different pictures came between.
"""
import ctypes
import hashlib
import subprocess
import sys
import threading
import time

text, delay = sys.argv[1], int(sys.argv[2])
box_x, box_y, box_w, box_h = (int(v) for v in sys.argv[3:7])
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)
frames = []  # (monotonic ns, digest)
done = threading.Event()


def watch():
    while not done.is_set():
        at = time.monotonic_ns()
        image = ctypes.cast(x11.XGetImage(display, root, box_x, box_y, box_w, box_h, 0xFFFFFFFF, 2),
                            ctypes.POINTER(XImage))
        size = image.contents.bytes_per_line * image.contents.height
        digest = hashlib.md5(ctypes.string_at(image.contents.data, size)).digest()
        image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        frames.append((at, digest))


watcher = threading.Thread(target=watch)
watcher.start()
time.sleep(1.0)
first_key = time.monotonic_ns()
subprocess.run(["xdotool", "type", "--delay", str(delay), text], check=True)
last_key = time.monotonic_ns()
time.sleep(3.0)
done.set()
watcher.join()

before = [d for t, d in frames if t < first_key][-1]
first = next((t for t, d in frames if t >= first_key and d != before), None)
# The box at rest once typing is over (a blinking caret gives two pictures).
rest = {d for t, d in frames if t >= last_key + 1_500_000_000}
shown = None
for t, d in frames:
    if t >= first_key and d in rest:
        shown = t
        break
pictures = 0
previous = before
for t, d in frames:
    if first_key <= t <= (shown or last_key) and d != previous:
        pictures += 1
    previous = d
first_ms = (first - first_key) / 1e6 if first else float("nan")
late_ms = max(0.0, (shown - last_key) / 1e6) if shown else float("nan")
print(f"{first_ms:.0f} {late_ms:.0f} {pictures}")
