#!/usr/bin/python3
"""Hosts the built LV2 plug-in offline, as headless hosts do, and checks its output against
kestrun-render's bit for bit:
- lv2apply (lilv's own tool, which offers the plug-in no feature and runs one frame a call) with
  control values from a table, against kestrun-render --block 1 with the same --set values;
- a small lilv host (lv2_state_host) at 64-sample blocks: a session and a preset saved by the
  framework-made LV2 plug-in (tests/plugins/fixtures), restored with their sound and cabinet; the
  cabinet chosen by a patch:Set, with and without the host's worker, saved and restored; no
  feature offered at all;
- restore never makes a run call wait, and the saved state keeps the set-up.

Usage: lv2_render_check.py LV2_FOLDER KESTRUN_RENDER LV2_STATE_HOST FIXTURES REPOSITORY
Exits 0 when every check passed; prints what went wrong otherwise."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from float_wav import read_float_wav, write_float_wav  # noqa: E402
from jack_take import guitar_take  # noqa: E402

RATE = 48000
URI = "https://kestrun.invalid/plugins/kestrun"

# The settings the fixtures were saved with (tests/plugins/fixtures/README.md).
SESSION_SETTINGS = [("input", "3.5"), ("drive", "6.5"), ("bass", "4.25"), ("mid", "8"), ("treble", "6"),
                    ("presence", "9"), ("master", "-12"), ("gate", "-65"), ("power", "1"), ("clean", "0")]
PRESET_SETTINGS = [("input", "-2"), ("drive", "3.3"), ("bass", "6.5"), ("mid", "2.5"), ("treble", "8.75"),
                   ("presence", "5.5"), ("master", "-9.5"), ("gate", "-80"), ("power", "1"), ("clean", "1")]
FIXTURE_CABINET = "/tmp/kestrun-lv2-fixtures/cabinet.wav"

# Control values for lv2apply, each with kestrun-render's --set of the same.
LV2APPLY_CASES = [
    ("defaults", []),
    ("drive and master", [("drive", "6.5"), ("master", "-12")]),
    ("clean channel and tone", [("clean", "1"), ("bass", "2.5"), ("treble", "9.25"), ("presence", "3")]),
    ("hot input, high gate, no mids", [("input", "6"), ("gate", "-30"), ("mid", "0")]),
    ("between grid steps", [("drive", "6.537"), ("master", "-7.123")]),
]

failures = []


def check(condition, what):
    print("%s %s" % ("ok  " if condition else "FAIL", what))
    if not condition:
        failures.append(what)


def run(command, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600, **options)
    if result.returncode != 0:
        print("%s failed:\n%s" % (" ".join(command), result.stdout[-3000:]))
    return result


def same(path_a, path_b):
    """How many samples differ, bit for bit; None when the lengths differ."""
    a, b = read_float_wav(path_a), read_float_wav(path_b)
    if len(a) != len(b) or len(a[0]) != len(b[0]):
        return None
    return sum(1 for c in range(len(a)) for x, y in zip(a[c], b[c]) if struct.pack("f", x) != struct.pack("f", y))


def render_reference(render, work, name, take, block, settings, extra=()):
    out = os.path.join(work, "reference-%s.wav" % name)
    command = [render, "--block", str(block)] + [o for key, value in settings for o in ("--set", "%s=%s" % (key, value))]
    result = run(command + list(extra) + [take, out])
    return out if result.returncode == 0 else None


def settings_text(state_folder):
    """The plug-in's own settings in a state it saved."""
    with open(os.path.join(state_folder, "state.ttl")) as source:
        text = source.read()
    found = re.search(r'<%s#settings>\s+"""(.*?)"""' % re.escape(URI), text, re.S)
    return found.group(1) if found else ""


def saved_cabinet(state_folder):
    """The cabinet file a state saved by the plug-in names, as a path, or None."""
    with open(os.path.join(state_folder, "state.ttl")) as source:
        found = re.search(r'<%s#cabinet>\s+<([^>]*)>' % re.escape(URI), source.read())
    if not found:
        return None
    path = found.group(1)
    return path[len("file://"):] if path.startswith("file://") else os.path.join(state_folder, path)


