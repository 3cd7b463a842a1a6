#!/usr/bin/python3
"""The demo's guitar clip and the level report of its renders.

  demo_clip.py make OUT.wav       six seconds at 44.1 kHz, mono, 32-bit float: a phrase of
                                  plucked notes, then a strummed E major chord left to ring
  demo_clip.py levels FILE...     peak and RMS of each file in dBFS (1.0 = 0 dBFS)

The strings come from the training material's Karplus-Strong pluck and pickup model, with a
fixed seed, so the same clip is written byte for byte on every run.
"""

import os
import struct
import sys

import numpy as np
import soundfile

sys.path.insert (0, os.path.join (os.path.dirname (os.path.abspath (__file__)), "..", "training"))
import material  # noqa: E402

SEED = 6006
LENGTH_SECONDS = 6.0
PEAK = 0.5  # -6 dBFS, a hot single-coil into the input

# (start in seconds, MIDI note, ring time in seconds, brightness)
PHRASE = [
    (0.00, 52, 0.8, 0.7), (0.30, 55, 0.8, 0.7), (0.60, 57, 0.8, 0.7), (0.90, 59, 1.2, 0.8),
    (1.35, 62, 0.8, 0.8), (1.65, 64, 1.6, 0.85), (2.20, 59, 0.9, 0.7), (2.55, 57, 1.4, 0.7),
]
CHORD_START = 3.2
CHORD = [40, 47, 52, 56, 59, 64]  # open E major, low string first
STRUM_SPACING = 0.012


def make_clip():
    rate = material.SAMPLE_RATE
    rng = np.random.default_rng (SEED)
    length = int (LENGTH_SECONDS * rate)
    out = np.zeros (length)

    def add (start_seconds, note, decay, brightness, stop_seconds=None):
        start = int (start_seconds * rate)
        sound = material.pluck (rng, material.midi_to_hz (note), length - start, decay, brightness)
        stop = length if stop_seconds is None else int (stop_seconds * rate)
        piece = sound[:stop - start]
        fade = min (len (piece), int (0.004 * rate))
        if stop < length:
            piece[-fade:] *= np.linspace (1.0, 0.0, fade)
        out[start:start + len (piece)] += piece

    for i, (start, note, decay, brightness) in enumerate (PHRASE):
        # Each note is stopped by the next, as a player's fretting hand would.
        stop = PHRASE[i + 1][0] if i + 1 < len (PHRASE) else CHORD_START
        add (start, note, decay, brightness, stop)

    for k, note in enumerate (CHORD):
        add (CHORD_START + k * STRUM_SPACING, note, 5.0, 0.75)

    out = material.pickup (rng, out)
    # The last half second fades out so the clip ends without a click.
    tail = int (0.5 * rate)
    out[-tail:] *= np.linspace (1.0, 0.0, tail)
    out *= PEAK / np.max (np.abs (out))
    return out.astype (np.float32), rate


def write_float_wav (path, samples, rate):
    """Mono 32-bit float WAV with nothing but the fmt and data chunks: libsndfile would add a
    PEAK chunk with a time stamp, and the clip must come out the same on every run."""
    data = np.asarray (samples, dtype="<f4").tobytes()
    header = b"RIFF" + struct.pack ("<I", 36 + len (data)) + b"WAVE"
    fmt = b"fmt " + struct.pack ("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32)
    with open (path, "wb") as out:
        out.write (header + fmt + b"data" + struct.pack ("<I", len (data)) + data)


def dbfs (value):
    return 20.0 * np.log10 (value) if value > 0.0 else float ("-inf")


def levels (path):
    data, _ = soundfile.read (path, dtype="float64", always_2d=True)
    peak = float (np.max (np.abs (data))) if data.size else 0.0
    rms = float (np.sqrt (np.mean (data ** 2))) if data.size else 0.0
    return dbfs (peak), dbfs (rms)


def main (argv):
    if len (argv) >= 2 and argv[1] in ("-h", "--help"):
        print (__doc__.strip())
        return 0
    if len (argv) == 3 and argv[1] == "make":
        clip, rate = make_clip()
        os.makedirs (os.path.dirname (os.path.abspath (argv[2])), exist_ok=True)
        write_float_wav (argv[2], clip, rate)
        return 0
    if len (argv) >= 3 and argv[1] == "levels":
        for path in argv[2:]:
            try:
                peak, rms = levels (path)
            except (OSError, RuntimeError, soundfile.LibsndfileError) as error:
                print (f"demo_clip.py: cannot read '{path}': {error}", file=sys.stderr)
                return 2
            print (f"{path}  peak {peak:6.1f} dBFS  RMS {rms:6.1f} dBFS")
        return 0
    print ("usage: demo_clip.py make OUT.wav | demo_clip.py levels FILE...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit (main (sys.argv))
