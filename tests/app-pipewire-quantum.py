#!/usr/bin/python3
"""Plays a tone into the running Kestrun app on PipeWire's JACK layer and records its left
output while the graph's quantum changes 256 -> 64 -> 1024 -> 32 -> 256, then checks that
every recorded sample is finite and that the output never falls silent.

Run under pw-jack, with the app's JACK ports up. Exits 0 when the output passed the check."""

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
# The amplified tone never stays this close to zero for a whole cycle. Single silent cycles
# happen on a loaded machine without real-time scheduling, and at a quantum change; a device
# restart or a stalled callback path silences the output for far longer than two of the
# largest cycles.
SILENCE = 1.0e-6
SILENT_RUN = 2 * max(QUANTA)


def set_quantum(quantum):
    subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum)],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    client = jack.Client("kestrun-check", no_start_server=True)
    rate = client.samplerate
    send = client.outports.register("tone")
    take = client.inports.register("take")
    recorded = []
    phase = [0]
    lock = threading.Lock()

    @client.set_process_callback
    def process(frames):
        tone = memoryview(send.get_buffer()).cast("f")
        start = phase[0]
        for i in range(frames):
            tone[i] = 0.3 * math.sin(2.0 * math.pi * 220.0 * (start + i) / rate)
        phase[0] = start + frames
        with lock:
            recorded.append(array.array("f", memoryview(take.get_buffer()).cast("f")))

    set_quantum(QUANTA[0])
    client.activate()
    client.connect(send, "Kestrun:in_1")
    client.connect(send, "Kestrun:in_2")
    client.connect("Kestrun:out_1", take)

    time.sleep(SETTLE_SECONDS)
    with lock:
        recorded.clear()
    for quantum in QUANTA:
        set_quantum(quantum)
        time.sleep(SECONDS_PER_QUANTUM)

    client.deactivate()
    client.close()
    set_quantum(0)

    silent_cycles = sum(1 for block in recorded if all(abs(s) < SILENCE for s in block))
    samples = array.array("f")
    for block in recorded:
        samples.extend(block)

    non_finite = sum(1 for s in samples if not math.isfinite(s))
    longest, run = 0, 0
    for s in samples:
        run = run + 1 if abs(s) < SILENCE else 0
        longest = max(longest, run)
    peak = max((abs(s) for s in samples if math.isfinite(s)), default=0.0)

    print(f"recorded {len(samples)} samples at {rate} Hz through quanta {QUANTA}: "
          f"peak {peak:.3f}, {non_finite} non-finite, {silent_cycles} silent cycles of {len(recorded)}, "
          f"longest silent run {longest} samples")
    expected = SECONDS_PER_QUANTUM * len(QUANTA) * rate
    if len(samples) < 0.8 * expected:
        print(f"too little was recorded: expected about {expected:.0f} samples")
        return 1
    if non_finite > 0:
        print("the output holds non-finite samples")
        return 1
    if longest >= SILENT_RUN:
        print(f"the output fell silent for {longest} samples")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
