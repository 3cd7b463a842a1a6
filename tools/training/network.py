"""The two networks and their training loss (needs torch)."""

import os

import torch

from metrics import PRE_EMPHASIS

WORK = os.path.join (os.path.dirname (os.path.abspath (__file__)), "work")

MODELS = {
    # Both networks train in two phases (retrain.sh). The gain settings are its second,
    # started from the first (--loss pooled --lr 0.01 --epochs 5 --seed 41 --output-scale 4);
    # the treble settings are its first.
    "gain":   {"hidden": 32, "seed": 37, "lr": 2e-3, "batch": 40, "epochs": 11, "loss": "knob", "file": "zarngain0_gru32.bin"},
    "treble": {"hidden": 12, "seed": 13, "lr": 5e-3, "batch": 16, "epochs": 6, "loss": "knob", "file": "zarntreble0_gru12.bin"},
}


class Network (torch.nn.Module):
    """GRU (audio, knob) -> N units -> one linear output, exactly the plug-in's layout."""

    def __init__ (self, hidden):
        super().__init__()
        self.gru = torch.nn.GRU (2, hidden, batch_first=True)
        self.linear = torch.nn.Linear (hidden, 1)

    def forward (self, x, h=None):
        states, h = self.gru (x, h)
        return self.linear (states)[..., 0], h

    def flat_parameters (self):
        """Parameters in the order of the weight array: W_ih, W_hh, b_ih, b_hh, w_o, b_o."""
        g = self.gru
        return [g.weight_ih_l0, g.weight_hh_l0, g.bias_ih_l0, g.bias_hh_l0, self.linear.weight, self.linear.bias]


def pre_emphasise (x):
    return torch.cat ([x[:, :1], x[:, 1:] - PRE_EMPHASIS * x[:, :-1]], dim=1)


KNOB_BINS = 10


def knob_weights (knobs, targets, bins=KNOB_BINS):
    """Per-excerpt loss weights: one over the mean target energy (plain and after
    pre-emphasis) of the training excerpts whose knob falls in the same tenth of the
    range. The evaluation pools the error at each knob setting, so each setting should
    count equally: pooled over a whole batch, the loud high-gain excerpts would drown
    the clean ones, while one ESR per excerpt would let the quietest excerpts rule."""
    return cell_weights (knob_cells (knobs, bins), torch.as_tensor (targets, dtype=torch.float32), bins)


def knob_cells (knobs, bins):
    """The step of the knob's range, 0 .. bins - 1, that each value falls in."""
    return torch.clamp ((torch.as_tensor (knobs, dtype=torch.float32) * bins).long(), 0, bins - 1)


def cell_weights (cells, targets, count):
    """The table behind knob_weights for excerpts grouped by any cell index (0 .. count - 1):
    each cell's mean target energy, plain and pre-emphasised (the whole set's for an empty
    cell)."""
    plain = torch.mean (targets ** 2, dim=1)
    emphasised = torch.mean (pre_emphasise (targets) ** 2, dim=1)
    table = torch.zeros (count, 2)
    for c in range (count):
        chosen = cells == c
        table[c, 0] = plain[chosen].mean() if chosen.any() else plain.mean()
        table[c, 1] = emphasised[chosen].mean() if chosen.any() else emphasised.mean()
    return table


def excerpt_weights (table, knobs):
    return 1.0 / table[knob_cells (knobs, table.shape[0])]


def esr_loss (out, target, weights=None, plain=0.0):
    """ESR of the pre-emphasised signals plus the relative DC error, plus `plain` times
    the ESR of the signals as they are (which weighs the lows the emphasis hides). With
    weights (excerpts x 2, for the plain and the pre-emphasised energy) each excerpt's
    errors are scaled by its own weights; without, the energies are pooled over the batch."""
    pe_error = pre_emphasise (target) - pre_emphasise (out)
    if weights is None:
        esr = torch.mean (pe_error ** 2) / (torch.mean (pre_emphasise (target) ** 2) + 1e-10)
        dc = torch.mean (target - out) ** 2 / (torch.mean (target ** 2) + 1e-10)
        if plain:
            esr = esr + plain * torch.mean ((target - out) ** 2) / (torch.mean (target ** 2) + 1e-10)
        return esr + dc
    esr = torch.mean (pe_error ** 2, dim=1) * weights[:, 1]
    dc = torch.mean (target - out, dim=1) ** 2 * weights[:, 0]
    if plain:
        esr = esr + plain * torch.mean ((target - out) ** 2, dim=1) * weights[:, 0]
    return torch.mean (esr + dc)


class Chain (torch.nn.Module):
    """The plug-in's chain: the gain network, then the treble network on its output."""

    def __init__ (self):
        super().__init__()
        self.gain = Network (MODELS["gain"]["hidden"])
        self.treble = Network (MODELS["treble"]["hidden"])

    def forward (self, audio, gains, trebles, h=None):
        """audio: rows x samples; gains, trebles: one value a row; h: both networks' states."""
        h_gain, h_treble = (None, None) if h is None else h
        driven, h_gain = self.gain (torch.stack ([audio, gains[:, None].expand_as (audio)], dim=-1), h_gain)
        out, h_treble = self.treble (torch.stack ([driven, trebles[:, None].expand_as (driven)], dim=-1), h_treble)
        return out, (h_gain, h_treble)

    def settle (self, gains, trebles, steps):
        """Both networks' states after `steps` samples of silence from zero, without gradient:
        where the plug-in starts them."""
        with torch.no_grad():
            return self (torch.zeros (len (gains), steps), gains, trebles)[1]


def pseudo_huber (error, scale):
    """sqrt (1 + (e / scale)^2) - 1, averaged: quadratic for errors below scale, so it does
    not chase the last bits, and linear above, so a rare large error does not rule it."""
    return torch.mean (torch.sqrt (1.0 + (error / scale) ** 2) - 1.0)
