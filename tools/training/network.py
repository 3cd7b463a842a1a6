"""The two networks and their training loss (needs torch)."""

import os

import torch

from metrics import PRE_EMPHASIS

WORK = os.path.join (os.path.dirname (os.path.abspath (__file__)), "work")

MODELS = {
    "gain":   {"hidden": 32, "seed": 32, "lr": 5e-3, "batch": 40, "epochs": 60, "file": "zarngain0_gru32.bin"},
    "treble": {"hidden": 12, "seed": 12, "lr": 5e-3, "batch": 40, "epochs": 60, "file": "zarntreble0_gru12.bin"},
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


# Floors on each excerpt's mean-square target (about -40 dBV RMS, less after
# pre-emphasis), so silent stretches do not dominate the loss.
ENERGY_FLOOR = 1e-4
EMPHASISED_FLOOR = 1e-5


def esr_loss (out, target):
    """ESR of the pre-emphasised signals plus the relative DC error, each taken per
    excerpt and then averaged: pooled over a batch, the loud high-gain excerpts would
    drown the clean and quiet ones, which the network would then never learn."""
    pe_target, pe_error = pre_emphasise (target), pre_emphasise (target) - pre_emphasise (out)
    esr = torch.mean (pe_error ** 2, dim=1) / (torch.mean (pe_target ** 2, dim=1) + EMPHASISED_FLOOR)
    dc = torch.mean (target - out, dim=1) ** 2 / (torch.mean (target ** 2, dim=1) + ENERGY_FLOOR)
    return torch.mean (esr + dc)
