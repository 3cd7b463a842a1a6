#!/usr/bin/python3
"""Synthetic guitar material for training and testing, reproducible from a seed.

Each segment is one second at 44.1 kHz, built by one of a few generators: single
plucked notes, strummed chords, palm-muted chugs, sine sweeps and noise bursts. Every
segment is scaled to a peak drawn uniformly from -40 to 0 dBFS (1 V = 0 dBFS).

The "wide" set adds bright strings with a pick click, dense chords and strums whose
force changes from very soft to hard within a segment. The "modal" set is built by
another method altogether (additive synthesis of a stiff string's partials through a
body of resonant modes), so that it tests the networks on material unlike their training.
"""

import numpy as np
from scipy import signal

SAMPLE_RATE = 44100
SEGMENT = SAMPLE_RATE

LOWEST_NOTE = 40           # E2, open low string
HIGHEST_NOTE = 88          # E6, 24th fret on the top string
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]

CHORD_SHAPES = [
    [0, 7, 12, 16, 19, 24],   # major, root on the low string
    [0, 7, 12, 15, 19, 24],   # minor
    [0, 7, 12],               # power chord
    [0, 7, 10, 16, 19],       # dominant seventh
    [0, 4, 7, 12],            # open-position triad
]

SEEDS = {"train": 1001, "validation": 2002, "test": 3003, "wide": 5005, "modal": 6006}
COUNTS = {"train": 960, "validation": 48, "test": 48, "wide": 480, "modal": 48}


