#!/usr/bin/python3
"""Writes the small fixtures of tests/trained/fixtures from the committed weight arrays:
a stretch of held-out test material, PyTorch's outputs of both networks from the zero
state, the chain's output from the state the plug-in settles it into (`.settled`), and
the reference circuit's output at a few knob settings, as raw little-endian float32.

    make_fixtures.py        (after export.py and evaluate.py)

manifest.txt lists one setting a line: name, Gain, Treble, and the ESR the C++ chain must
stay under from the settled state (the evaluated figure for that setting or the figure
PyTorch reaches on this very stretch, whichever is larger, plus a margin).
"""

import json
import os
import sys

import numpy as np

import data
import evaluate
import metrics
import reference
from network import MODELS, WORK

HERE = os.path.dirname (os.path.abspath (__file__))
FIXTURES = os.path.normpath (os.path.join (HERE, "..", "..", "tests", "trained", "fixtures"))
SETTINGS = [(0.0, 0.5), (0.5, 0.25), (0.75, 0.75), (1.0, 1.0)]
PIECE = 4410            # 0.1 s from each of a few test segments, one after the other
PIECES = 4
MARGIN = 1.1


def stretch():
    test = data.rendered_set ("test", WORK)
    x = test["x"]
    peaks = np.max (np.abs (x), axis=1)
    # Loud and quiet material, each piece from where its segment is busiest.
    chosen = [int (np.argsort (peaks)[k]) for k in (len (x) - 1, len (x) * 3 // 4, len (x) // 2, len (x) // 5)]
    parts = []
    for k in chosen[:PIECES]:
        start = max (0, int (np.argmax (np.abs (x[k]))) - PIECE // 4)
        start = min (start, x.shape[1] - PIECE)
        parts.append (x[k, start:start + PIECE])
    return np.concatenate (parts).astype (np.float32)


def save (name, values):
    np.asarray (values, dtype="<f4").tofile (os.path.join (FIXTURES, name))


def main():
    import torch

    torch.set_num_threads (2)
    gain_net = evaluate.network_from_array (os.path.join (evaluate.RESOURCES, MODELS["gain"]["file"]), 32)
    treble_net = evaluate.network_from_array (os.path.join (evaluate.RESOURCES, MODELS["treble"]["file"]), 12)
    with open (os.path.join (WORK, "evaluation.json")) as f:
        evaluated = json.load (f)

    os.makedirs (FIXTURES, exist_ok=True)
    x = stretch()
    save ("input.f32", x)
    lines = ["# name gain treble esr_limit   (tools/training/make_fixtures.py)"]
    for gain, treble in SETTINGS:
        name = f"g{int (round (gain * 100)):03d}_t{int (round (treble * 100)):03d}"
        driven = evaluate.run (gain_net, x[None], gain)[0]
        out = evaluate.run (treble_net, driven[None], treble)[0]
        h_gain, h_treble = evaluate.settled (gain_net, treble_net, gain, treble)
        settled = evaluate.run (treble_net, evaluate.run (gain_net, x[None], gain, h_gain), treble, h_treble)[0]
        ref = reference.chain (x.astype (np.float64), gain, treble)
        save (f"{name}.gain.f32", driven)
        save (f"{name}.chain.f32", out)
        save (f"{name}.settled.f32", settled)
        save (f"{name}.reference.f32", ref)
        here = metrics.esr (settled, ref)
        grid = evaluated["test"]["plain"][evaluate.GRID.index (gain)][evaluate.GRID.index (treble)]
        limit = MARGIN * max (here, grid) + 1e-4
        lines.append (f"{name} {gain:g} {treble:g} {limit:.6f}")
        print (f"{name}: ESR here {100 * here:.3f} %, evaluated {100 * grid:.3f} %, limit {100 * limit:.3f} %")
    with open (os.path.join (FIXTURES, "manifest.txt"), "w") as f:
        f.write ("\n".join (lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit (main())
