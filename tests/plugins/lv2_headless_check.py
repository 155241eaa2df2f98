#!/usr/bin/python3
"""The LV2 plug-in's binary is the amplifier alone, for hosts on machines without a display:
- its NEEDED list names no window system, font, image or GL library, and it holds no name of one
  to open at run time;
- lv2apply runs it with DISPLAY and WAYLAND_DISPLAY unset, and its output equals kestrun-render's
  bit for bit.

Usage: lv2_headless_check.py LV2_BINARY KESTRUN_RENDER
Exits 0 when every check passed; prints what went wrong otherwise."""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from float_wav import read_float_wav, write_float_wav  # noqa: E402
from jack_take import guitar_take  # noqa: E402

RATE = 48000
URI = "https://kestrun.invalid/plugins/kestrun"
# Libraries only a window, its fonts, its images or its toolkit would need. The audio file codecs
# (FLAC, Vorbis, Ogg, zlib) are the engine's own.
WINDOW_LIBRARY = re.compile(r"^lib(X\w*|xcb\w*|wayland-\w+|freetype|fontconfig|png\d*|jpeg|GL\w*|EGL|gtk\S*|gdk\S*|cairo|webkit\S*|curl)\.so", re.I)

failures = []


def check(condition, what):
    print("%s %s" % ("ok  " if condition else "FAIL", what))
    if not condition:
        failures.append(what)


def needed_libraries(binary):
    output = subprocess.run(["readelf", "-d", binary], stdout=subprocess.PIPE, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output)


def named_libraries(binary):
    """Library names the binary holds as text, as a program that opens one at run time does."""
    with open(binary, "rb") as source:
        data = source.read()
    return {name.decode() for name in re.findall(rb"lib[\w+-]+\.so(?:\.\d+)*", data)}


def main():
    binary, render = (os.path.abspath(arg) for arg in sys.argv[1:3])

    needed = needed_libraries(binary)
    check(len(needed) > 0, "readelf lists the binary's libraries: %s" % ", ".join(needed))
    window = [name for name in needed if WINDOW_LIBRARY.match(name)]
    check(not window, "NEEDED names no window, font, image or GL library%s" % (": " + ", ".join(window) if window else ""))
    opened = sorted(name for name in named_libraries(binary) if WINDOW_LIBRARY.match(name))
    check(not opened, "the binary names no such library to open at run time%s" % (": " + ", ".join(opened) if opened else ""))

    with tempfile.TemporaryDirectory(prefix="kestrun-lv2-headless-") as work:
        take = os.path.join(work, "take.wav")
        write_float_wav(take, guitar_take(RATE // 4, RATE), RATE)
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(LV2_PATH=os.path.dirname(os.path.dirname(binary)), HOME=work)

        out = os.path.join(work, "lv2apply.wav")
        applied = subprocess.run(["lv2apply", "-i", take, "-o", out, "-c", "drive", "6.5", "-c", "master", "-12", URI],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, timeout=600)
        check(applied.returncode == 0, "lv2apply runs the plug-in without a display%s" % ("" if applied.returncode == 0 else ":\n" + applied.stdout[-2000:]))

        reference = os.path.join(work, "reference.wav")
        subprocess.run([render, "--block", "1", "--set", "drive=6.5", "--set", "master=-12", take, reference],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True, timeout=600)

        if applied.returncode == 0:
            a, b = read_float_wav(out), read_float_wav(reference)
            differing = sum(1 for c in range(len(b)) for x, y in zip(a[c], b[c]) if struct.pack("f", x) != struct.pack("f", y))
            check(len(a) == len(b) and len(a[0]) == len(b[0]) and differing == 0, "its output equals kestrun-render --block 1 bit for bit")
            check(any(x != 0.0 for x in a[0]), "its output is not silent")

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
