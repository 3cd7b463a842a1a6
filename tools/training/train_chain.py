#!/usr/bin/python3
"""Fine-tunes both networks together, end to end: the chain's output (gain network, then
treble network on its output) against the circuit's whole chain, at each excerpt's own
Gain and Treble, so that the gain network's error is weighed where the tone stage lifts
it. Each batch also carries rows that teach silence (data.quiet_rows and rows of pure
silence), started from the networks' settled state as the plug-in starts them, with a
pseudo-Huber term on their error wherever their input has been silent for 10 ms, beside
the ESR.

    train_chain.py --run NAME [--gain-weights F] [--treble-weights F] [--init CKPT]
                   [--epochs E] [--lr LR] [--silence L] [--scale S] [--minutes M] ...

Everything goes to work/<run>/ as for train.py: checkpoint.pt (resumed automatically),
best.pt (lowest validation loss), log.txt and command.txt. Seeded and deterministic for
a given thread count. export.py takes best.pt for either network.
"""

import argparse
import math
import os
import shlex
import sys
import time

import numpy as np
import torch

import data
import weights
from network import MODELS, WORK, Chain, cell_weights, esr_loss, knob_cells, pseudo_huber
from train import LIMIT, clamp_, log, resume, save_checkpoints

WARM_UP = 1000
WINDOW = 2048
WINDOWS = 10
CELLS = 5
SETTLE = 8192           # steps of silence that bring the networks close to rest, for training
SETTLE_FULL = 22050     # the plug-in's, for validation
QUIET_AFTER = 441       # the silence term counts from 10 ms after the input fell silent


def silent_input (x, after=QUIET_AFTER):
    """Per sample: whether the row's input has been silent for more than `after` samples
    (from the row's start, or since its last sample of playing)."""
    x = np.asarray (x)
    positions = np.arange (x.shape[1])
    last = np.maximum.accumulate (np.where (x != 0, positions, -x.shape[1] - after - 1), axis=1)
    return torch.from_numpy (positions - last > after)


def chain_from_arrays (gain_path, treble_path):
    chain = Chain()
    with torch.no_grad():
        for network, path in ((chain.gain, gain_path), (chain.treble, treble_path)):
            values = torch.from_numpy (weights.read (path, network.gru.hidden_size).copy())
            position = 0
            for p in network.flat_parameters():
                p.copy_ (values[position:position + p.numel()].reshape (p.shape))
                position += p.numel()
    return chain


def cells_of (gains, trebles):
    return knob_cells (gains, CELLS) * CELLS + knob_cells (trebles, CELLS)


def playing_rows (work):
    """The train and wide sets together, as tensors."""
    sets = [tensors (data.rendered_set (name, work)) for name in ("train", "wide")]
    return {k: torch.cat ([s[k] for s in sets]) for k in sets[0]}


def energy_table (train):
    """The mean target energies of the (Gain, Treble) cells, which weigh each row's loss."""
    return cell_weights (cells_of (train["gains"], train["trebles"]), train["toned"], CELLS * CELLS)


def learning_rate (lr, epochs, epoch):
    """Cosine from lr down to lr / 30 over the schedule: a long, low tail."""
    progress = min (1.0, epoch / max (1, epochs - 1))
    low = lr / 30.0
    return low + 0.5 * (lr - low) * (1.0 + math.cos (math.pi * progress))


def validate (chain, val, table, settings):
    """Weighted ESR of the validation set from the settled state, and the settled output
    on silence at the validation knobs and a 5 x 5 grid (which should be 0)."""
    chain.eval()
    with torch.no_grad():
        gains, trebles = val["gains"], val["trebles"]
        h = chain.settle (gains, trebles, SETTLE_FULL)
        out, _ = chain (val["x"], gains, trebles, h)
        esr = esr_loss (out, val["toned"], 1.0 / table[cells_of (gains, trebles)], settings.plain).item()
        grid = torch.linspace (0.0, 1.0, 5)
        knob_g = torch.cat ([gains, grid.repeat_interleave (5)])
        knob_t = torch.cat ([trebles, grid.repeat (5)])
        rest, _ = chain (torch.zeros (len (knob_g), 512), knob_g, knob_t, chain.settle (knob_g, knob_t, SETTLE_FULL))
        rest = rest[:, -1]
        silence = pseudo_huber (rest, settings.scale).item()
    chain.train()
    return esr, silence, float (rest.abs().max())


