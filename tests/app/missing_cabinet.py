#!/usr/bin/python3
"""The app started with a remembered cabinet file that it cannot read (on a drive not mounted yet,
or without read permission for a moment) plays the built-in cabinet and, closed, still remembers
the file; started again once the file can be read, it plays that file's cabinet. Each run plays a
guitar-like take through the app on a JACK server of its own (dummy driver, no sound card), on a
virtual X display of its own, and the recording must equal kestrun-render's output bit for bit at
the server's block size: without --ir while the file cannot be read, with --ir once it can.

Permissions deny root nothing, so run as root the check runs as the user nobody.

Usage: missing_cabinet.py KESTRUN_APP KESTRUN_RENDER
Exits 0 when every run matched; prints what went wrong otherwise."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import jack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from float_wav import read_float_wav, write_float_wav  # noqa: E402
from jack_take import SKIPPED, guitar_take, play_through, stop, wait_until  # noqa: E402

RATE = 48000
BLOCK = 256
SECONDS = 2.0
DEADLINE = 60.0
PORTS = ["Kestrun:in_1", "Kestrun:in_2", "Kestrun:out_1", "Kestrun:out_2"]


def write_cabinet(path):
    """A response unlike the built-in voicing: a decaying 660 Hz ring."""
    ring = [math.exp(-n / 150.0) * math.cos(2.0 * math.pi * 660.0 * n / RATE) for n in range(2400)]
    write_float_wav(path, [ring], RATE)


def new_home(folder, cabinet):
    """A home whose settings choose the JACK server's ports and remember the cabinet."""
    os.makedirs(os.path.join(folder, ".config"))
    with open(os.path.join(folder, ".config", "Kestrun.settings"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                  '  <VALUE name="audioSetup">\n'
                  '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                  ' audioDeviceRate="%d.0" audioDeviceBufferSize="%d"/>\n'
                  '  </VALUE>\n'
                  '  <VALUE name="lastImpulseResponse" val="%s"/>\n'
                  '</PROPERTIES>\n' % (RATE, BLOCK, cabinet))
    return folder


def remembered(home):
    """The cabinet the settings file remembers, or None."""
    root = ElementTree.parse(os.path.join(home, ".config", "Kestrun.settings")).getroot()
    for value in root.iter("VALUE"):
        if value.get("name") == "lastImpulseResponse":
            return value.get("val")
    return None


def close_through_the_close_button(app, env):
    """Clicks the close button at the right end of the title bar that the window draws itself; a
    click while the window is still settling is lost, so it is repeated. True when the app quit."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kestrun$"], env=env,
                           capture_output=True, text=True).stdout.split()
    if not found:
        return False
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=env,
                           capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in shell.split() if "=" in line)
    for _ in range(4):
        subprocess.run(["xdotool", "mousemove", str(int(g["X"]) + int(g["WIDTH"]) - 21), str(int(g["Y"]) + 16),
                        "click", "1"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            app.wait(5)
            return True
        except subprocess.TimeoutExpired:
            pass
    return False


def run_app(app_path, home, env, server, take, log):
    """One run of the app: the take played through it. Returns (recording, None) or (None, error).
    A take the busy server broke up is played again in a new run, twice at most; each run still
    closes the app as a player would, so its settings are written as before."""
    for _ in range(3):
        output, error = run_app_once(app_path, home, env, server, take, log)
        if error != SKIPPED:
            break
        print("%s; playing it again" % error)
    return output, error


def run_app_once(app_path, home, env, server, take, log):
    app = subprocess.Popen([app_path], cwd=home, env=dict(env, HOME=home), stdout=log, stderr=subprocess.STDOUT)
    try:
        with jack.Client("kestrun-look", servername=server, no_start_server=True) as look:
            if not wait_until(lambda: app.poll() is not None or all(look.get_ports(name) for name in PORTS), 30):
                return None, "the app did not show its JACK ports"
        if app.poll() is not None:
            return None, "the app exited with status %d" % app.returncode
        output, error = play_through(server, PORTS[:2], PORTS[2:], take, app, DEADLINE)
        if error is not None and error != SKIPPED:
            return None, error
        if not close_through_the_close_button(app, env):
            return None, "the app did not close"
        if app.returncode != 0:
            return None, "the app exited with status %d" % app.returncode
        return (output, None) if error is None else (None, error)
    finally:
        stop(app)


def differences(output, reference):
    if len(output[0]) != len(reference[0]):
        return -1
    return sum(1 for c in range(2) for a, b in zip(output[c], reference[c])
               if struct.pack("f", a) != struct.pack("f", b))


def check(app_path, render, work):
    server = "kestrun-cabinet-%d" % os.getpid()
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    env.pop("XDG_RUNTIME_DIR", None)
    jackd = xvfb = None
    log = open(os.path.join(work, "app.log"), "w")

    try:
        jackd = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-S", "-t", "2000",
                                  "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
                                 env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            return "jackd did not start"

        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
                                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            return "Xvfb did not start"
        env["DISPLAY"] = ":" + number

        take = guitar_take(int(RATE * SECONDS), RATE)
        take_path = os.path.join(work, "take.wav")
        write_float_wav(take_path, take, RATE)

        def reference(name, options):
            path = os.path.join(work, name + ".wav")
            subprocess.run([render, "--block", str(BLOCK)] + options + [take_path, path],
                           check=True, timeout=DEADLINE, stdout=subprocess.DEVNULL)
            return read_float_wav(path)

        built_in = reference("built-in", [])
        drive = os.path.join(work, "drive")
        on_drive = os.path.join(drive, "cabinet.wav")
        locked = os.path.join(work, "locked.wav")
        write_cabinet(locked)
        os.chmod(locked, 0)

        def mount():
            os.makedirs(drive)
            write_cabinet(on_drive)

        cases = [("a drive not mounted", on_drive, mount),
                 ("a file not open to us", locked, lambda: os.chmod(locked, 0o644))]

        for what, cabinet, make_readable in cases:
            home = new_home(os.path.join(work, "home-" + what.replace(" ", "-")), cabinet)

            output, error = run_app(app_path, home, env, server, take, log)
            if error is not None:
                return "%s, first run: %s" % (what, error)
            mismatches = differences(output, built_in)
            if mismatches:
                return "%s: the first run differs from the built-in cabinet's render in %d samples" % (what, mismatches)
            if remembered(home) != cabinet:
                return "%s: closing remembered %r instead of the file" % (what, remembered(home))
            print("%s: the built-in cabinet played, bit for bit, and the file stayed remembered" % what)

            make_readable()
            output, error = run_app(app_path, home, env, server, take, log)
            if error is not None:
                return "%s, second run: %s" % (what, error)
            mismatches = differences(output, reference("with-" + what.replace(" ", "-"), ["--ir", cabinet]))
            if mismatches:
                return "%s: the second run differs from kestrun-render --ir in %d samples" % (what, mismatches)
            print("%s: once readable, the file's cabinet played, bit for bit as kestrun-render --ir" % what)

        return None
    finally:
        stop(xvfb)
        stop(jackd)
        log.close()


def main():
    app_path, render = (os.path.abspath(path) for path in sys.argv[1:3])

    if os.geteuid() == 0:
        os.execvp("setpriv", ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              sys.executable, os.path.abspath(__file__), app_path, render])

    work = tempfile.mkdtemp(prefix="kestrun-missing-cabinet-")
    try:
        error = check(app_path, render, work)
        if error is not None:
            print(error)
            with open(os.path.join(work, "app.log")) as log:
                print("the app's and jackd's output:\n" + log.read()[-3000:])
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
