#!/usr/bin/python3
"""Trains one of the two networks against the reference circuit.

    train.py gain   [--minutes M] [--threads T]    (input, Gain)          -> gain stage
    train.py treble [--minutes M] [--threads T]    (gain stage, Treble)   -> tone stage

Everything goes to work/<model>/: checkpoint.pt (resumed automatically), best.pt (lowest
validation loss) and log.txt. Seeded and deterministic for a given thread count.
"""

import argparse
import math
import os
import sys
import time

import numpy as np
import torch

import data
from network import MODELS, Network, WORK, cell_weights, esr_loss, excerpt_weights, knob_cells, knob_weights

WARM_UP = 1000
WINDOW = 2048
WINDOWS_PER_SEGMENT = 20
LIMIT = 3.9            # exported values must stay below 4 in magnitude


def log (path, text):
    print (text, flush=True)
    with open (path, "a") as f:
        f.write (text + "\n")


def clamp_ (network, limit):
    with torch.no_grad():
        for p in network.parameters():
            p.clamp_ (-limit, limit)


def resume (folder, network, optimiser, init, log_path, fresh=False):
    """(epoch, best, history) of the run in folder, its weights and optimiser restored from
    its checkpoint; without one (or with fresh), the weights of init if given, and a start."""
    checkpoint_path = os.path.join (folder, "checkpoint.pt")
    if os.path.exists (checkpoint_path) and not fresh:
        state = torch.load (checkpoint_path)
        network.load_state_dict (state["network"])
        optimiser.load_state_dict (state["optimiser"])
        log (log_path, f"resumed at epoch {state['epoch']}, best validation loss {state['best']:.5f}")
        return state["epoch"], state["best"], state["history"]
    if init is not None:
        network.load_state_dict (torch.load (init)["network"])
        log (log_path, f"starting from {init}")
    return 0, float ("inf"), []


def save_checkpoints (folder, network, optimiser, epoch, score, best, history):
    """checkpoint.pt after every epoch, best.pt when the score beats the best so far; each
    written aside and moved into place, so an interrupted run leaves a whole file."""
    def save (state, name):
        torch.save (state, os.path.join (folder, name + ".tmp"))
        os.replace (os.path.join (folder, name + ".tmp"), os.path.join (folder, name))
    improved = score < best
    if improved:
        save ({"network": network.state_dict(), "epoch": epoch, "validation": score}, "best.pt")
    save ({"network": network.state_dict(), "optimiser": optimiser.state_dict(), "epoch": epoch,
           "best": min (best, score), "history": history}, "checkpoint.pt")
    return improved


def validate (network, inputs, targets, weights, plain):
    network.eval()
    with torch.no_grad():
        out, _ = network (inputs)
        loss = esr_loss (out, targets, weights, plain).item()
    network.train()
    return loss


def learning_rate (settings, epoch):
    progress = min (1.0, epoch / max (1, settings["epochs"] - 1))
    low = settings["lr"] / 30.0
    return low + 0.5 * (settings["lr"] - low) * (1.0 + math.cos (math.pi * progress))


