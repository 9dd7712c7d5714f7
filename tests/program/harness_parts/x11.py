"""The X side: one Xvfb a test, a window manager where one is needed, xdotool for the
mouse and keys, the panel's window found, closed as a window manager closes it, and the
screen taken as a picture."""

import os
import subprocess
import time

from harness_parts.pictures import parse_ppm
from harness_parts.waits import wait_until


class Xvfb:
    """One X server for one test; -displayfd picks a free display."""

    def __init__(self, size="1024x768x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=20).stdout


def find_window(display, timeout=15):
    def search():
        out = xdotool(display, "search", "--name", "^Tolvenar$").split()
        return out[0] if out else None
    return wait_until(search, timeout, step=0.1)


def window_origin(display, wid):
    out = xdotool(display, "getwindowgeometry", "--shell", wid)
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals.get("X", 0)), int(vals.get("Y", 0))


def click(display, wid, x, y, button=1):
    """Presses and releases a mouse button at window pixel (x, y)."""
    xdotool(display, "mousemove", "--window", wid, str(x), str(y))
    time.sleep(0.05)
    xdotool(display, "click", str(button))


def close_window(display, wid):
    """Asks the window to close as a window manager does: a WM_DELETE_WINDOW client
    message, sent only if the window lists that protocol in its WM_PROTOCOLS."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                    ctypes.POINTER(ctypes.c_int)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = x11.XFree.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent's size

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        w = int(wid)
        protocols_atom = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete_atom = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        listed = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_int(0)
        if not x11.XGetWMProtocols(dpy, w, ctypes.byref(listed), ctypes.byref(count)):
            raise RuntimeError("the window has no WM_PROTOCOLS")
        names = [listed[i] for i in range(count.value)]
        x11.XFree(listed)
        if delete_atom not in names:
            raise RuntimeError("the window does not take WM_DELETE_WINDOW")
        ev = ClientMessage(type=33, window=w, message_type=protocols_atom, format=32)  # ClientMessage
        ev.data[0] = delete_atom
        x11.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def screenshot(display, path):
    """The whole X screen as a PNG; returns (width, height, rgb bytes)."""
    env = {**os.environ, "DISPLAY": display}
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, timeout=20).stdout
    subprocess.run(["/usr/bin/convert", "xwd:-", path], input=xwd, check=True, timeout=30)
    ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return parse_ppm(ppm)


def window_manager(test, display):
    """evilwm on the display, managing windows once it has said so on the root window
    (the server's built-in font is enough for it); stopped at the test's cleanup."""
    env = {**os.environ, "DISPLAY": display}
    wm = subprocess.Popen(["evilwm", "-fn", "fixed"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)

    def stop():
        wm.terminate()
        wm.wait(5)
    test.addCleanup(stop)

    def announced():
        return "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                             capture_output=True, text=True, timeout=20).stdout
    if not wait_until(lambda: wm.poll() is not None or announced(), 10) or wm.poll() is not None:
        raise RuntimeError("evilwm did not start: " + wm.stderr.read().decode(errors="replace"))
