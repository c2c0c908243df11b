#!/usr/bin/env python3
"""tamro's conversion from Python, through the shared library (ctypes).

    tamro.py [--library PATH] TYPE SOURCE DEST

TYPE is tamro's: 0 voice file to VOC, w voice file to WAV, 1 and 2 a VOC or
any sound file (WAV, FLAC, ...) to a voice file of 2-bit or 3-bit codes.
Afterwards a voice file DEST is decoded again with the library's codec, and
its length and loudness are printed.

The library is libkovravoice.so.1 from the libkovravoice1 package, or the
one named by --library or $KOVRAVOICE_LIBRARY.
"""
import argparse
import ctypes
import ctypes.util
import os
import sys


class Codec(ctypes.Structure):
    """struct Codec of audio/codec.h."""
    _fields_ = [("Delta", ctypes.c_int16), ("EstMax", ctypes.c_int16),
                ("Rdata", ctypes.c_uint16), ("Rcnt", ctypes.c_uint8),
                ("CompBit", ctypes.c_uint8), ("MaxTbl", ctypes.c_int16 * 4)]


def load(path):
    lib = ctypes.CDLL(path or os.environ.get("KOVRAVOICE_LIBRARY") or "libkovravoice.so.1")
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.Convert.argtypes = [ctypes.c_char, ctypes.c_void_p, ctypes.c_void_p]
    lib.Convert.restype = ctypes.c_int16
    lib.ConvReason.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p]
    lib.ConvReason.restype = None
    lib.VoiceHeaderCheck.argtypes = [u8p]
    lib.VoiceHeaderCheck.restype = ctypes.c_int16
    lib.UnpackCodes.argtypes = [u8p, ctypes.c_uint32, ctypes.c_uint8, u8p]
    lib.UnpackCodes.restype = ctypes.c_uint32
    lib.CodecInit.argtypes = [ctypes.POINTER(Codec), ctypes.c_uint8]
    lib.CodecInit.restype = None
    lib.CodecDecode.argtypes = [ctypes.POINTER(Codec), u8p, ctypes.c_uint32, u8p]
    lib.CodecDecode.restype = ctypes.c_uint32
    return lib


def libc():
    c = ctypes.CDLL(ctypes.util.find_library("c"))
    c.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    c.fopen.restype = ctypes.c_void_p
    c.fclose.argtypes = [ctypes.c_void_p]
    c.fclose.restype = ctypes.c_int
    return c


def convert(lib, c, kind, source, dest):
    """One conversion as tamro does it; None, or why it failed."""
    sour = c.fopen(source.encode(), b"rb")
    if not sour:
        return "cannot open " + source
    dst = c.fopen(dest.encode(), b"wb")
    if not dst:
        c.fclose(sour)
        return "cannot create " + dest
    result = lib.Convert(kind.encode()[:1], sour, dst)
    reason = ctypes.create_string_buffer(512)
    lib.ConvReason(reason, len(reason), source.encode())
    c.fclose(sour)
    closed = c.fclose(dst)
    if result != 0:
        return reason.value.decode(errors="replace")
    return None if closed == 0 else "cannot write " + dest


def describe(lib, path):
    """Length and loudness of a voice file, decoded by the library's codec."""
    data = open(path, "rb").read()
    head = (ctypes.c_uint8 * 16).from_buffer_copy(data[:16].ljust(16, b"\0"))
    bits = lib.VoiceHeaderCheck(head)
    if bits < 0:
        return None
    body = data[16:]
    src = (ctypes.c_uint8 * max(len(body), 1)).from_buffer_copy(body.ljust(1, b"\0"))
    codes = (ctypes.c_uint8 * (len(body) * 4 + 1))()
    count = lib.UnpackCodes(src, len(body), bits, codes)
    codec = Codec()
    lib.CodecInit(ctypes.byref(codec), bits)
    samples = (ctypes.c_uint8 * (count + 1))()
    lib.CodecDecode(ctypes.byref(codec), codes, count, samples)
    peak = max((abs(s - 128) for s in samples[:count]), default=0)
    return count, bits + 1, peak


def main():
    parser = argparse.ArgumentParser(description="tamro's conversion through libkovravoice.so.1")
    parser.add_argument("--library", help="the shared library (default: libkovravoice.so.1)")
    parser.add_argument("type", choices=["0", "1", "2", "w"])
    parser.add_argument("source")
    parser.add_argument("dest")
    args = parser.parse_args()
    lib = load(args.library)
    why = convert(lib, libc(), args.type, args.source, args.dest)
    if why is not None:
        print("tamro.py: %s: %s" % (args.source, why), file=sys.stderr)
        return 1
    about = describe(lib, args.dest) if args.type in "12" else None
    if about is not None:
        count, bits, peak = about
        print("%s: %d samples (%.2f s at 9615 Hz) of %d-bit codes, peak %d of 127"
              % (args.dest, count, count / 9615.0, bits, peak))
    return 0


if __name__ == "__main__":
    sys.exit(main())
