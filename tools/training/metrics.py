"""Error measures shared by training, evaluation and the tests (numpy only)."""

import numpy as np

PRE_EMPHASIS = 0.85


def pre_emphasise (x):
    x = np.asarray (x, dtype=np.float64)
    out = x.copy()
    out[..., 1:] -= PRE_EMPHASIS * x[..., :-1]
    return out


def esr (output, reference, emphasised=False):
    """Error-to-signal ratio over all samples given (pooled, not averaged per signal)."""
    output = np.asarray (output, dtype=np.float64)
    reference = np.asarray (reference, dtype=np.float64)
    if emphasised:
        output, reference = pre_emphasise (output), pre_emphasise (reference)
    return float (np.sum ((reference - output) ** 2) / np.sum (reference ** 2))
