#!/usr/bin/env python3
"""Watches the top-level windows of an X display: every window mapped on the root from the start
on, as the window system reports it. Usage: x11_windows.py READY STOP; DISPLAY names the server.
READY is made once the watch is set up; when STOP appears, the events up to then are read and
each window mapped is printed as "mapped ID" (decimal), in the order it was mapped."""
import ctypes
import os
import sys
import time


class Event(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", ctypes.c_ulong),
        ("window", ctypes.c_ulong),
        ("pad", ctypes.c_long * 20),  # the rest of the 192-byte XEvent
    ]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: x11_windows.py READY STOP")
    ready, stop = sys.argv[1:]
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x11_windows.py: cannot open the display")
    x.XSelectInput(display, x.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x.XSync(display, 0)  # the server reports from here on
    open(ready, "w").close()
    mapped, event = [], Event()

    def drain():
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == MAP_NOTIFY:
                mapped.append(event.window)

    # The bound only catches a caller that never asks to stop.
    for _ in range(60000):
        drain()
        if os.path.exists(stop):
            break
        time.sleep(0.002)
    # Whatever the server sent before the stop was asked for is in once a round trip is done.
    x.XSync(display, 0)
    drain()
    for w in mapped:
        print("mapped", w)
    x.XCloseDisplay(display)


if __name__ == "__main__":
    main()