def main (argv=None):
    parser = argparse.ArgumentParser (description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument ("model", choices=sorted (MODELS))
    parser.add_argument ("--minutes", type=float, default=None,
                         help="stop after this much training time; run again to resume")
    parser.add_argument ("--epochs", type=int, default=None, help="length of the learning-rate schedule")
    parser.add_argument ("--threads", type=int, default=1)
    parser.add_argument ("--work", default=WORK)
    parser.add_argument ("--run", default=None, help="name of the run folder under work/ (default: the model's name)")
    parser.add_argument ("--seed", type=int, default=None)
    parser.add_argument ("--lr", type=float, default=None)
    parser.add_argument ("--batch", type=int, default=None)
    parser.add_argument ("--loss", choices=("knob", "pooled"), default=None)
    parser.add_argument ("--plain", type=float, default=None, help="weight of the plain ESR beside the pre-emphasised one")
    parser.add_argument ("--output-scale", type=float, default=None,
                         help="scale the fresh output layer's weights by this (room for gain and level)")
    parser.add_argument ("--tilt", type=float, default=None,
                         help="with the knob loss, weigh each excerpt by 1 + tilt x knob as well (favours high settings)")
    parser.add_argument ("--drive", default=None,
                         help="treble network: learn from this gain weight array's output instead of the circuit's")
    parser.add_argument ("--cells", type=int, default=0,
                         help="with the knob loss, group the excerpts by Gain and knob, this many steps each")
    parser.add_argument ("--limit", type=float, default=LIMIT,
                         help="bound on every parameter; above 4 the result cannot be exported (for experiments)")
    parser.add_argument ("--init", default=None, help="start from the weights of this checkpoint (a second phase)")
    parser.add_argument ("--stop-at", type=int, default=None,
                         help="end after this epoch, leaving the schedule as long as --epochs says")
    parser.add_argument ("--fresh", action="store_true", help="ignore an existing checkpoint")
    args = parser.parse_args (argv)

    settings = dict (MODELS[args.model])
    if args.epochs is not None:
        settings["epochs"] = args.epochs
    settings.setdefault ("plain", 0.0)
    settings.setdefault ("output_scale", 1.0)
    settings.setdefault ("tilt", 0.0)
    for key in ("seed", "lr", "batch", "loss", "plain", "output_scale", "tilt"):
        if getattr (args, key) is not None:
            settings[key] = getattr (args, key)
    folder = os.path.join (args.work, args.run or args.model)
    os.makedirs (folder, exist_ok=True)
    log_path = os.path.join (folder, "log.txt")

    torch.set_num_threads (args.threads)
    torch.use_deterministic_algorithms (True)
    torch.manual_seed (settings["seed"])

    train_in, train_out = data.model_pairs (args.model, "train", args.work, args.drive)
    val_in, val_out = data.model_pairs (args.model, "validation", args.work, args.drive)
    train_in, train_out = torch.from_numpy (train_in), torch.from_numpy (train_out)
    val_in, val_out = torch.from_numpy (val_in), torch.from_numpy (val_out)
    train_weights = val_weights = None
    if settings["loss"] == "knob" and args.cells:
        # Tone network: the clean settings feed it signals some 100 times quieter than
        # the driven ones, so the excerpts are grouped by Gain as well as by Treble.
        def cells (name, inputs):
            gains = data.rendered_set (name, args.work)["gains"]
            return knob_cells (gains, args.cells) * args.cells + knob_cells (inputs[:, 0, 1], args.cells)
        train_cells, val_cells = cells ("train", train_in), cells ("validation", val_in)
        table = cell_weights (train_cells, train_out, args.cells ** 2)
        train_weights, val_weights = 1.0 / table[train_cells], 1.0 / table[val_cells]
    elif settings["loss"] == "knob":
        table = knob_weights (train_in[:, 0, 1], train_out)
        train_weights = excerpt_weights (table, train_in[:, 0, 1]) * (1.0 + settings["tilt"] * train_in[:, 0, 1:2])
        val_weights = excerpt_weights (table, val_in[:, 0, 1]) * (1.0 + settings["tilt"] * val_in[:, 0, 1:2])

    network = Network (settings["hidden"])
    with torch.no_grad():
        network.linear.weight.mul_ (settings["output_scale"])
    optimiser = torch.optim.Adam (network.parameters(), lr=settings["lr"])
    epoch, best, history = resume (folder, network, optimiser, args.init, log_path, args.fresh)

    started = time.time()
    count = train_in.shape[0]
    length = WARM_UP + WINDOWS_PER_SEGMENT * WINDOW
    batch = settings["batch"]
    last = settings["epochs"] if args.stop_at is None else min (args.stop_at, settings["epochs"])
    while epoch < last:
        if args.minutes is not None and time.time() - started > args.minutes * 60.0:
            log (log_path, f"time budget reached before epoch {epoch}")
            break
        for group in optimiser.param_groups:
            group["lr"] = learning_rate (settings, epoch)
        rng = np.random.default_rng (settings["seed"] * 1000 + epoch)
        order = rng.permutation (count)
        offsets = rng.integers (0, train_in.shape[1] - length + 1, count)
        epoch_started, total, steps = time.time(), 0.0, 0
        for first in range (0, count - batch + 1, batch):
            rows = order[first:first + batch]
            x = torch.stack ([train_in[r, o:o + length] for r, o in zip (rows, offsets[rows])])
            y = torch.stack ([train_out[r, o:o + length] for r, o in zip (rows, offsets[rows])])
            with torch.no_grad():
                _, h = network (x[:, :WARM_UP])
            for w in range (WINDOWS_PER_SEGMENT):
                part = slice (WARM_UP + w * WINDOW, WARM_UP + (w + 1) * WINDOW)
                out, h = network (x[:, part], h)
                loss = esr_loss (out, y[:, part], None if train_weights is None else train_weights[rows], settings["plain"])
                optimiser.zero_grad()
                loss.backward()
                optimiser.step()
                clamp_ (network, args.limit)
                h = h.detach()
                total += loss.item()
                steps += 1
                if steps % 160 == 0:
                    log (log_path, f"  epoch {epoch + 1} step {steps}  train {total / steps:.5f}  {time.time() - epoch_started:.0f} s")
        epoch += 1
        val = validate (network, val_in, val_out, val_weights, settings["plain"])
        history.append ((epoch, total / steps, val))
        improved = save_checkpoints (folder, network, optimiser, epoch, val, best, history)
        best = min (best, val)
        log (log_path, f"epoch {epoch:3d}  lr {learning_rate (settings, epoch - 1):.5f}  train {total / steps:.5f}  "
                       f"validation {val:.5f}{'  *' if improved else ''}  {time.time() - epoch_started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit (main())
