#!/usr/bin/env python3
"""Waits for a call on a voice modem and prints the caller ID (ctypes)."""
import ctypes, sys

class ModemCallInfo(ctypes.Structure):  # modem/call.h
    _fields_ = [("Rings", ctypes.c_uint16), ("Date", ctypes.c_char * 5), ("Time", ctypes.c_char * 5),
                ("Number", ctypes.c_char * 33), ("Name", ctypes.c_char * 65),
                ("NoNumber", ctypes.c_char), ("NoName", ctypes.c_char)]

ModemFlowRtsCts = 2  # modem/command.h
lib = ctypes.CDLL(sys.argv[2] if len(sys.argv) > 2 else "libkovravoice.so.1")
lib.ModemProfileName.restype = ctypes.c_char_p
for f in ("PortOpenDevice", "ModemInit", "ModemDetect", "ModemSetupAnswering", "ModemWaitCall"):
    getattr(lib, f).restype = ctypes.c_int16  # results are int16_t
device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyACM0"
if lib.PortOpenDevice(0, device.encode(), 115200) < 0:
    sys.exit(1)  # the reason is on standard error
lib.PortBreakRemove()  # Ctrl-C ends the program
lib.ModemInit(0, ModemFlowRtsCts)
modem, call = ctypes.c_void_p(), ModemCallInfo()
if lib.ModemDetect(0, ctypes.byref(modem)) != 0 or lib.ModemSetupAnswering(0) != 0:
    lib.PortClose(0)
    sys.exit(f"callerid.py: {device}: no voice modem this library knows")
lib.ModemCallClear(ctypes.byref(call))
r = lib.ModemWaitCall(0, 60000, ctypes.byref(call))  # the caller ID comes between the first and second ring
while r == 0 and call.Rings < 2:
    r = lib.ModemWaitCall(0, 60000, ctypes.byref(call))
if r == 0:
    print(f"call on {device} ({lib.ModemProfileName(modem).decode()} modem)")
    for label, text, none in (("number", call.Number, call.NoNumber), ("name", call.Name, call.NoName)):
        shown = "".join(c if c.isprintable() else "?" for c in text.decode("latin-1"))  # text from the line is data
        print(f"{label}: {shown}" + {b"P": "(withheld)", b"O": "(out of area)"}.get(none, ""))
lib.PortClose(0)
sys.exit(0 if r == 0 else 2)
