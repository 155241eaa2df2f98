"""A guitar-like take played through a program's JACK ports and recorded as it comes out, sample
for sample, for the test scripts that compare a host's or the app's output with kestrun-render's."""

import array
import random
import subprocess
import threading
import time

import jack


def guitar_take(length, rate):
    """A few plucked strings (Karplus-Strong), the same on both channels but quieter on the right."""
    rng = random.Random(8)
    take = [0.0] * length
    notes = [82.41, 110.0, 146.83, 196.0]
    spacing = length // len(notes)
    for index, frequency in enumerate(notes):
        string = [(rng.random() - 0.5) * 0.6 for _ in range(int(rate / frequency))]
        k = 0
        for i in range(index * spacing, length):
            current = string[k % len(string)]
            string[k % len(string)] = 0.498 * (current + string[(k + 1) % len(string)])
            take[i] += current
            k += 1
    left = array.array("f", take)
    right = array.array("f", (value * 0.8 for value in take))
    return [left, right]


def stop(process):
    """Ends a process we started, if it is still running: politely, then for good."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


def connect(client, source, destination, process):
    """Connects two ports; returns an error text, or None. A server without real-time scheduling
    can refuse a connection while it settles a new client, so it is tried again for a few
    seconds, unless the process that owns the other ports has gone."""
    end = time.monotonic() + 5
    while True:
        try:
            client.connect(source, destination)
            return None
        except jack.JackErrorCode as error:
            if process.poll() is not None:
                return "%s exited with status %d" % (process.args[0], process.returncode)
            if time.monotonic() > end:
                return "cannot connect the ports: %s" % error
            time.sleep(0.1)


# What play_through answers when the server skipped cycles while the take played: a server
# without real-time scheduling on a busy machine may, and the take is then no longer continuous.
# The machine's fault, not the program's: a caller plays the take again from the start.
SKIPPED = "the server skipped cycles while the take played"


def play_through(server, inputs, outputs, take, process, deadline):
    """Plays the take into the input ports from one client and records the output ports with
    another, from the cycle the take starts in. Returns (channels, None) or (None, error text)."""
    clients = []
    try:
        feeder = jack.Client("kestrun-feed", servername=server, no_start_server=True)
        clients.append(feeder)
        recorder = jack.Client("kestrun-record", servername=server, no_start_server=True)
        clients.append(recorder)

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
        for client, source, destination in [(feeder, send, target) for send, target in zip(sends, inputs)] + \
                                           [(recorder, source, port) for source, port in zip(outputs, takes)]:
            error = connect(client, source, destination, process)
            if error is not None:
                return None, error
        time.sleep(0.5)
        state["go"] = True

        if not done.wait(deadline):
            return None, "the take did not come through in time"
        feeder.deactivate()
        recorder.deactivate()

        # The recorder runs after the program in the same cycle, so frame times line up.
        output = [array.array("f"), array.array("f")]
        expected = state["start"]
        for frame_time in sorted(recorded):
            if frame_time >= state["start"]:
                if frame_time != expected:
                    return None, SKIPPED
                expected = frame_time + len(recorded[frame_time][0])
                for c in range(2):
                    output[c].extend(recorded[frame_time][c])
        return [channel[:len(take[0])] for channel in output], None
    finally:
        for client in clients:
            client.close()
