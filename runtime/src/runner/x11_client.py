"""A few X11 client calls for the window's program tests, through libX11 with
ctypes: find a window by its title, read its geometry, read its pixels, ask it
to close the way a window manager does (a WM_DELETE_WINDOW client message), and
move the pointer through the XTest extension as a device would."""

import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", Window),
        ("rest", ctypes.c_byte * 128),
    ]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [
    ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
    ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x11.XGetWindowAttributes.restype = ctypes.c_int
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XTranslateCoordinates.argtypes = [
    ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom, ctypes.POINTER(Atom),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_x11.XGetImage.restype = ctypes.POINTER(XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]

# Windows come and go while the tree is walked: an X error about a window that
# is gone is ignored instead of ending the process (Xlib's default).
_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ErrorHandler(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler(_ignore_errors)


class Display:
    def __init__(self, attempts=20):
        self.handle = None
        for _ in range(attempts):
            self.handle = _x11.XOpenDisplay(None)
            if self.handle:
                return
            time.sleep(0.25)
        raise RuntimeError("cannot open the X display")

    def close(self):
        if self.handle:
            _x11.XCloseDisplay(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _children(self, window):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not _x11.XQueryTree(self.handle, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _x11.XFree(children)
        return found

    def _name(self, window):
        name = ctypes.c_char_p()
        if _x11.XFetchName(self.handle, window, ctypes.byref(name)) and name.value is not None:
            text = name.value.decode("utf-8", "replace")
            _x11.XFree(name)
            return text
        return None

    def find_window(self, title, timeout=60.0):
        """The id of the first window named `title`, waiting for it to appear."""
        deadline = time.monotonic() + timeout
        while True:
            pending = [_x11.XDefaultRootWindow(self.handle)]
            while pending:
                w = pending.pop()
                if self._name(w) == title:
                    return w
                pending.extend(self._children(w))
            if time.monotonic() > deadline:
                raise TimeoutError(f"no window named {title!r}")
            time.sleep(0.1)

    def size(self, window):
        attributes = XWindowAttributes()
        _x11.XSync(self.handle, 0)
        if not _x11.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
            raise RuntimeError("the window is gone")
        return attributes.width, attributes.height

    def position(self, window):
        """Where the window's top-left corner is on the screen."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        _x11.XTranslateCoordinates(self.handle, window, _x11.XDefaultRootWindow(self.handle), 0, 0, ctypes.byref(x),
                                   ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value

    def pointer_burst(self, window, count):
        """Moves the pointer `count` times over the window's top-left 200 x 100
        pixels, as fast as the server takes it; returns once the server has
        handled every move."""
        left, top = self.position(window)
        for i in range(count):
            _xtst.XTestFakeMotionEvent(self.handle, -1, left + 10 + i % 200, top + 10 + i % 100, 0)
            if i % 1000 == 999:
                _x11.XFlush(self.handle)
        _x11.XSync(self.handle, 0)

    def pixels(self, window, region=None):
        """The window's picture, or the part of it `region` (x, y, width,
        height) names: (width, height, rows of (r, g, b) tuples), on a 24-bit
        TrueColor display such as Xvfb's."""
        if region:
            x, y, width, height = region
        else:
            x, y = 0, 0
            width, height = self.size(window)
        image = _x11.XGetImage(self.handle, window, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("the window's pixels can't be read")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise RuntimeError(f"unexpected image layout: {im.bits_per_pixel} bits, byte order {im.byte_order}")
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rows = []
            for y in range(im.height):
                row = data[y * im.bytes_per_line : y * im.bytes_per_line + 4 * im.width]
                rows.append([(row[i + 2], row[i + 1], row[i]) for i in range(0, len(row), 4)])
            return im.width, im.height, rows
        finally:
            _x11.XFree(image.contents.data)
            _x11.XFree(image)

    def icon(self, window):
        """The window's _NET_WM_ICON: (width, height, ARGB values) of its first
        picture, or None."""
        atom = _x11.XInternAtom(self.handle, b"_NET_WM_ICON", 0)
        kind, fmt, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if _x11.XGetWindowProperty(self.handle, window, atom, 0, 1 << 20, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                   ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        try:
            if not data or fmt.value != 32 or count.value < 2:
                return None
            # Format-32 properties come back as C longs.
            values = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: count.value]
            width, height = values[0], values[1]
            return width, height, [v & 0xFFFFFFFF for v in values[2 : 2 + width * height]]
        finally:
            if data:
                _x11.XFree(data)

    def names(self):
        """The names of all named windows."""
        found, pending = [], [_x11.XDefaultRootWindow(self.handle)]
        while pending:
            w = pending.pop()
            name = self._name(w)
            if name:
                found.append((w, name))
            pending.extend(self._children(w))
        return found

    def request_close(self, window):
        """Sends WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager's close button does."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = _x11.XInternAtom(self.handle, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = _x11.XInternAtom(self.handle, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        _x11.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(self.handle)
