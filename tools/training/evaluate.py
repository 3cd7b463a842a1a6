#!/usr/bin/python3
"""Measures the shipped weight arrays against the reference circuit on the two held-out
sets: the test set (other seeds of the training generators) and the modal set (made by
another method of synthesis). The whole chain (gain network, then treble network) runs
at every point of the grid Gain, Treble in {0, 0.25, 0.5, 0.75, 1}, started as the
plug-in starts it, from the state it settles into on silence at those knobs; the plain
and pre-emphasised ESR are printed as tables, with work/evaluation.json and the plots in
docs/training/.

    evaluate.py [--gain-weights FILE] [--treble-weights FILE] [--sets test,modal]
                [--from-zero] [--threads T] [--no-plots]

--from-zero starts every segment from the zero state instead, as the networks were
measured before the plug-in settled them.
"""

import argparse
import json
import os
import sys

import numpy as np

import data
import metrics
import reference
import weights
from network import MODELS, WORK

HERE = os.path.dirname (os.path.abspath (__file__))
RESOURCES = os.path.normpath (os.path.join (HERE, "..", "..", "resources"))
DOCS = os.path.normpath (os.path.join (HERE, "..", "..", "docs", "training"))
GRID = [0.0, 0.25, 0.5, 0.75, 1.0]
PLOT_SETTING = (1.0, 0.75)
SETTLE = 22050          # the plug-in's steps of silence before it plays
SETS = {"test": "held-out test set", "modal": "held-out modal set"}


def network_from_array (path, hidden):
    import torch
    from network import Network

    values = torch.from_numpy (weights.read (path, hidden).copy())
    network = Network (hidden)
    with torch.no_grad():
        position = 0
        for p in network.flat_parameters():
            p.copy_ (values[position:position + p.numel()].reshape (p.shape))
            position += p.numel()
    return network.eval()


def run (network, audio, knob, h=None, state=False):
    """The network's output for each row of audio at one knob value, from the zero state
    or from h (one state, used for every row); with state, the final states too."""
    import torch

    audio = torch.from_numpy (np.asarray (audio, dtype=np.float32))
    x = torch.stack ([audio, torch.full_like (audio, float (knob))], dim=-1)
    if h is not None:
        h = h.expand (-1, len (audio), -1).contiguous()
    with torch.no_grad():
        out, h = network (x, h)
    return (out.numpy(), h) if state else out.numpy()


def settled_gain (gain_net, gain):
    """The gain network after the plug-in's settling on silence: its output over the
    settling, which settles the treble network, and its state."""
    return run (gain_net, np.zeros ((1, SETTLE), np.float32), gain, state=True)


def settled_treble (treble_net, drive, treble):
    return run (treble_net, drive, treble, state=True)[1]


def settled (gain_net, treble_net, gain, treble):
    """Both networks' states after the plug-in's settling on silence at these knobs."""
    drive, h_gain = settled_gain (gain_net, gain)
    return h_gain, settled_treble (treble_net, drive, treble)


def reference_drive (name, x, work):
    """Reference gain-stage outputs of a set at every grid Gain, cached."""
    make = lambda: {"driven": np.stack ([data.gain_stage_rows (x, [g] * len (x)) for g in GRID])}
    return data.cached (os.path.join (work, f"{name}-grid-drive.npz"), make)["driven"]


def grid (gain_net, treble_net, x, driven, from_zero, keep=None):
    """Plain and pre-emphasised ESR of the chain at each grid point, the gain network's
    own pre-emphasised ESR at each Gain, and the outputs at the setting `keep`."""
    plain = np.zeros ((len (GRID), len (GRID)))
    emphasised = np.zeros_like (plain)
    stage, kept = {}, None
    for i, g in enumerate (GRID):
        rest_drive, h_gain = (None, None) if from_zero else settled_gain (gain_net, g)
        model_drive = run (gain_net, x, g, h_gain)
        stage[g] = metrics.esr (model_drive, driven[i], emphasised=True)
        for j, t in enumerate (GRID):
            h_treble = None if from_zero else settled_treble (treble_net, rest_drive, t)
            ref = reference.tone_stage_rows (driven[i], [t] * len (driven[i]))
            out = run (treble_net, model_drive, t, h_treble)
            plain[i, j] = metrics.esr (out, ref)
            emphasised[i, j] = metrics.esr (out, ref, emphasised=True)
            if (g, t) == keep:
                kept = (out, ref)
        print (f"gain {g:g} done", file=sys.stderr)
    return plain, emphasised, stage, kept