def tensors (s, keys=("x", "gains", "trebles", "toned")):
    return {k: torch.from_numpy (np.asarray (s[k], dtype=np.float32)) for k in keys}


def main (argv=None):
    parser = argparse.ArgumentParser (description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname (os.path.abspath (__file__))
    resources = os.path.normpath (os.path.join (here, "..", "..", "resources"))
    parser.add_argument ("--run", required=True, help="name of the run folder under work/")
    parser.add_argument ("--gain-weights", default=os.path.join (resources, MODELS["gain"]["file"]))
    parser.add_argument ("--treble-weights", default=os.path.join (resources, MODELS["treble"]["file"]))
    parser.add_argument ("--init", default=None, help="start from this chain checkpoint instead of the arrays")
    parser.add_argument ("--epochs", type=int, default=8, help="length of the learning-rate schedule")
    parser.add_argument ("--stop-at", type=int, default=None, help="end after this epoch")
    parser.add_argument ("--lr", type=float, default=3e-4)
    parser.add_argument ("--batch", type=int, default=40, help="rows of playing a batch")
    parser.add_argument ("--quiet", type=int, default=20, help="rows from the quiet set a batch")
    parser.add_argument ("--silent", type=int, default=4, help="rows of pure silence a batch")
    parser.add_argument ("--silence", type=float, default=3e-3, help="weight of the pseudo-Huber silence term")
    parser.add_argument ("--scale", type=float, default=3e-5, help="the silence term's scale S")
    parser.add_argument ("--plain", type=float, default=0.5, help="weight of the plain ESR beside the pre-emphasised one")
    parser.add_argument ("--seed", type=int, default=71)
    parser.add_argument ("--threads", type=int, default=1)
    parser.add_argument ("--minutes", type=float, default=None, help="stop after this much time; run again to resume")
    parser.add_argument ("--work", default=WORK)
    settings = parser.parse_args (argv)

    folder = os.path.join (settings.work, settings.run)
    os.makedirs (folder, exist_ok=True)
    log_path = os.path.join (folder, "log.txt")
    with open (os.path.join (folder, "command.txt"), "a") as f:
        f.write ("/usr/bin/python3 train_chain.py " + " ".join (shlex.quote (a) for a in (argv or sys.argv[1:])) + "\n")

    torch.set_num_threads (settings.threads)
    torch.use_deterministic_algorithms (True)
    torch.manual_seed (settings.seed)

    train = playing_rows (settings.work)
    quiet = tensors (data.quiet_rows (settings.work))
    quiet["silent"] = silent_input (quiet["x"])
    val = tensors (data.rendered_set ("validation", settings.work))
    table = energy_table (train)
    train_weights = 1.0 / table[cells_of (train["gains"], train["trebles"])]
    quiet_weights = 1.0 / table[cells_of (quiet["gains"], quiet["trebles"])]

    chain = chain_from_arrays (settings.gain_weights, settings.treble_weights)
    optimiser = torch.optim.Adam (chain.parameters(), lr=settings.lr)
    epoch, best, history = resume (folder, chain, optimiser, settings.init, log_path)
    if epoch == 0 and settings.init is None:
        esr, silence, rest = validate (chain, val, table, settings)
        log (log_path, f"start: validation ESR {esr:.5f}  silence {silence:.3f}  largest rest {rest:.2e}")

    started = time.time()
    count = len (train["x"])
    length = WARM_UP + WINDOWS * WINDOW
    last = settings.epochs if settings.stop_at is None else min (settings.stop_at, settings.epochs)
    while epoch < last:
        if settings.minutes is not None and time.time() - started > settings.minutes * 60.0:
            log (log_path, f"time budget reached before epoch {epoch}")
            break
        for group in optimiser.param_groups:
            group["lr"] = learning_rate (settings.lr, settings.epochs, epoch)
        rng = np.random.default_rng (settings.seed * 1000 + epoch)
        order = rng.permutation (count)
        offsets = rng.integers (0, train["x"].shape[1] - length + 1, count)
        quiet_order = rng.permutation (np.resize (np.arange (len (quiet["x"])), count))
        epoch_started, total, steps = time.time(), 0.0, 0
        for batch, first in enumerate (range (0, count - settings.batch + 1, settings.batch)):
            rows = order[first:first + settings.batch]
            q = quiet_order[batch * settings.quiet:(batch + 1) * settings.quiet] if settings.quiet else np.zeros (0, int)
            x = torch.stack ([train["x"][r, o:o + length] for r, o in zip (rows, offsets[rows])])
            y = torch.stack ([train["toned"][r, o:o + length] for r, o in zip (rows, offsets[rows])])
            gains, trebles = train["gains"][rows], train["trebles"][rows]
            silent_gains = torch.from_numpy (rng.uniform (0.0, 1.0, settings.silent).astype (np.float32))
            silent_trebles = torch.from_numpy (rng.uniform (0.0, 1.0, settings.silent).astype (np.float32))
            rest_gains = torch.cat ([quiet["gains"][q], silent_gains])
            rest_trebles = torch.cat ([quiet["trebles"][q], silent_trebles])

            # Playing rows warm up on their own material; the rest start where the plug-in does.
            with torch.no_grad():
                _, h_playing = chain (x[:, :WARM_UP], gains, trebles)
            h_rest = chain.settle (rest_gains, rest_trebles, SETTLE)
            h = tuple (torch.cat ([a, b], dim=1) for a, b in zip (h_playing, h_rest))
            audio = torch.cat ([x[:, WARM_UP:], quiet["x"][q], torch.zeros (settings.silent, WINDOWS * WINDOW)])
            target = torch.cat ([y[:, WARM_UP:], quiet["toned"][q], torch.zeros (settings.silent, WINDOWS * WINDOW)])
            all_gains, all_trebles = torch.cat ([gains, rest_gains]), torch.cat ([trebles, rest_trebles])
            row_weights = torch.cat ([train_weights[rows], quiet_weights[q], torch.zeros (settings.silent, 2)])
            rest = slice (len (rows), None)
            silent = torch.cat ([quiet["silent"][q], torch.ones (settings.silent, WINDOWS * WINDOW, dtype=torch.bool)])
            for w in range (WINDOWS):
                part = slice (w * WINDOW, (w + 1) * WINDOW)
                out, h = chain (audio[:, part], all_gains, all_trebles, h)
                loss = esr_loss (out, target[:, part], row_weights, settings.plain)
                mask = silent[:, part]
                if settings.silence and mask.any():
                    error = (out[rest] - target[rest, part])[mask]
                    loss = loss + settings.silence * pseudo_huber (error, settings.scale)
                optimiser.zero_grad()
                loss.backward()
                optimiser.step()
                clamp_ (chain, LIMIT)
                h = tuple (s.detach() for s in h)
                total += loss.item()
                steps += 1
            if (batch + 1) % 6 == 0:
                log (log_path, f"  epoch {epoch + 1} batch {batch + 1}  train {total / steps:.5f}  {time.time() - epoch_started:.0f} s")
        epoch += 1
        esr, silence, rest = validate (chain, val, table, settings)
        score = esr + settings.silence * silence
        history.append ((epoch, total / steps, esr, silence, rest))
        improved = save_checkpoints (folder, chain, optimiser, epoch, score, best, history)
        best = min (best, score)
        log (log_path, f"epoch {epoch:3d}  lr {learning_rate (settings.lr, settings.epochs, epoch - 1):.6f}  "
                       f"train {total / steps:.5f}  validation ESR {esr:.5f}  silence {silence:.3f}  "
                       f"largest rest {rest:.2e}{'  *' if improved else ''}  {time.time() - epoch_started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit (main())
