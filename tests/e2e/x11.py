"""A little of the X protocol for the end-to-end tests, through ctypes: the
top-level windows with their titles, and keyboard input into a native dialog
of the window under test (XTest), which WebDriver cannot reach."""

import ctypes
import ctypes.util
import time

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Windows come and go while the tests look at them; their errors are not ours.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_xlib.XSetErrorHandler(_ignore_errors)

_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XDefaultRootWindow.restype = _Window
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XInternAtom.restype = _Atom
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                             ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
_xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
                                     ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_ulong]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XStringToKeysym.restype = ctypes.c_ulong
_xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xlib.XkbKeycodeToKeysym.restype = ctypes.c_ulong
_xlib.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class _MapState(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", _Window),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_MapState)]

_NAMED_KEYS = {"/": "slash", "-": "minus", "_": "underscore", ".": "period", " ": "space", "~": "asciitilde"}
_IS_VIEWABLE = 2


class Display:
    def __init__(self, name):
        self.handle = _xlib.XOpenDisplay(name.encode())
        if not self.handle:
            raise RuntimeError(f"cannot open display {name}")
        self.root = _xlib.XDefaultRootWindow(self.handle)

    def _atom(self, name):
        return _xlib.XInternAtom(self.handle, name.encode(), 0)

    def _property(self, window, name, kind):
        actual_type, actual_format = _Atom(), ctypes.c_int()
        count, remaining, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(self.handle, window, self._atom(name), 0, 4096, 0, self._atom(kind),
                                          ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(count),
                                          ctypes.byref(remaining), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if actual_format.value == 8:
                return ctypes.string_at(data.value, count.value)
            if actual_format.value == 32:
                return list((ctypes.c_ulong * count.value).from_address(data.value))
            return None
        finally:
            _xlib.XFree(data)

    def windows(self):
        """(id, title, visible) of each child of the root window."""
        root, parent = _Window(), _Window()
        children, count = ctypes.POINTER(_Window)(), ctypes.c_uint()
        _xlib.XQueryTree(self.handle, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        ids = [children[i] for i in range(count.value)]
        if children:
            _xlib.XFree(children)
        found = []
        for window in ids:
            title = self._property(window, "_NET_WM_NAME", "UTF8_STRING")
            attributes = _MapState()
            if not _xlib.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
                continue
            found.append((window, title.decode(errors="replace") if title else "", attributes.map_state == _IS_VIEWABLE))
        return found

    def visible_titles(self):
        return [title for _, title, visible in self.windows() if visible and title]

    def wait_for_window(self, title, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for window, name, visible in self.windows():
                if visible and name == title:
                    return window
            time.sleep(0.05)
        raise AssertionError(f"no window {title!r}; visible: {self.visible_titles()}")

    def focus(self, window):
        _xlib.XSetInputFocus(self.handle, window, 1, 0)
        _xlib.XSync(self.handle, 0)

    def _key(self, keysym_name, shift=False):
        keysym = _xlib.XStringToKeysym(keysym_name.encode())
        keycode = _xlib.XKeysymToKeycode(self.handle, keysym)
        shift = shift or _xlib.XkbKeycodeToKeysym(self.handle, keycode, 0, 0) != keysym
        shift_code = _xlib.XKeysymToKeycode(self.handle, _xlib.XStringToKeysym(b"Shift_L"))
        if shift:
            _xtst.XTestFakeKeyEvent(self.handle, shift_code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.handle, keycode, 1, 0)
        _xtst.XTestFakeKeyEvent(self.handle, keycode, 0, 0)
        if shift:
            _xtst.XTestFakeKeyEvent(self.handle, shift_code, 0, 0)
        _xlib.XSync(self.handle, 0)

    def type_text(self, text, pause=0.01):
        for character in text:
            self._key(_NAMED_KEYS.get(character, character))
            time.sleep(pause)

    def press(self, keysym_name):
        self._key(keysym_name)

    def press_with(self, modifier, keysym_name):
        """A key with a modifier held, e.g. ("Alt_L", "Home")."""
        held = _xlib.XKeysymToKeycode(self.handle, _xlib.XStringToKeysym(modifier.encode()))
        _xtst.XTestFakeKeyEvent(self.handle, held, 1, 0)
        self._key(keysym_name)
        _xtst.XTestFakeKeyEvent(self.handle, held, 0, 0)
        _xlib.XSync(self.handle, 0)

    def is_visible(self, window):
        return any(found == window and visible for found, _, visible in self.windows())
