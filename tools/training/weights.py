"""The raw weight-array format the plug-in embeds, and the checks every array must pass
(numpy only, so the tests can read the committed files without torch)."""

import numpy as np

LIMIT = 4.0


class WeightError (Exception):
    pass


def count (hidden):
    return 3 * hidden * hidden + 13 * hidden + 1


def check (values, hidden):
    """Raises WeightError unless values is a full array of finite, normal numbers of
    magnitude below LIMIT."""
    values = np.asarray (values)
    if values.shape != (count (hidden),):
        raise WeightError (f"expected {count (hidden)} values for {hidden} units, got {values.size}")
    values = values.astype (np.float32)
    problems = [
        (~np.isfinite (values), "not finite"),
        (values == 0.0, "zero"),
        (np.isfinite (values) & (values != 0.0) & (np.abs (values) < np.finfo (np.float32).tiny), "subnormal"),
        (np.isfinite (values) & (np.abs (values) >= LIMIT), f"of magnitude {LIMIT} or more"),
    ]
    for mask, what in problems:
        if mask.any():
            first = int (np.flatnonzero (mask)[0])
            raise WeightError (f"{int (mask.sum())} value(s) {what}, the first at position {first} ({values[first]!r})")
    return values


def write (path, values, hidden):
    values = check (values, hidden)
    with open (path, "wb") as f:
        f.write (values.astype ("<f4").tobytes())


def read (path, hidden):
    with open (path, "rb") as f:
        raw = f.read()
    if len (raw) != 4 * count (hidden):
        raise WeightError (f"{path} holds {len (raw)} bytes; {hidden} units need {4 * count (hidden)}")
    return np.frombuffer (raw, dtype="<f4").astype (np.float32)