def silence (gain_net, treble_net, loud):
    """At each grid point, from the settled state: the largest output over 0.5 s of
    silence, the largest after its first 100 ms, and the largest from 200 ms after the
    end of a loud passage (at full scale) that is followed by silence."""
    rate = reference.SAMPLE_RATE
    figures = np.zeros ((3, len (GRID), len (GRID)))
    quiet = np.zeros ((1, rate // 2), np.float32)
    passage = np.concatenate ([loud / np.max (np.abs (loud)), quiet[0]])[None].astype (np.float32)
    for i, g in enumerate (GRID):
        rest_drive, h_gain = settled_gain (gain_net, g)
        for j, t in enumerate (GRID):
            h_treble = settled_treble (treble_net, rest_drive, t)
            start = np.abs (run (treble_net, run (gain_net, quiet, g, h_gain), t, h_treble)[0])
            after = np.abs (run (treble_net, run (gain_net, passage, g, h_gain), t, h_treble)[0])
            figures[:, i, j] = start.max(), start[rate // 10:].max(), after[len (loud) + rate // 5:].max()
    return figures


def table (title, grid, fmt="{:6.2f}", scale=100.0, unit="%"):
    lines = [f"{title} (rows Gain, columns Treble), {unit}", "",
             "| Gain \\ Treble | " + " | ".join (f"{t:g}" for t in GRID) + " |",
             "|---|" + "---|" * len (GRID)]
    for i, g in enumerate (GRID):
        lines.append (f"| {g:g} | " + " | ".join (fmt.format (scale * v) for v in grid[i]) + " |")
    lines.append ("")
    lines.append (f"mean {scale * np.mean (grid):.2f} {unit}, worst {scale * np.max (grid):.2f} {unit}")
    return "\n".join (lines)


def plots (grids, x, model_out, ref_out, fs):
    import matplotlib
    matplotlib.use ("Agg")
    import matplotlib.pyplot as plt

    os.makedirs (DOCS, exist_ok=True)
    fig, axes = plt.subplots (1, 2, figsize=(10, 4.2))
    for ax, (name, grid) in zip (axes, grids.items()):
        image = ax.imshow (100.0 * np.asarray (grid), origin="lower", cmap="viridis")
        ax.set_xticks (range (len (GRID)), [f"{t:g}" for t in GRID])
        ax.set_yticks (range (len (GRID)), [f"{g:g}" for g in GRID])
        ax.set_xlabel ("Treble")
        ax.set_ylabel ("Gain")
        ax.set_title (f"{name} ESR, %")
        for i in range (len (GRID)):
            for j in range (len (GRID)):
                ax.text (j, i, f"{100.0 * grid[i][j]:.2f}", ha="center", va="center", color="w", fontsize=8)
        fig.colorbar (image, ax=ax, shrink=0.8)
    fig.suptitle ("Trained chain against the reference circuit, held-out test material")
    fig.tight_layout (rect=(0, 0, 1, 0.93))
    fig.savefig (os.path.join (DOCS, "esr-grid.png"), dpi=80)
    plt.close (fig)

    # The loudest test segment shows the clipping best.
    k = int (np.argmax (np.max (np.abs (x), axis=1)))
    start = int (np.argmax (np.abs (ref_out[k]) > 0.5 * np.max (np.abs (ref_out[k])))) + 2000
    span = slice (start, start + 1323)
    t = np.arange (span.stop - span.start) / fs * 1000.0
    fig, axes = plt.subplots (2, 1, figsize=(9, 6.5))
    axes[0].plot (t, ref_out[k, span], label="reference circuit", lw=2.0, color="0.6")
    axes[0].plot (t, model_out[k, span], label="networks", lw=1.0, color="C3")
    axes[0].set_xlabel ("time, ms")
    axes[0].set_ylabel ("output, V")
    axes[0].legend (loc="upper right")
    axes[0].set_title (f"Gain {PLOT_SETTING[0]:g}, Treble {PLOT_SETTING[1]:g}: waveform")
    window = np.hanning (8192)
    seg = slice (start - 2000, start - 2000 + 8192)
    f = np.fft.rfftfreq (8192, 1.0 / fs)
    for out, label, colour, lw in ((ref_out, "reference circuit", "0.6", 2.0), (model_out, "networks", "C3", 1.0)):
        spectrum = np.abs (np.fft.rfft (out[k, seg] * window)) / np.sum (window) * 2.0
        axes[1].semilogx (f[1:], 20.0 * np.log10 (spectrum[1:] + 1e-12), label=label, color=colour, lw=lw)
    axes[1].set_xlim (20, fs / 2)
    axes[1].set_ylim (-140, 0)
    axes[1].set_xlabel ("frequency, Hz")
    axes[1].set_ylabel ("level, dBV")
    axes[1].legend (loc="upper right")
    axes[1].set_title ("spectrum")
    fig.tight_layout()
    fig.savefig (os.path.join (DOCS, "high-gain-overlay.png"), dpi=80)
    plt.close (fig)


def main (argv=None):
    parser = argparse.ArgumentParser (description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument ("--gain-weights", default=os.path.join (RESOURCES, MODELS["gain"]["file"]))
    parser.add_argument ("--treble-weights", default=os.path.join (RESOURCES, MODELS["treble"]["file"]))
    parser.add_argument ("--threads", type=int, default=4)
    parser.add_argument ("--work", default=WORK)
    parser.add_argument ("--sets", default="test,modal")
    parser.add_argument ("--from-zero", action="store_true")
    parser.add_argument ("--no-plots", action="store_true")
    args = parser.parse_args (argv)

    import torch

    torch.set_num_threads (args.threads)
    try:
        gain_net = network_from_array (args.gain_weights, MODELS["gain"]["hidden"])
        treble_net = network_from_array (args.treble_weights, MODELS["treble"]["hidden"])
    except (OSError, weights.WeightError) as error:
        print (f"evaluate.py: {error}", file=sys.stderr)
        return 1

    result = {"grid": GRID, "from_zero": args.from_zero}
    for name in args.sets.split (","):
        if name not in SETS:
            print (f"evaluate.py: unknown set '{name}' (sets: {', '.join (SETS)})", file=sys.stderr)
            return 2
        x = data.rendered_set (name, args.work)["x"]
        driven = reference_drive (name, x, args.work)
        plain, emphasised, stage, kept = grid (gain_net, treble_net, x, driven, args.from_zero,
                                               PLOT_SETTING if name == "test" else None)
        start = "from the zero state" if args.from_zero else "settled"
        print (f"## {SETS[name]}, {start}")
        print()
        print (table ("Chain ESR", plain))
        print()
        print (table ("Chain ESR, pre-emphasised (1 - 0.85/z)", emphasised))
        print()
        print ("Gain network alone, pre-emphasised ESR against the gain stage: " +
               ", ".join (f"Gain {g:g}: {100.0 * v:.2f} %" for g, v in stage.items()))
        print()
        result[name] = {"plain": plain.tolist(), "emphasised": emphasised.tolist(),
                        "gain_stage_emphasised": [stage[g] for g in GRID]}
        if name == "test" and not args.no_plots and not args.from_zero:
            plots ({"plain": plain, "pre-emphasised": emphasised}, x, kept[0], kept[1], reference.SAMPLE_RATE)
    if not args.from_zero:
        test = data.rendered_set ("test", args.work)["x"]
        start, rest, release = silence (gain_net, treble_net, test[int (np.argmax (np.max (np.abs (test), axis=1)))])
        for title, figure in (("Start-up, largest output over 0.5 s of silence", start),
                              ("Rest, largest output after 100 ms of silence", rest),
                              ("Release, largest output from 200 ms after a loud passage", release)):
            print (table (title, figure, scale=1e4, unit="x 1e-4"))
            print()
        result["silence"] = {"start": start.tolist(), "rest": rest.tolist(), "release": release.tolist()}
    with open (os.path.join (args.work, "evaluation-from-zero.json" if args.from_zero else "evaluation.json"), "w") as f:
        json.dump (result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit (main())
