"""32-bit float WAV files, as kestrun-render writes and reads them, for the test scripts."""

import array
import struct


def write_float_wav(path, channels, rate):
    """Writes the channels (sequences of samples, all of one length) interleaved."""
    frames = len(channels[0])
    data = array.array("f", (channels[c][i] for i in range(frames) for c in range(len(channels))))
    body = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    """The file's channels, each an array of its samples."""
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
