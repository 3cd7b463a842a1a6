#!/usr/bin/python3
"""Reference circuit of a generic op-amp overdrive, the ground truth the networks learn.

Two stages, each callable on its own:

    gain_stage (x, gain)   input coupling, non-inverting op-amp gain, diode clipper
    tone_stage (x, treble) active first-order treble shelf with its own low-pass

Signals are float arrays in volts at 44.1 kHz, full scale about 1 V peak. The last
axis is time; leading axes are independent signals processed in one go.

Command line:  reference.py IN.wav OUT.wav --gain G --treble T
"""

import argparse
import sys

import numpy as np
from scipy import signal

SAMPLE_RATE = 44100
OVERSAMPLING = 8

# Input coupling: series capacitor into the op-amp's bias resistor.
C_IN = 47e-9
R_IN = 1e6

# Non-inverting stage: gain = 1 + Zf / Zg, Zf = (pot || Cf), Zg = Rg + 1 / (s Cg).
R_POT = 100e3
R_G = 1e3
C_G = 1e-6
C_F = 220e-12
TAPER_BASE = 81.0          # audio taper: 10 % of the track at mid rotation
V_RAIL = 4.5               # output swing of an op-amp on a 9 V supply, biased at half

# Clipper: series resistor, capacitor and anti-parallel silicon diodes to ground.
R_C = 2.2e3
C_C = 10e-9
I_S = 2.52e-9
N_DIODE = 1.752
V_T = 25.85e-3

# Tone stage: first-order high shelf around F_SHELF, +-12 dB, then a gentle low-pass.
F_SHELF = 1500.0
SHELF_RANGE_DB = 12.0
F_TONE_LP = 12000.0
TONE_LEVEL = 0.35          # recovery amplifier level, keeps boosted edges below full scale

NEWTON_TOLERANCE = 1e-10
NEWTON_MAX_ITERATIONS = 60
NEWTON_MAX_STEP = 0.25

# The clipper forgets its state within a few R_C * C_C (22 us); 2 ms of warm-up makes
# chunks solved in parallel agree with one long run to far below float32 resolution.
CHUNK = 4096
WARM_UP = 2 * SAMPLE_RATE * OVERSAMPLING // 1000


class ReferenceError (Exception):
    pass


def taper (gain):
    """Fraction of the gain pot's track in the feedback path for a knob position 0..1."""
    return (TAPER_BASE ** gain - 1.0) / (TAPER_BASE - 1.0)


def check_knob (name, value):
    value = float (value)
    if not np.isfinite (value) or value < 0.0 or value > 1.0:
        raise ReferenceError (f"{name} must be between 0 and 1, got {value}")
    return value


def preamp_analog (gain):
    """s-domain (b, a) of input coupling times the non-inverting gain."""
    rf = R_POT * taper (gain)
    # Coupling: s R C / (1 + s R C)
    b_c = [R_IN * C_IN, 0.0]
    a_c = [R_IN * C_IN, 1.0]
    # 1 + Zf/Zg = 1 + [rf / (1 + s rf Cf)] [s Cg / (1 + s Rg Cg)]
    #          = [(1 + s rf Cf)(1 + s Rg Cg) + s rf Cg] / [(1 + s rf Cf)(1 + s Rg Cg)]
    den = np.polymul ([rf * C_F, 1.0], [R_G * C_G, 1.0])
    num = np.polyadd (den, [rf * C_G, 0.0])
    return np.polymul (b_c, num), np.polymul (a_c, den)


def preamp_response (gain, f):
    b, a = preamp_analog (gain)
    return signal.freqs (b, a, worN=2.0 * np.pi * np.atleast_1d (f))[1]


def clipper_small_signal (f):
    """Small-signal response of the clipper, diodes as their conductance at 0 V."""
    g_d = 2.0 * I_S / (N_DIODE * V_T)
    s = 2j * np.pi * np.atleast_1d (f)
    return 1.0 / (1.0 + R_C * g_d + s * R_C * C_C)


def shelf_gain (treble):
    return 10.0 ** (SHELF_RANGE_DB * (2.0 * treble - 1.0) / 20.0)


def tone_analog (treble):
    """(1 + s A / w1) / (1 + s / w1) with w1 = w0 sqrt (A): the transition stays centred
    on F_SHELF for every setting; then a first-order low-pass and the output level."""
    a_lin = shelf_gain (treble)
    w1 = 2.0 * np.pi * F_SHELF * np.sqrt (a_lin)
    wl = 2.0 * np.pi * F_TONE_LP
    b = np.polymul ([a_lin / w1, 1.0], [TONE_LEVEL])
    a = np.polymul ([1.0 / w1, 1.0], [1.0 / wl, 1.0])
    return b, a


def tone_response (treble, f):
    b, a = tone_analog (treble)
    return signal.freqs (b, a, worN=2.0 * np.pi * np.atleast_1d (f))[1]


def _digital (b_s, a_s, fs, prewarp_hz):
    w = 2.0 * np.pi * prewarp_hz
    return signal.bilinear (b_s, a_s, fs=w / (2.0 * np.tan (w / (2.0 * fs))))


def _resampling_filter ():
    # Pass band to 20 kHz, stop band from 24.1 kHz: whatever folds lands above 20 kHz.
    fs = SAMPLE_RATE * OVERSAMPLING
    taps = signal.firwin (48 * OVERSAMPLING + 1, 22050.0, width=4100.0, window=("kaiser", 12.0), fs=fs)
    return taps


_FILTER = _resampling_filter()


def upsample (x):
    return signal.resample_poly (x, OVERSAMPLING, 1, axis=-1, window=_FILTER)


def downsample (x):
    return signal.resample_poly (x, 1, OVERSAMPLING, axis=-1, window=_FILTER)


