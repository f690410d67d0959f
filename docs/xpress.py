#!/usr/bin/env python3
"""Plays keys and clicks into the X display named by DISPLAY, through XTest.

usage: xpress.py STEP...
  key:NAME        press and release a key (X keysym name: Return, Tab, a, ...)
  ctrl:NAME       the same with Control held
  alt:NAME        the same with Alt held (a menu's or a button's key)
  type:TEXT       type TEXT, character by character
  click:X,Y       left click at root coordinates X,Y
  sleep:SECONDS   wait

Only for making the README's screenshots; needs libX11 and libXtst.
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xpress: cannot open the display")

NAMES = {".": "period", ",": "comma", "-": "minus", " ": "space"}


def keycode(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(NAMES.get(name, name).encode()))
    if code == 0:
        sys.exit("xpress: no key for " + name)
    return code


def press(name, modifier=None):
    if modifier:
        xtst.XTestFakeKeyEvent(display, keycode(modifier), True, 0)
    xtst.XTestFakeKeyEvent(display, keycode(name), True, 0)
    xtst.XTestFakeKeyEvent(display, keycode(name), False, 0)
    if modifier:
        xtst.XTestFakeKeyEvent(display, keycode(modifier), False, 0)
    x11.XFlush(display)
    time.sleep(0.05)


for step in sys.argv[1:]:
    kind, _, arg = step.partition(":")
    if kind == "key":
        press(arg)
    elif kind == "ctrl":
        press(arg, "Control_L")
    elif kind == "alt":
        press(arg, "Alt_L")
    elif kind == "type":
        for ch in arg:
            press(ch, "Shift_L" if ch.isupper() else None)
    elif kind == "click":
        x, y = (int(v) for v in arg.split(","))
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        xtst.XTestFakeButtonEvent(display, 1, True, 0)
        xtst.XTestFakeButtonEvent(display, 1, False, 0)
        x11.XFlush(display)
        time.sleep(0.05)
    elif kind == "sleep":
        time.sleep(float(arg))
    else:
        sys.exit("xpress: unknown step " + step)
