#!/usr/bin/python3
"""Puts the chain's output at rest on zero: with silent input, the two networks settle into
a fixed point whose output is a small constant that depends on Gain and Treble (a DC
offset). Training cannot pin it down: Adam moves every weight by about the learning rate
at each step, and the fixed point's output is so sensitive to the weights together that
those steps alone shift it by more than the offset we want. So after training, this moves
the weights by the smallest change (least squares, Gauss-Newton) that makes the output at
the fixed point zero at every point of a fine knob grid; the derivative of that output is
exact, through the implicit function theorem at the fixed point.

    calibrate_rest.py CHECKPOINT OUTPUT [--grid N] [--iterations K]

CHECKPOINT is a chain checkpoint (train_chain.py) or "arrays" for the committed weight
arrays; OUTPUT is a chain checkpoint that export.py takes for either network.
"""

import argparse
import os
import sys

import numpy as np
import torch

import train_chain
from network import Chain
from train import LIMIT

SETTLE = 22050

# The output layers shift the rest output almost linearly and touch the playing least; the
# recurrent weights shape the slow modes, where a linear step overshoots.
MOVABLE = {
    "output": lambda name: ".linear." in name,
    "biases": lambda name: ".linear." in name or "bias" in name,
    "all": lambda name: True,
}


def fixed_points (chain, gains, trebles):
    """Both networks' states at rest for each knob pair, one row each (float32)."""
    h_gain, h_treble = chain.settle (gains, trebles, SETTLE)
    return h_gain[0], h_treble[0]


def step (chain, h_gain, h_treble, gain, treble):
    """One silent sample through the chain from (h_gain, h_treble): the new states."""
    x = torch.stack ([torch.zeros (()), gain]).view (1, 1, 2)
    new_gain = chain.gain.gru (x, h_gain.view (1, 1, -1))[0].view (-1)
    drive = chain.gain.linear (new_gain).view (())
    new_treble = chain.treble.gru (torch.stack ([drive, treble]).view (1, 1, 2), h_treble.view (1, 1, -1))[0].view (-1)
    return new_gain, new_treble


def rest_output_and_gradient (chain, h_gain, h_treble, gain, treble):
    """The output at the fixed point and its derivative by every weight (flattened):
    dy/dw = dG/dw + dG/dh (I - dF/dh)^-1 dF/dw, with F the chain's step and G its output."""
    n = h_gain.numel()
    h = torch.cat ([h_gain, h_treble]).detach()

    def state_step (state):
        return torch.cat (step (chain, state[:n], state[n:], gain, treble))

    a = torch.autograd.functional.jacobian (state_step, h).double()
    dg_dh = torch.zeros (h.numel(), dtype=torch.float64)
    dg_dh[n:] = chain.treble.linear.weight.detach().view (-1).double()
    u = torch.linalg.solve ((torch.eye (h.numel(), dtype=torch.float64) - a).T, dg_dh).float()

    chain.zero_grad()
    y = chain.treble.linear (h[n:]).view (())
    (y + torch.dot (u, state_step (h))).backward()
    gradient = torch.cat ([p.grad.view (-1) for p in chain.parameters()]).double()
    return float (y), gradient


def rest_outputs (chain, gains, trebles):
    with torch.no_grad():
        h = chain.settle (gains, trebles, SETTLE)
        return chain (torch.zeros (len (gains), 1), gains, trebles, h)[0][:, 0].numpy()


def fidelity (chain):
    """The validation loss that train_chain.py reports, from the settled state."""
    import data
    from types import SimpleNamespace

    from network import WORK as work
    table = train_chain.energy_table (train_chain.playing_rows (work))
    val = train_chain.tensors (data.rendered_set ("validation", work))
    return train_chain.validate (chain, val, table, SimpleNamespace (plain=0.5, scale=3e-5))[0]


def playing_sensitivity (chain, draws=16, length=4096, seed=5):
    """Per weight, how much the playing output moves with it: the mean square of the
    derivative of a random signed sum of the chain's output over validation excerpts
    (started settled), a Hutchinson estimate of the diagonal of J^T J for the playing."""
    import data
    from network import WORK as work

    val = train_chain.tensors (data.rendered_set ("validation", work))
    rng = np.random.default_rng (seed)
    gains, trebles = val["gains"], val["trebles"]
    h = chain.settle (gains, trebles, 8192)
    audio = val["x"][:, 8000:8000 + length]
    total = None
    for _ in range (draws):
        chain.zero_grad()
        out, _ = chain (audio, gains, trebles, h)
        signs = torch.from_numpy (rng.choice ([-1.0, 1.0], size=out.shape).astype (np.float32))
        # Each excerpt's output counted relative to its own level, as the ESR counts it.
        level = out.detach().pow (2).mean (dim=1, keepdim=True).sqrt() + 1e-4
        (signs * out / level).sum().backward()
        square = torch.cat ([p.grad.view (-1) for p in chain.parameters()]).double() ** 2
        total = square if total is None else total + square
    return total / draws