def main():
    lv2_folder, render, state_host, fixtures, repository = (os.path.abspath(arg) for arg in sys.argv[1:6])
    env = dict(os.environ, LV2_PATH=lv2_folder)

    with tempfile.TemporaryDirectory(prefix="kestrun-lv2-") as work:
        env["HOME"] = work
        short = os.path.join(work, "short.wav")
        write_float_wav(short, guitar_take(RATE // 4, RATE), RATE)
        take = os.path.join(work, "take.wav")
        write_float_wav(take, guitar_take(RATE, RATE), RATE)

        for name, settings in LV2APPLY_CASES:
            out = os.path.join(work, "lv2apply-%d.wav" % len(failures))
            controls = [o for key, value in settings for o in ("-c", key, value)]
            result = run(["lv2apply", "-i", short, "-o", out] + controls + [URI], env=env)
            reference = render_reference(render, work, "apply", short, 1, settings)
            check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
                  "lv2apply, %s: equals kestrun-render --block 1 bit for bit" % name)

        # The fixtures name their cabinet where it was when they were saved.
        os.makedirs(os.path.dirname(FIXTURE_CABINET), exist_ok=True)
        shutil.copyfile(os.path.join(repository, "fuzz/corpus/impulse_response/stereo-pcm16.wav"), FIXTURE_CABINET)

        fixture_cases = [
            ("the framework-made plug-in's session", "framework-lv2-session", SESSION_SETTINGS,
             ["--ir", FIXTURE_CABINET, "--oversampling", "low-latency"]),
            ("the framework-made plug-in's user preset", "framework-lv2-preset", PRESET_SETTINGS, []),
        ]
        for what, folder, settings, extra in fixture_cases:
            out = os.path.join(work, "%s.wav" % folder)
            result = run([state_host, "render", take, out, "64", "--state", os.path.join(fixtures, folder)], env=env)
            reference = render_reference(render, work, folder, take, 64, settings, extra)
            check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
                  "%s restores with its sound and cabinet" % what)

        # The set-up travels too: saved again by today's plug-in, the session keeps it.
        resaved = os.path.join(work, "resaved")
        result = run([state_host, "render", short, os.path.join(work, "resaved.wav"), "64",
                      "--state", os.path.join(fixtures, "framework-lv2-session"), "--save", resaved], env=env)
        text = settings_text(resaved) if result.returncode == 0 else ""
        for part in ['<MIDI channel="3">', '<CONTROL cc="7" parameter="master"/>', '<CONTROL cc="20" parameter="clean" mode="toggle"/>',
                     '<CONTROL cc="64" action="tuner"/>', '<TUNER reference="442.0" mutes="0"/>', '<SLOT name="A">',
                     'oversampling="low-latency"', '<PARAM id="drive" value="6.5"/>']:
            check(part in text, "the session saved again keeps %s" % part)
        check(result.returncode == 0 and saved_cabinet(resaved) is not None and os.path.samefile(saved_cabinet(resaved), FIXTURE_CABINET),
              "the session saved again names its cabinet, through the host's paths")

        # A cabinet chosen as a file parameter, with the host's worker and without.
        cabinet = os.path.join(work, "cabinet.wav")
        shutil.copyfile(FIXTURE_CABINET, cabinet)
        for how, options in [("the host's worker", []), ("its own thread", ["--no-worker"])]:
            saved = os.path.join(work, "chosen-%d" % len(options))
            result = run([state_host, "cabinet", saved, cabinet] + options, env=env)
            check(result.returncode == 0, "a patch:Set chooses the cabinet through %s and the plug-in reports it back" % how)
            out = os.path.join(work, "chosen-%d.wav" % len(options))
            result = run([state_host, "render", take, out, "64", "--state", saved, "--set", "drive=4"], env=env)
            reference = render_reference(render, work, "chosen", take, 64, [("drive", "4")], ["--ir", cabinet])
            check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
                  "the state saved after it restores the cabinet (%s)" % how)

        # A state folder written by hand for a headless host, naming the cabinet alone.
        by_hand = os.path.join(work, "by-hand")
        os.makedirs(by_hand)
        with open(os.path.join(by_hand, "manifest.ttl"), "w") as out:
            out.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                      "<state.ttl> a pset:Preset ; lv2:appliesTo <%s> ; rdfs:seeAlso <state.ttl> .\n" % URI)
        with open(os.path.join(by_hand, "state.ttl"), "w") as out:
            out.write("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                      "<> a pset:Preset ; state:state [ <%s#cabinet> <%s> ] .\n" % (URI, cabinet))
        out = os.path.join(work, "by-hand.wav")
        result = run([state_host, "render", take, out, "64", "--state", by_hand], env=env)
        reference = render_reference(render, work, "by-hand", take, 64, [], ["--ir", cabinet])
        check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
              "a state written by hand naming the cabinet alone loads it")

        # A host naming an absurd largest block length still gets its blocks played.
        out = os.path.join(work, "announced.wav")
        result = run([state_host, "render", take, out, "8192", "--announce", "2147483647", "--set", "drive=6.5"], env=env)
        reference = render_reference(render, work, "announced", take, 8192, [("drive", "6.5")])
        check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
              "a host naming 2^31 - 1 as its largest block is played in blocks of its own")

        # A host that offers nothing still gets audio and controls.
        out = os.path.join(work, "bare.wav")
        result = run([state_host, "render", take, out, "64", "--bare", "--set", "drive=6.5", "--set", "master=-12"], env=env)
        reference = render_reference(render, work, "bare", take, 64, [("drive", "6.5"), ("master", "-12")])
        check(result.returncode == 0 and reference is not None and same(out, reference) == 0,
              "without any feature the controls work")

        result = run([state_host, "restore-while-running", FIXTURE_CABINET], env=env)
        print(result.stdout.strip())
        check(result.returncode == 0, "blocks run while a restore is held in the middle")

    if failures:
        print("%d checks failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
