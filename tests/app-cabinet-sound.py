#!/usr/bin/python3
"""Files and figures for the app's remembered impulse response, in app-pipewire.sh.

  write DIR                    writes DIR/cabinet.wav (a resonant cabinet response) and
                               DIR/tone.wav (4 s of the tone app-pipewire-play.py plays)
  compare APP_RAW IR_WAV BUILT_IN_WAV
                               compares the levels of the tone's first six harmonics in the
                               app's recording (raw 32-bit floats) with kestrun-render's output
                               with that response (IR_WAV) and with the built-in cabinet

The recording and the render cannot line up sample for sample (the app's start, dropped cycles),
so the sound is compared by its steady spectrum: within 1.5 dB of the render with the response at
every harmonic less than 30 dB below the strongest, while the built-in cabinet's render lies 3 dB or more away at one."""

import array
import math
import struct
import sys
import wave

from float_wav import read_float_wav, write_float_wav

RATE = 48000
TONE_HZ = 220.0
HARMONICS = 6


def write_pcm16(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(round(32767 * s))) for s in samples))


def write(folder):
    # A cabinet with a resonance near the third harmonic, unlike the built-in voicing.
    write_pcm16(f"{folder}/cabinet.wav",
                [math.exp(-n / 150.0) * math.cos(2.0 * math.pi * 660.0 * n / RATE) for n in range(2400)])
    # The tone exactly as the app is played.
    write_float_wav(f"{folder}/tone.wav",
                    [[0.3 * math.sin(2.0 * math.pi * TONE_HZ * n / RATE) for n in range(4 * RATE)]], RATE)


def harmonic_levels(samples):
    """dB levels of the tone's harmonics over the last second, Hann-windowed, once the gate and
    the sag have settled."""
    if len(samples) < 2 * RATE:
        raise ValueError("less than two seconds of sound")
    part = samples[-RATE:]
    window = [0.5 - 0.5 * math.cos(2.0 * math.pi * n / (RATE - 1)) for n in range(RATE)]
    levels = []
    for k in range(1, HARMONICS + 1):
        w = 2.0 * math.pi * k * TONE_HZ / RATE
        re = sum(part[n] * window[n] * math.cos(w * n) for n in range(RATE))
        im = sum(part[n] * window[n] * math.sin(w * n) for n in range(RATE))
        levels.append(20.0 * math.log10(max(1e-12, math.hypot(re, im) * 4.0 / RATE)))
    return levels


def compare(app_raw, with_ir_wav, built_in_wav):
    app = harmonic_levels(array.array("f", open(app_raw, "rb").read()))
    with_ir = harmonic_levels(read_float_wav(with_ir_wav)[0])
    built_in = harmonic_levels(read_float_wav(built_in_wav)[0])
    shown = lambda levels: " ".join(f"{level:6.1f}" for level in levels)
    print(f"harmonics 1-{HARMONICS} in dB: app {shown(app)}")
    print(f"                      kestrun-render --ir {shown(with_ir)}")
    print(f"                      built-in cabinet    {shown(built_in)}")
    audible = [k for k in range(HARMONICS) if with_ir[k] > max(with_ir) - 30.0]
    apart = max(abs(app[k] - with_ir[k]) for k in audible)
    unlike = max(abs(built_in[k] - with_ir[k]) for k in audible)
    if unlike < 3.0:
        print("the response sounds too much like the built-in cabinet to tell them apart")
        return 1
    if apart > 1.5:
        print(f"the app's sound lies {apart:.1f} dB from kestrun-render --ir")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) == 5 and sys.argv[1] == "compare":
        sys.exit(compare(*sys.argv[2:]))
    sys.exit(__doc__)