def knob_grid (n):
    k = torch.linspace (0.0, 1.0, n)
    return k.repeat_interleave (n), k.repeat (n)


def main (argv=None):
    parser = argparse.ArgumentParser (description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument ("checkpoint")
    parser.add_argument ("output")
    parser.add_argument ("--grid", type=int, default=21, help="knob values a side of the grid that is put on zero")
    parser.add_argument ("--iterations", type=int, default=4)
    parser.add_argument ("--weights", choices=sorted (MOVABLE), default="output",
                         help="which weights may move: the output layers, those and all biases, or all")
    parser.add_argument ("--damping", type=float, default=1e-3,
                         help="Levenberg-Marquardt damping, relative to the mean curvature")
    parser.add_argument ("--step", type=float, default=5e-3,
                         help="largest move of any weight in one iteration (the fixed point is not linear far out)")
    parser.add_argument ("--preserve", action="store_true",
                         help="weigh each weight's move by how much it moves the playing (least change to the sound)")
    parser.add_argument ("--threads", type=int, default=1)
    args = parser.parse_args (argv)

    torch.set_num_threads (args.threads)
    torch.use_deterministic_algorithms (True)
    if args.checkpoint == "arrays":
        here = os.path.dirname (os.path.abspath (__file__))
        resources = os.path.normpath (os.path.join (here, "..", "..", "resources"))
        chain = train_chain.chain_from_arrays (os.path.join (resources, "zarngain0_gru32.bin"),
                                               os.path.join (resources, "zarntreble0_gru12.bin"))
    else:
        if not os.path.exists (args.checkpoint):
            print (f"calibrate_rest.py: no checkpoint at {args.checkpoint}", file=sys.stderr)
            return 1
        chain = Chain()
        chain.load_state_dict (torch.load (args.checkpoint)["network"])

    before = fidelity (chain)
    movable = torch.cat ([torch.full ((p.numel(),), MOVABLE[args.weights] (name), dtype=torch.bool)
                          for name, p in chain.named_parameters()])
    # The metric of the least change: plain squares, or each weight's share of the playing.
    metric = torch.ones (movable.numel(), dtype=torch.float64)
    if args.preserve:
        metric = playing_sensitivity (chain)
        metric = metric + 1e-3 * metric.mean()
    gains, trebles = knob_grid (args.grid)
    # Checked off the grid too, half way between its points.
    check_gains, check_trebles = knob_grid (2 * args.grid - 1)
    worst = np.abs (rest_outputs (chain, gains, trebles)).max()
    print (f"start: largest rest output {worst:.2e} on the grid, "
           f"{np.abs (rest_outputs (chain, check_gains, check_trebles)).max():.2e} between", flush=True)
    for iteration in range (args.iterations):
        h_gain, h_treble = fixed_points (chain, gains, trebles)
        rows, residual = [], []
        for k in range (len (gains)):
            y, gradient = rest_output_and_gradient (chain, h_gain[k], h_treble[k], gains[k], trebles[k])
            rows.append (gradient)
            residual.append (y)
        jacobian = torch.stack (rows) * movable
        residual = torch.tensor (residual, dtype=torch.float64)
        scaled = jacobian / metric
        normal = scaled @ jacobian.T
        normal += args.damping * torch.trace (normal) / len (normal) * torch.eye (len (normal), dtype=torch.float64)
        change = -scaled.T @ torch.linalg.solve (normal, residual)
        change *= min (1.0, args.step / float (change.abs().max()))
        # Backtracking: a step that does not lower the largest rest output is halved.
        saved = [p.detach().clone() for p in chain.parameters()]
        for attempt in range (6):
            with torch.no_grad():
                position = 0
                for p, original in zip (chain.parameters(), saved):
                    p.copy_ (original + change[position:position + p.numel()].view_as (p).float())
                    p.clamp_ (-LIMIT, LIMIT)
                    position += p.numel()
            reached = np.abs (rest_outputs (chain, gains, trebles)).max()
            if reached < worst:
                break
            change *= 0.5
        else:
            with torch.no_grad():
                for p, original in zip (chain.parameters(), saved):
                    p.copy_ (original)
            reached, change = worst, change * 0.0
        print (f"iteration {iteration + 1}: weights moved by at most {change.abs().max():.2e} (rms {change.pow (2).mean().sqrt():.2e}); "
               f"largest rest output {reached:.2e} on the grid, "
               f"{np.abs (rest_outputs (chain, check_gains, check_trebles)).max():.2e} between", flush=True)
        worst = reached
    print (f"validation ESR (weighted, pre-emphasised plus half the plain) {before:.5f} before, {fidelity (chain):.5f} after")
    torch.save ({"network": chain.state_dict(), "calibrated_from": args.checkpoint}, args.output)
    return 0


if __name__ == "__main__":
    sys.exit (main())