def midi_to_hz (note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def pluck (rng, frequency, length, decay_seconds, brightness, muted=False):
    """Karplus-Strong string: a filtered noise burst circulating in a delay line with a
    two-tap loop filter, which also gives the fractional part of the period."""
    period = SAMPLE_RATE / frequency
    delay = int (np.floor (period))
    # Taps at delay and delay + 1 with weights w and 1 - w delay by delay + 1 - w.
    weight = float (np.clip (1.0 - (period - delay), 0.05, 0.95))
    loss = 10.0 ** (-3.0 * period / (SAMPLE_RATE * decay_seconds))

    burst = rng.uniform (-1.0, 1.0, delay + 1)
    burst -= burst.mean()
    # Pick brightness: a one-pole low-pass on the excitation.
    pole = 1.0 - brightness
    burst = signal.lfilter ([1.0 - pole], [1.0, -pole], burst)
    # Pick position: a comb notch on the excitation.
    position = max (1, int (rng.uniform (0.08, 0.3) * delay))
    burst[position:] -= burst[:-position]

    excitation = np.zeros (length)
    excitation[:len (burst)] = burst[:length]
    a = np.zeros (delay + 2)
    a[0] = 1.0
    a[delay] = -loss * weight
    a[delay + 1] = -loss * (1.0 - weight)
    out = signal.lfilter ([1.0], a, excitation)
    if muted:
        out = signal.lfilter (*signal.butter (1, 900.0, fs=SAMPLE_RATE), out)
    return out


def pickup (rng, x, bright=False):
    """Magnetic pickup into a cable: a resonant second-order low-pass (higher and
    flatter for a bright single-coil into a short cable)."""
    f = rng.uniform (6000.0, 10000.0) if bright else rng.uniform (2500.0, 6000.0)
    q = rng.uniform (0.8, 3.0)
    w = 2.0 * np.pi * f
    b, a = signal.bilinear ([w * w], [1.0, w / q, w * w], fs=SAMPLE_RATE)
    return signal.lfilter (b, a, x)


def _place (target, sound, start, stop=None):
    stop = len (target) if stop is None else min (stop, len (target))
    if start >= stop:
        return
    piece = sound[:stop - start].copy()
    # Let a stopped note die within a few milliseconds rather than click.
    fade = min (len (piece), int (0.004 * SAMPLE_RATE))
    if stop < len (target) and fade > 0:
        piece[-fade:] *= np.linspace (1.0, 0.0, fade)
    target[start:start + len (piece)] += piece


def note_starts (rng, length, most):
    """One to `most` onsets in the first three quarters, the first within the first eighth."""
    starts = np.sort (rng.integers (0, length * 3 // 4, rng.integers (1, most + 1)))
    starts[0] = rng.integers (0, length // 8)
    return starts


def single_notes (rng, length):
    out = np.zeros (length)
    starts = note_starts (rng, length, 3)
    for i, start in enumerate (starts):
        stop = starts[i + 1] if i + 1 < len (starts) else None
        note = rng.integers (LOWEST_NOTE, HIGHEST_NOTE + 1)
        sound = pluck (rng, midi_to_hz (note), length - start, rng.uniform (0.8, 4.0), rng.uniform (0.3, 0.95))
        _place (out, sound * rng.uniform (0.5, 1.0), start, stop)
    return out


def chords (rng, length):
    out = np.zeros (length)
    strums = rng.integers (1, 4)
    starts = np.sort (rng.integers (0, length * 3 // 4, strums))
    for i, start in enumerate (starts):
        stop = starts[i + 1] if i + 1 < len (starts) else None
        shape = CHORD_SHAPES[rng.integers (len (CHORD_SHAPES))]
        string = rng.integers (0, 3)
        root = OPEN_STRINGS[string] + rng.integers (0, 10)
        notes = [root + step for step in shape][:6 - string]
        spacing = rng.uniform (0.004, 0.03) * SAMPLE_RATE
        if rng.random() < 0.4:
            notes = notes[::-1]
        for k, note in enumerate (notes):
            offset = start + int (k * spacing)
            if offset >= length:
                break
            sound = pluck (rng, midi_to_hz (note), length - offset, rng.uniform (0.8, 3.0), rng.uniform (0.3, 0.9))
            _place (out, sound * rng.uniform (0.6, 1.0), offset, stop)
    return out


def palm_muted (rng, length):
    out = np.zeros (length)
    step = int (rng.uniform (0.08, 0.25) * SAMPLE_RATE)
    note = rng.integers (LOWEST_NOTE, LOWEST_NOTE + 12)
    power = rng.random() < 0.5
    for start in range (rng.integers (0, step), length, step):
        for interval in ([0, 7] if power else [0]):
            sound = pluck (rng, midi_to_hz (note + interval), length - start, rng.uniform (0.08, 0.25),
                           rng.uniform (0.2, 0.6), muted=True)
            _place (out, sound * rng.uniform (0.6, 1.0), start, start + step)
    return out


def sweep (rng, length):
    t = np.arange (length) / SAMPLE_RATE
    f0, f1 = rng.uniform (30.0, 100.0), rng.uniform (3000.0, 16000.0)
    if rng.random() < 0.5:
        f0, f1 = f1, f0
    out = signal.chirp (t, f0, t[-1], f1, method="logarithmic", phi=rng.uniform (0, 360))
    # Sweeps come in at a level that changes too, so the clipper is swept through.
    return out * np.linspace (rng.uniform (0.1, 1.0), rng.uniform (0.1, 1.0), length)


def noise_bursts (rng, length):
    out = np.zeros (length)
    for _ in range (rng.integers (1, 4)):
        start = rng.integers (0, length // 2)
        burst_length = rng.integers (length // 20, length // 2)
        burst = rng.standard_normal (burst_length)
        low, high = sorted (rng.uniform (60.0, 15000.0, 2))
        burst = signal.sosfilt (signal.butter (2, [low, max (high, low * 1.5)], "bandpass", fs=SAMPLE_RATE, output="sos"), burst)
        envelope = np.exp (-np.arange (burst_length) / (burst_length * rng.uniform (0.1, 1.0)))
        _place (out, burst * envelope, start)
    return out


def pick_click (rng, length):
    """The plectrum leaving the string: a few milliseconds of bright noise."""
    n = int (rng.uniform (0.001, 0.004) * SAMPLE_RATE)
    click = rng.standard_normal (n) * np.exp (-np.arange (n) / (0.25 * n))
    click = signal.lfilter ([1.0, -0.95], [1.0], click)
    out = np.zeros (length)
    out[:n] = click[:length]
    return out


def bright_notes (rng, length):
    """Single notes and double stops picked hard near the bridge, with the click."""
    out = np.zeros (length)
    starts = note_starts (rng, length, 4)
    for i, start in enumerate (starts):
        stop = starts[i + 1] if i + 1 < len (starts) else None
        note = rng.integers (LOWEST_NOTE + 5, HIGHEST_NOTE + 1)
        for interval in ([0] if rng.random() < 0.6 else [0, rng.choice ([3, 4, 5, 7])]):
            sound = pluck (rng, midi_to_hz (note + interval), length - start, rng.uniform (0.6, 3.0), rng.uniform (0.9, 0.99))
            sound = sound + pick_click (rng, length - start) * rng.uniform (0.2, 1.0) * np.max (np.abs (sound))
            _place (out, sound * rng.uniform (0.5, 1.0), start, stop)
    return out


def dense_chords (rng, length):
    """Six-string voicings with added tones and doubled strings: many close partials."""
    out = np.zeros (length)
    starts = np.sort (rng.integers (0, length * 3 // 4, rng.integers (1, 4)))
    for i, start in enumerate (starts):
        stop = starts[i + 1] if i + 1 < len (starts) else None
        root = OPEN_STRINGS[0] + rng.integers (0, 12)
        notes = sorted (set ([root + s for s in rng.choice ([0, 2, 4, 5, 7, 9, 10, 11, 12, 14, 16, 19, 24], 7)] + [root]))
        spacing = rng.uniform (0.002, 0.015) * SAMPLE_RATE
        for k, note in enumerate (notes):
            offset = start + int (k * spacing)
            if offset >= length:
                break
            # A twelve-string's pairs beat against each other a few cents apart.
            for detune in ([0.0] if rng.random() < 0.5 else [0.0, rng.uniform (-0.08, 0.08)]):
                sound = pluck (rng, midi_to_hz (note + detune), length - offset, rng.uniform (0.8, 3.0), rng.uniform (0.5, 0.97))
                _place (out, sound * rng.uniform (0.5, 1.0), offset, stop)
    return out


def dynamic_strums (rng, length):
    """Strums in time whose force rises or falls between barely touched and hard."""
    out = np.zeros (length)
    step = int (rng.uniform (0.12, 0.35) * SAMPLE_RATE)
    shape = CHORD_SHAPES[rng.integers (len (CHORD_SHAPES))]
    root = OPEN_STRINGS[rng.integers (0, 3)] + rng.integers (0, 8)
    starts = list (range (rng.integers (0, step), length, step))
    force = np.geomspace (rng.uniform (0.01, 1.0), rng.uniform (0.01, 1.0), len (starts))
    for start, f in zip (starts, force):
        notes = [root + s for s in shape]
        if rng.random() < 0.5:
            notes = notes[::-1]
        spacing = rng.uniform (0.003, 0.02) * SAMPLE_RATE
        # Harder strokes are faster and brighter.
        for k, note in enumerate (notes):
            offset = start + int (k * spacing * (1.2 - 0.5 * f))
            if offset >= length:
                break
            sound = pluck (rng, midi_to_hz (note), length - offset, rng.uniform (0.3, 2.0), 0.4 + 0.55 * f)
            _place (out, sound * f * rng.uniform (0.7, 1.0), offset, start + step)
    return out


def stiff_string (rng, frequency, length, decay_seconds, brightness):
    """A note as a sum of a stiff string's partials: f_k = k f0 sqrt (1 + B k^2), each
    with its own decay (the highs die first), weighted by the pick position."""
    t = np.arange (length) / SAMPLE_RATE
    inharmonicity = rng.uniform (1e-5, 4e-4)
    position = rng.uniform (0.08, 0.3)
    out = np.zeros (length)
    k = 1
    while True:
        f = k * frequency * np.sqrt (1.0 + inharmonicity * k * k)
        if f > 18000.0 or k > 80:
            break
        amplitude = abs (np.sin (np.pi * k * position)) / k ** (1.4 - 1.2 * brightness)
        decay = decay_seconds / (1.0 + 0.0006 * f * (1.0 - 0.5 * brightness))
        out += amplitude * np.sin (2.0 * np.pi * f * t + rng.uniform (0, 2 * np.pi)) * np.exp (-t * 6.9 / decay)
        k += 1
    # A couple of milliseconds' onset, as the string leaves the pick.
    onset = int (rng.uniform (0.0005, 0.003) * SAMPLE_RATE)
    out[:onset] *= np.linspace (0.0, 1.0, onset)
    return out


def body (rng, x):
    """A guitar body as a handful of resonant modes added to the direct sound."""
    out = x.copy()
    for f in rng.uniform (90.0, 3000.0, 5):
        sos = signal.butter (1, [f / 1.06, f * 1.06], "bandpass", fs=SAMPLE_RATE, output="sos")
        out += rng.uniform (0.2, 1.0) * signal.sosfilt (sos, x)
    return out


def modal_phrase (rng, length):
    """Notes, chords and mutes played on the additive string."""
    out = np.zeros (length)
    mode = rng.integers (3)
    starts = note_starts (rng, length, 4)
    for i, start in enumerate (starts):
        stop = starts[i + 1] if i + 1 < len (starts) else None
        root = rng.integers (LOWEST_NOTE, HIGHEST_NOTE - 12)
        notes = [root] if mode == 0 else [root + s for s in CHORD_SHAPES[rng.integers (len (CHORD_SHAPES))]]
        decay = rng.uniform (0.1, 0.3) if mode == 2 else rng.uniform (0.8, 4.0)
        brightness = rng.uniform (0.0, 1.0)
        for k, note in enumerate (notes):
            offset = start + int (k * rng.uniform (0.003, 0.025) * SAMPLE_RATE)
            if offset >= length:
                break
            _place (out, stiff_string (rng, midi_to_hz (note), length - offset, decay, brightness) * rng.uniform (0.5, 1.0),
                    offset, stop)
    return body (rng, out)


GENERATORS = [
    (single_notes, 0.32),
    (chords, 0.28),
    (palm_muted, 0.2),
    (sweep, 0.1),
    (noise_bursts, 0.1),
]

# Generators that go through the pickup model, and the mixes of each set.
PLUCKED = {single_notes, chords, palm_muted, bright_notes, dense_chords, dynamic_strums}
WIDE_GENERATORS = [
    (bright_notes, 0.3),
    (dense_chords, 0.25),
    (dynamic_strums, 0.25),
    (palm_muted, 0.2),
]
MIXES = {"wide": WIDE_GENERATORS, "modal": [(modal_phrase, 1.0)]}


def segment (rng, length=SEGMENT, mix=GENERATORS):
    generators, weights = zip (*mix)
    kind = rng.choice (len (generators), p=np.array (weights) / sum (weights))
    generator = generators[kind]
    x = generator (rng, length)
    if generator in PLUCKED:
        x = pickup (rng, x, bright=generator in (bright_notes, dense_chords) and rng.random() < 0.7)
    peak = np.max (np.abs (x))
    level = 10.0 ** (rng.uniform (-40.0, 0.0) / 20.0)
    return x * (level / peak) if peak > 0 else x


def make_set (name, count=None):
    """Segments (count x SEGMENT, float32) and per-segment Gain and Treble values."""
    rng = np.random.default_rng (SEEDS[name])
    count = COUNTS[name] if count is None else count
    mix = MIXES.get (name, GENERATORS)
    x = np.stack ([segment (rng, mix=mix) for _ in range (count)]).astype (np.float32)
    gains = rng.uniform (0.0, 1.0, count)
    trebles = rng.uniform (0.0, 1.0, count)
    return x, gains, trebles
