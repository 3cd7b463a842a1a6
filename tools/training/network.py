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


def esr_loss (out, target):
    """ESR of the pre-emphasised signals plus the relative DC error."""
    energy = torch.mean (target ** 2) + 1e-10
    esr = torch.mean ((pre_emphasise (target) - pre_emphasise (out)) ** 2) / (torch.mean (pre_emphasise (target) ** 2) + 1e-10)
    dc = torch.mean (target - out) ** 2 / energy
    return esr + dc
