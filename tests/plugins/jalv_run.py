#!/usr/bin/python3
"""Runs the built LV2 plug-in in jalv on a JACK server of its own (dummy driver, no sound card),
plays a guitar-like take into it from one JACK client and records what comes out with another,
and checks the recording against kestrun-render's output at the server's block size.

Usage: jalv_run.py LV2_FOLDER PLUGIN_URI KESTRUN_RENDER [STATE_DIR_XML]
Exits 0 when the audio passed and matches bit for bit; prints what went wrong otherwise."""

import array
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time

import jack

RATE = 48000
BLOCK = 256
SECONDS = 2.0
DEADLINE = 60.0


def guitar_take(length):
    """A few plucked strings (Karplus-Strong), the same on both channels but quieter on the right."""
    rng = random.Random(8)
    take = [0.0] * length
    notes = [82.41, 110.0, 146.83, 196.0]
    spacing = length // len(notes)
    for index, frequency in enumerate(notes):
        string = [(rng.random() - 0.5) * 0.6 for _ in range(int(RATE / frequency))]
        k = 0
        for i in range(index * spacing, length):
            current = string[k % len(string)]
            string[k % len(string)] = 0.498 * (current + string[(k + 1) % len(string)])
            take[i] += current
            k += 1
    left = array.array("f", take)
    right = array.array("f", (value * 0.8 for value in take))
    return [left, right]


def write_float_wav(path, channels):
    frames = len(channels[0])
    data = array.array("f", (channels[c][i] for i in range(frames) for c in range(len(channels))))
    body = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, len(channels), RATE, RATE * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    with open(path, "rb") as source:
        raw = source.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    position, num_channels, samples = 12, 0, None
    while position + 8 <= len(raw):
        chunk, size = raw[position:position + 4], struct.unpack("<I", raw[position + 4:position + 8])[0]
        content = raw[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            num_channels = struct.unpack("<H", content[2:4])[0]
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(content)
        position += 8 + size + (size & 1)
    if samples is None or num_channels == 0:
        raise ValueError(path + " has no float audio")
    return [samples[c::num_channels] for c in range(num_channels)]


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    lv2_folder, uri, render = sys.argv[1:4]
    server = "kestrun-test-%d" % os.getpid()
    plugin_client = "kestrun-%d" % os.getpid()
    work = tempfile.TemporaryDirectory(prefix="kestrun-jalv-")
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
               LV2_PATH=lv2_folder, HOME=work.name)
    jackd = jalv = None
    clients = []

    try:
        jackd = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-S", "-t", "2000",
                                  "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
                                 env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

        def connect(name):
            try:
                clients.append(jack.Client(name, servername=server, no_start_server=True))
                return True
            except jack.JackError:
                return False

        if not wait_until(lambda: connect("kestrun-feed"), 10):
            print("jackd did not start")
            return 1
        feeder = clients[0]
        connect("kestrun-record")
        recorder = clients[1]

        # jalv reads commands from its standard input and quits when it closes, so it stays open.
        jalv = subprocess.Popen(["jalv", "-x", "-n", plugin_client, uri], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        inputs = ["%s:audio_in_%d" % (plugin_client, i) for i in (1, 2)]
        outputs = ["%s:audio_out_%d" % (plugin_client, i) for i in (1, 2)]
        if not wait_until(lambda: all(feeder.get_ports(name) for name in inputs + outputs), 15):
            print("jalv did not show the plug-in's ports")
            return 1

        take = guitar_take(int(RATE * SECONDS))
        sends = [feeder.outports.register("out_%d" % i) for i in (1, 2)]
        takes = [recorder.inports.register("in_%d" % i) for i in (1, 2)]
        recorded = {}
        state = {"start": None, "go": False}
        done = threading.Event()

        @feeder.set_process_callback
        def feed(frames):
            if state["go"] and state["start"] is None:
                state["start"] = feeder.last_frame_time
            offset = feeder.last_frame_time - state["start"] if state["start"] is not None else None
            for port, channel in zip(sends, take):
                buffer = memoryview(port.get_buffer()).cast("f")
                for i in range(frames):
                    index = offset + i if offset is not None else -1
                    buffer[i] = channel[index] if 0 <= index < len(channel) else 0.0

        @recorder.set_process_callback
        def record(frames):
            recorded[recorder.last_frame_time] = [array.array("f", memoryview(port.get_buffer()).cast("f")) for port in takes]
            if state["start"] is not None and recorder.last_frame_time - state["start"] > len(take[0]):
                done.set()

        feeder.activate()
        recorder.activate()
        for send, target in zip(sends, inputs):
            feeder.connect(send, target)
        for source, port in zip(outputs, takes):
            recorder.connect(source, port)
        time.sleep(0.5)
        state["go"] = True

        if not done.wait(DEADLINE):
            print("the take did not come through in time")
            return 1
        feeder.deactivate()
        recorder.deactivate()

        # The recorder runs after the plug-in in the same cycle, so frame times line up.
        output = [array.array("f"), array.array("f")]
        for frame_time in sorted(recorded):
            if frame_time >= state["start"]:
                for c in range(2):
                    output[c].extend(recorded[frame_time][c])
        output = [channel[:len(take[0])] for channel in output]

        input_path = os.path.join(work.name, "take.wav")
        reference_path = os.path.join(work.name, "reference.wav")
        write_float_wav(input_path, take)
        subprocess.run([render, "--block", str(BLOCK), input_path, reference_path], check=True, timeout=DEADLINE,
                       stdout=subprocess.DEVNULL)
        reference = read_float_wav(reference_path)

        peak = max(abs(value) for value in output[0])
        print("recorded %d frames through jalv, peak %.1f dBFS" % (len(output[0]), 20 * math.log10(max(peak, 1e-9))))
        if peak < 0.01:
            print("no audio came out of the plug-in")
            return 1

        mismatches = sum(1 for c in range(2) for a, b in zip(output[c], reference[c])
                         if struct.pack("f", a) != struct.pack("f", b))
        if len(output[0]) != len(reference[0]) or mismatches:
            print("the recording differs from kestrun-render's output in %d samples" % mismatches)
            return 1

        print("jalv's output equals kestrun-render's bit for bit")
        return 0
    finally:
        for client in clients:
            client.close()
        if jalv is not None and jalv.poll() is None:
            jalv.stdin.close()
        stop(jalv)
        stop(jackd)
        work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
