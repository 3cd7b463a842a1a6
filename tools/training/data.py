"""Training pairs for each network, rendered through the reference and cached in work/."""

import os

import numpy as np

import material
import reference


def rendered_set (name, work):
    """Material, knob values and reference outputs of both stages for one set."""
    path = os.path.join (work, f"set-{name}.npz")
    if os.path.exists (path):
        with np.load (path) as f:
            return {k: f[k] for k in f.files}
    x, gains, trebles = material.make_set (name)
    # The treble network learns from the stored (float32) drive, so the tone stage is fed that.
    driven = reference.gain_stage_rows (x, gains).astype (np.float32)
    toned = np.stack ([reference.tone_stage (row.astype (np.float64), t) for row, t in zip (driven, trebles)])
    result = {"x": x, "gains": gains, "trebles": trebles,
              "driven": driven.astype (np.float32), "toned": toned.astype (np.float32)}
    os.makedirs (work, exist_ok=True)
    np.savez (path + ".tmp.npz", **result)
    os.replace (path + ".tmp.npz", path)
    return result


def model_pairs (model, name, work):
    """(inputs: count x length x 2, targets: count x length), float32."""
    s = rendered_set (name, work)
    if model == "gain":
        audio, knob, target = s["x"], s["gains"], s["driven"]
    else:
        audio, knob, target = s["driven"], s["trebles"], s["toned"]
    knobs = np.broadcast_to (knob.astype (np.float32)[:, None], audio.shape)
    return np.ascontiguousarray (np.stack ([audio, knobs], axis=-1), dtype=np.float32), np.ascontiguousarray (target, dtype=np.float32)
