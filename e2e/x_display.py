"""Small changes to a private X server through Xlib: the RandR monitors the
desktop reports and the root window's colour."""

import ctypes


class _MonitorInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("mwidth", ctypes.c_int),
                ("mheight", ctypes.c_int), ("outputs", ctypes.c_void_p)]


def _libraries():
    x11 = ctypes.CDLL("libX11.so.6")
    randr = ctypes.CDLL("libXrandr.so.2")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    randr.XRRQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    randr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_MonitorInfo)]
    randr.XRRGetMonitors.restype = ctypes.POINTER(_MonitorInfo)
    randr.XRRGetMonitors.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    randr.XRRFreeMonitors.argtypes = [ctypes.POINTER(_MonitorInfo)]
    return x11, randr


def configure(display, monitors=(), root_colour=None):
    """`monitors`: (name, x, y, width, height, primary) each, replacing the
    server's own; `root_colour`: 0xRRGGBB painted over the whole root."""
    x11, randr = _libraries()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        root = x11.XDefaultRootWindow(dpy)
        major, minor = ctypes.c_int(), ctypes.c_int()
        randr.XRRQueryVersion(dpy, ctypes.byref(major), ctypes.byref(minor))
        # The primary monitor (else the first) takes over the screen's only
        # output, so the monitor the server made for that output goes away.
        # GTK counts only monitors that have an output: it sees that one.
        count = ctypes.c_int()
        current = randr.XRRGetMonitors(dpy, root, 0, ctypes.byref(count))
        output = (ctypes.c_ulong * 1)()
        if count.value > 0 and current[0].noutput > 0:
            output[0] = ctypes.cast(current[0].outputs, ctypes.POINTER(ctypes.c_ulong))[0]
        randr.XRRFreeMonitors(current)
        owner = next((i for i, m in enumerate(monitors) if m[5]), 0)
        for i, (name, x, y, width, height, primary) in enumerate(monitors):
            take_output = i == owner and output[0] != 0
            info = _MonitorInfo(x11.XInternAtom(dpy, name.encode(), 0), int(primary), 0, int(take_output), x, y,
                                width, height, width * 254 // 960, height * 254 // 960,
                                ctypes.cast(output, ctypes.c_void_p) if take_output else None)
            randr.XRRSetMonitor(dpy, root, ctypes.byref(info))
        if root_colour is not None:
            x11.XSetWindowBackground(dpy, root, root_colour)
            x11.XClearWindow(dpy, root)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)
