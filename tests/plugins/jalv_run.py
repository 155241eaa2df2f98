#!/usr/bin/python3
"""Runs the built LV2 plug-in in jalv on a JACK server of its own (dummy driver, no sound card),
plays a guitar-like take into it from one JACK client and records what comes out with another,
and checks the recording against kestrun-render's output at the server's block size: once at
the defaults, once with control ports set on jalv's command line, once with a state saved by
the framework-made plug-in (settings and a cabinet impulse response) that jalv restores at
start.

Usage: jalv_run.py LV2_FOLDER PLUGIN_URI KESTRUN_RENDER
Exits 0 when the audio passed and matches bit for bit; prints what went wrong otherwise."""

import array
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

import jack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from float_wav import read_float_wav, write_float_wav  # noqa: E402
from jack_take import SKIPPED, guitar_take, play_through, stop, wait_until  # noqa: E402

RATE = 48000
BLOCK = 256
SECONDS = 2.0
DEADLINE = 60.0


def saved_state(settings, impulse_response):
    """The amplifier's saved state as the standalone application writes it, plus the path that
    the plug-ins add: a 4-byte magic number, the text's length, the XML text and a zero byte."""
    params = "".join('<PARAM id="%s" value="%s"/>' % (key, value) for key, value in settings)
    text = ('<?xml version="1.0" encoding="UTF-8"?> <Parameters impulseResponse="%s">%s</Parameters>'
            % (impulse_response, params)).encode()
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def framework_base64(block):
    """The plug-in framework's own text form of a memory block: the size, a dot, then six bits per
    character from its own alphabet, taken from the least significant bits up."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(block, "little")
    return "%d." % len(block) + "".join(alphabet[(value >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6))


def write_state_folder(folder, uri, block):
    """A state folder as jalv saves one, holding the plug-in's state string."""
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.ttl"), "w") as out:
        out.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                  "<state.ttl> a pset:Preset ; lv2:appliesTo <%s> ; rdfs:seeAlso <state.ttl> .\n" % uri)
    with open(os.path.join(folder, "state.ttl"), "w") as out:
        out.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                  "<> a pset:Preset ; lv2:appliesTo <%s> ;\n"
                  "    state:state [ <%s:StateString> \"%s\" ] .\n"
                  % (uri, uri, framework_base64(block)))


def run_once(what, lv2_folder, uri, render, work, jalv_options, render_options):
    """One jalv run on its own JACK server; returns an error text, or None when all matched."""
    server = "kestrun-test-%d-%s" % (os.getpid(), what)
    plugin_client = "kestrun-%d" % os.getpid()
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
               LV2_PATH=lv2_folder, HOME=work)
    jackd = jalv = jalv_log = None

    try:
        jackd = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-S", "-t", "2000",
                                  "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
                                 env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        if subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            return "jackd did not start"

        # jalv reads commands from its standard input and quits when it closes, so it stays open.
        jalv_log = open(os.path.join(work, "jalv-%s.log" % what), "w")
        jalv = subprocess.Popen(["jalv", "-x", "-n", plugin_client] + jalv_options + [uri], env=env,
                                stdin=subprocess.PIPE, stdout=jalv_log, stderr=subprocess.STDOUT)
        inputs = ["%s:audio_in_%d" % (plugin_client, i) for i in (1, 2)]
        outputs = ["%s:audio_out_%d" % (plugin_client, i) for i in (1, 2)]
        with jack.Client("kestrun-look", servername=server, no_start_server=True) as look:
            if not wait_until(lambda: all(look.get_ports(name) for name in inputs + outputs), 15):
                return "jalv did not show the plug-in's ports"

        take = guitar_take(int(RATE * SECONDS), RATE)
        output, error = play_through(server, inputs, outputs, take, jalv, DEADLINE)
        if error is not None:
            return error

        input_path = os.path.join(work, "take.wav")
        reference_path = os.path.join(work, "reference-%s.wav" % what)
        write_float_wav(input_path, take, RATE)
        subprocess.run([render, "--block", str(BLOCK)] + render_options + [input_path, reference_path],
                       check=True, timeout=DEADLINE, stdout=subprocess.DEVNULL)
        reference = read_float_wav(reference_path)

        peak = max(abs(value) for value in output[0])
        print("%s: recorded %d frames through jalv, peak %.1f dBFS"
              % (what, len(output[0]), 20 * math.log10(max(peak, 1e-9))))
        if peak < 0.01:
            return "no audio came out of the plug-in"

        mismatches = sum(1 for c in range(2) for a, b in zip(output[c], reference[c])
                         if struct.pack("f", a) != struct.pack("f", b))
        if len(output[0]) != len(reference[0]) or mismatches:
            return "the recording differs from kestrun-render's output in %d samples" % mismatches

        return None
    finally:
        if jalv is not None and jalv.poll() is None:
            jalv.stdin.close()
        stop(jalv)
        stop(jackd)
        if jalv_log is not None:
            jalv_log.close()


def main():
    lv2_folder, uri, render = sys.argv[1:4]

    with tempfile.TemporaryDirectory(prefix="kestrun-jalv-") as work:
        cabinet = os.path.join(work, "cabinet.wav")
        rng = random.Random(21)
        decay = [(rng.random() - 0.5) * math.exp(-6.0 * i / 4800) for i in range(4800)]
        write_float_wav(cabinet, [array.array("f", decay), array.array("f", decay)], RATE)

        settings = [("drive", 4.0), ("treble", 9.5), ("master", -20.0), ("gate", -40.0)]
        state_folder = os.path.join(work, "session")
        write_state_folder(state_folder, uri, saved_state(settings, cabinet))

        runs = [("defaults", [], []),
                ("control ports", ["-c", "drive=6.5", "-c", "master=-12", "-c", "clean=1"],
                 ["--set", "drive=6.5", "--set", "master=-12", "--set", "clean=1"]),
                ("saved-state", ["-l", state_folder],
                 [option for key, value in settings for option in ("--set", "%s=%s" % (key, value))] + ["--ir", cabinet])]

        for what, jalv_options, render_options in runs:
            # A take the busy server broke up is played again, on a server of its own, twice at most.
            for _ in range(3):
                error = run_once(what, lv2_folder, uri, render, work, jalv_options, render_options)
                if error != SKIPPED:
                    break
                print("%s: %s; playing it again" % (what, error))
            if error is not None:
                print("%s: %s" % (what, error))
                with open(os.path.join(work, "jalv-%s.log" % what)) as log:
                    print("jalv's output:\n" + log.read()[-2000:])
                return 1
            print("%s: jalv's output equals kestrun-render's bit for bit" % what)

    return 0


if __name__ == "__main__":
    sys.exit(main())
