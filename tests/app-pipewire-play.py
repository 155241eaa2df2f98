#!/usr/bin/python3
"""Plays a tone into the running Kestrun app through PipeWire and records what it plays, while
the graph's quantum steps through the given values (by default 256 -> 64 -> 1024 -> 32 -> 256),
then checks that every recorded sample is finite and that the output never falls silent. The
tone and the recording are two clients, so the graph runs tone -> Kestrun -> recorder without a
loop: a loop through the app makes PipeWire reorder the graph at a quantum change and drop a
cycle.

Run under pw-jack. By default it feeds and records the app's own JACK ports; --into and --from
name others (the null source's inputs and the null sink's monitor, for the app on ALSA).
Exits 0 when the output passed the check."""

import argparse
import array
import math
import subprocess
import sys
import threading
import time

import jack

QUANTA = [256, 64, 1024, 32, 256]
SECONDS_PER_QUANTUM = 1.5
SETTLE_SECONDS = 0.5
# The amplified tone never stays this close to zero for a whole cycle. On a loaded machine
# without real-time scheduling a client now and then misses a cycle's deadline, and PipeWire
# plays silence for it; a device restart or a stalled callback path silences cycles one after
# another, far more than --longest-gap. ALSA recovers from a missed period by starting its
# ring buffer again, which can silence ten cycles in a row.
SILENCE = 1.0e-6


def set_quantum(quantum):
    subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum)],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    options = argparse.ArgumentParser(description="Plays a tone through the Kestrun app and checks its output.")
    options.add_argument("--into", nargs="+", default=["Kestrun:in_1", "Kestrun:in_2"])
    options.add_argument("--from", dest="take_from", default="Kestrun:out_1")
    options.add_argument("--quanta", nargs="+", type=int, default=QUANTA)
    options.add_argument("--longest-gap", type=int, default=1, help="silent cycles allowed in a row")
    options.add_argument("--most-silent", type=float, default=1.0, help="percentage of silent cycles allowed")
    options.add_argument("--record", help="also write what was recorded there, as raw 32-bit floats")
    args = options.parse_args()

    source = jack.Client("kestrun-tone", no_start_server=True)
    client = jack.Client("kestrun-check", no_start_server=True)
    rate = client.samplerate
    send = source.outports.register("tone")
    take = client.inports.register("take")
    recorded = []
    phase = [0]
    lock = threading.Lock()

    @source.set_process_callback
    def play(frames):
        tone = memoryview(send.get_buffer()).cast("f")
        start = phase[0]
        for i in range(frames):
            tone[i] = 0.3 * math.sin(2.0 * math.pi * 220.0 * (start + i) / rate)
        phase[0] = start + frames

    @client.set_process_callback
    def process(frames):
        with lock:
            recorded.append(array.array("f", memoryview(take.get_buffer()).cast("f")))

    set_quantum(args.quanta[0])
    source.activate()
    client.activate()
    for port in args.into:
        client.connect(send, port)
    client.connect(args.take_from, take)

    time.sleep(SETTLE_SECONDS)
    with lock:
        recorded.clear()
    for quantum in args.quanta:
        set_quantum(quantum)
        time.sleep(SECONDS_PER_QUANTUM)

    client.deactivate()
    source.deactivate()
    client.close()
    source.close()
    set_quantum(0)

    silent = [all(abs(s) < SILENCE for s in block) for block in recorded]
    silent_cycles = sum(silent)
    gap, longest_gap = 0, 0
    for each in silent:
        gap = gap + 1 if each else 0
        longest_gap = max(longest_gap, gap)
    samples = array.array("f")
    for block in recorded:
        samples.extend(block)

    if args.record:
        with open(args.record, "wb") as out:
            samples.tofile(out)

    non_finite = sum(1 for s in samples if not math.isfinite(s))
    longest, run = 0, 0
    for s in samples:
        run = run + 1 if abs(s) < SILENCE else 0
        longest = max(longest, run)
    peak = max((abs(s) for s in samples if math.isfinite(s)), default=0.0)

    print(f"recorded {len(samples)} samples at {rate} Hz through quanta {args.quanta}: "
          f"peak {peak:.3f}, {non_finite} non-finite, {silent_cycles} silent cycles of {len(recorded)}, "
          f"longest silent run {longest} samples, {longest_gap} cycles")
    expected = SECONDS_PER_QUANTUM * len(args.quanta) * rate
    if len(samples) < 0.8 * expected:
        print(f"too little was recorded: expected about {expected:.0f} samples")
        return 1
    if non_finite > 0:
        print("the output holds non-finite samples")
        return 1
    if longest_gap > args.longest_gap or silent_cycles > args.most_silent / 100.0 * len(recorded):
        print(f"the output fell silent for {longest_gap} cycles in a row, {silent_cycles} cycles in all")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
