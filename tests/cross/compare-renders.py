#!/usr/bin/env python3
"""Renders the same takes with the build machine's kestrun-render and with the cross-built one
under its emulator, and compares them: every factory preset in both oversampling modes, cabinet
impulse responses (mono, stereo, at another rate, long), block sizes that are no multiple of the
vector width and a stereo take. Each pair must hold the same samples bit for bit, or differ by at
most LIMIT dBFS at any sample; the table it prints says which.

Usage: compare-renders.py LIMIT_DB NATIVE_RENDER -- EMULATOR... TARGET_RENDER
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from float_wav import write_float_wav  # noqa: E402


def read_samples(path):
    """The raw bytes of a WAV file's data chunk and its channel count."""
    with open(path, "rb") as f:
        riff = f.read()
    if riff[:4] != b"RIFF" or riff[8:12] != b"WAVE":
        raise ValueError(f"{path} is no WAV file")
    position, channels, data = 12, None, None
    while position + 8 <= len(riff):
        chunk, size = riff[position:position + 4], struct.unpack("<I", riff[position + 4:position + 8])[0]
        body = riff[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif chunk == b"data":
            data = body
        position += 8 + size + (size & 1)
    if channels is None or data is None:
        raise ValueError(f"{path} has no format or no data")
    return data, channels


def plucked(seconds, rate, level, seed):
    """Guitar-like notes: decaying harmonics, each note a little louder, then a silent tail for
    the gate; the last notes push the drive hard."""
    rng = random.Random(seed)
    notes = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]
    length, note_length = int(seconds * rate), int(0.25 * rate)
    samples = []
    for i in range(length):
        note = i // note_length
        t = (i % note_length) / rate
        frequency = notes[note % len(notes)]
        value = sum(math.sin(2 * math.pi * frequency * h * t) * math.exp(-t * (3.0 + h)) / h for h in range(1, 9))
        gain = level * (1.0 + note) if i < length * 0.85 else 0.0
        samples.append(gain * value + rng.uniform(-1e-4, 1e-4))
    return samples


def impulse_response(length, rate, decay, seed):
    rng = random.Random(seed)
    return [rng.uniform(-1.0, 1.0) * math.exp(-i / (decay * rate)) for i in range(length)]


def presets(native):
    """The factory presets' names, read from the listing's Name column."""
    listing = subprocess.run([native, "--list-presets"], check=True, capture_output=True, text=True).stdout.splitlines()
    header = listing[0]
    start, end = header.index("Name"), header.index("Description")
    return [line[start:end].strip() for line in listing[1:] if line.startswith("Factory")]


def peak_difference_db(a, b):
    count = len(a) // 4
    x, y = struct.unpack(f"<{count}f", a), struct.unpack(f"<{count}f", b)
    peak = max(abs(p - q) for p, q in zip(x, y))
    return -math.inf if peak == 0.0 else 20.0 * math.log10(peak)


def main():
    separator = sys.argv.index("--")
    limit_db, native = float(sys.argv[1]), sys.argv[2]
    target = sys.argv[separator + 1:]

    with tempfile.TemporaryDirectory() as folder:
        take = os.path.join(folder, "take.wav")
        write_float_wav(take, [plucked(2.0, 48000, 0.15, 1)], 48000)
        stereo = os.path.join(folder, "stereo.wav")
        write_float_wav(stereo, [plucked(1.0, 44100, 0.2, 2), plucked(1.0, 44100, 0.1, 3)], 44100)

        responses = {
            "mono 48 kHz": ([impulse_response(12000, 48000, 0.05, 4)], 48000),
            "stereo 44.1 kHz": ([impulse_response(8820, 44100, 0.03, 5), impulse_response(8820, 44100, 0.04, 6)], 44100),
            "long 96 kHz": ([impulse_response(96000, 96000, 0.2, 7)], 96000),
            "two samples": ([[1.0, -1.0]], 48000),
        }

        cases = []
        for name in presets(native):
            for mode in ("linear", "low-latency"):
                cases.append((f"{name}, {mode}", take, ["--preset", name, "--oversampling", mode]))
        for index, (name, (channels, rate)) in enumerate(responses.items()):
            path = os.path.join(folder, f"response{index}.wav")
            write_float_wav(path, channels, rate)
            cases.append((f"response {name}", take, ["--ir", path]))
            cases.append((f"response {name}, stereo take, low-latency", stereo, ["--ir", path, "--oversampling", "low-latency"]))
        for block in ("1", "67", "8192"):
            cases.append((f"blocks of {block}", take, ["--block", block]))

        if len(cases) < 30:
            print(f"only {len(cases)} cases: the preset listing was not read")
            return 1

        failures, identical, worst = 0, 0, -math.inf
        for name, source, options in cases:
            outputs = []
            for index, command in enumerate(([native], target)):
                output = os.path.join(folder, f"out{index}.wav")
                run = subprocess.run(command + options + [source, output], capture_output=True, text=True)
                if run.returncode != 0:
                    print(f"{name}: {' '.join(command)} failed: {run.stdout}{run.stderr}")
                    return 1
                outputs.append(read_samples(output))
            (native_data, native_channels), (target_data, target_channels) = outputs
            if native_channels != target_channels or len(native_data) != len(target_data):
                print(f"{name}: {native_channels} channels, {len(native_data)} bytes natively, {target_channels}, {len(target_data)} emulated")
                failures += 1
                continue
            if native_data == target_data:
                identical += 1
                print(f"{name}: bit for bit")
                continue
            difference = peak_difference_db(native_data, target_data)
            worst = max(worst, difference)
            verdict = "within" if difference <= limit_db else "BEYOND"
            print(f"{name}: peak difference {difference:.1f} dBFS, {verdict} {limit_db:.1f} dBFS")
            failures += difference > limit_db

        print(f"{identical} of {len(cases)} renders bit for bit" + (f", the others at most {worst:.1f} dBFS apart" if identical < len(cases) else ""))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