def _diode_current (v):
    return 2.0 * I_S * np.sinh (v / (N_DIODE * V_T))


def _diode_conductance (v):
    return 2.0 * I_S / (N_DIODE * V_T) * np.cosh (v / (N_DIODE * V_T))


def solve_clipper_rows (u, fs, return_iterations=False):
    """Trapezoidal rule on C dv/dt = (u - v) / R - 2 Is sinh (v / (n Vt)), Newton
    iteration for each implicit step. Rows of u are independent signals; each starts
    from v = 0 with u[-1] = 0."""
    u = np.asarray (u, dtype=np.float64)
    rows, length = u.shape
    h = 1.0 / fs
    k = h / (2.0 * C_C)
    out = np.empty_like (u)
    v = np.zeros (rows)
    f_prev = np.zeros (rows)
    worst_iterations = 0
    for n in range (length):
        u_n = u[:, n]
        # v_new = v + k [ (u_prev - v)/R - id(v) + (u_n - v_new)/R - id(v_new) ]
        base = v + h / 2.0 * f_prev
        x = v.copy()
        for iteration in range (NEWTON_MAX_ITERATIONS):
            residual = x - base - k * ((u_n - x) / R_C - _diode_current (x))
            slope = 1.0 + k * (1.0 / R_C + _diode_conductance (x))
            step = np.clip (residual / slope, -NEWTON_MAX_STEP, NEWTON_MAX_STEP)
            x -= step
            if np.max (np.abs (step)) < NEWTON_TOLERANCE:
                break
        else:
            raise ReferenceError ("diode clipper: Newton iteration did not converge")
        worst_iterations = max (worst_iterations, iteration + 1)
        v = x
        f_prev = ((u_n - v) / R_C - _diode_current (v)) / C_C
        out[:, n] = v
    if return_iterations:
        return out, worst_iterations
    return out


def diode_clipper (u, fs=SAMPLE_RATE * OVERSAMPLING, chunk=CHUNK, warm_up=WARM_UP):
    """The clipper on signals of any length: each row is cut into chunks solved side by
    side, each chunk preceded by a warm-up stretch of the signal before it."""
    u = np.asarray (u, dtype=np.float64)
    shape = u.shape
    u2 = u.reshape (-1, shape[-1])
    length = shape[-1]
    chunks = max (1, -(-length // chunk))
    padded = np.zeros ((u2.shape[0], warm_up + chunks * chunk))
    padded[:, warm_up:warm_up + length] = u2
    idx = np.arange (chunks)[:, None] * chunk + np.arange (warm_up + chunk)[None, :]
    pieces = padded[:, idx].reshape (-1, warm_up + chunk)
    solved = solve_clipper_rows (pieces, fs)[:, warm_up:]
    result = solved.reshape (u2.shape[0], chunks * chunk)[:, :length]
    return result.reshape (shape)


def _preamp_oversampled (up, gain):
    b, a = _digital (*preamp_analog (gain), SAMPLE_RATE * OVERSAMPLING, 1000.0)
    pre = signal.lfilter (b, a, up, axis=-1)
    return V_RAIL * np.tanh (pre / V_RAIL)


def gain_stage (x, gain):
    gain = check_knob ("gain", gain)
    up = upsample (np.asarray (x, dtype=np.float64))
    return downsample (diode_clipper (_preamp_oversampled (up, gain)))


def gain_stage_rows (x, gains):
    """gain_stage for each row of a 2-D x with its own gain; the clipper solves all rows
    together, which is much faster than one call a row."""
    x = np.asarray (x, dtype=np.float64)
    up = upsample (x)
    swing = np.stack ([_preamp_oversampled (row, check_knob ("gain", g)) for row, g in zip (up, gains)])
    return downsample (diode_clipper (swing))


def tone_stage (x, treble):
    treble = check_knob ("treble", treble)
    # Oversampled like the gain stage, so the bilinear transform does not bend the
    # response anywhere in the audio band.
    fs = SAMPLE_RATE * OVERSAMPLING
    b, a = _digital (*tone_analog (treble), fs, F_SHELF)
    return downsample (signal.lfilter (b, a, upsample (np.asarray (x, dtype=np.float64)), axis=-1))


def tone_stage_rows (x, trebles):
    """tone_stage for each row of a 2-D x with its own treble."""
    return np.stack ([tone_stage (row, t) for row, t in zip (x, trebles)])


def chain (x, gain, treble):
    return tone_stage (gain_stage (x, gain), treble)


def main (argv=None):
    parser = argparse.ArgumentParser (description="Render a WAV file through the reference overdrive circuit.")
    parser.add_argument ("input")
    parser.add_argument ("output")
    parser.add_argument ("--gain", type=float, default=0.5)
    parser.add_argument ("--treble", type=float, default=0.5)
    args = parser.parse_args (argv)

    import soundfile

    try:
        gain = check_knob ("--gain", args.gain)
        treble = check_knob ("--treble", args.treble)
        try:
            data, rate = soundfile.read (args.input, dtype="float64", always_2d=True)
        except Exception as error:
            raise ReferenceError (f"cannot read '{args.input}': {error}")
        if rate != SAMPLE_RATE:
            raise ReferenceError (f"'{args.input}' is at {rate} Hz; the circuit is rendered at {SAMPLE_RATE} Hz only")
        if not np.all (np.isfinite (data)):
            raise ReferenceError (f"'{args.input}' holds non-finite samples")
        out = chain (data.T, gain, treble).T
        try:
            soundfile.write (args.output, out.astype (np.float32), SAMPLE_RATE, subtype="FLOAT")
        except Exception as error:
            raise ReferenceError (f"cannot write '{args.output}': {error}")
    except ReferenceError as error:
        print (f"reference.py: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit (main())
