"""Training pairs for each network, rendered through the reference and cached in work/."""

import hashlib
import os

import numpy as np

import material
import reference


def cached (path, make):
    """The arrays stored at path (.npz), or make()'s, stored there first."""
    if os.path.exists (path):
        with np.load (path) as f:
            return {k: f[k] for k in f.files}
    result = make()
    os.makedirs (os.path.dirname (path), exist_ok=True)
    # Each writer its own temporary file, so two runs that fill one cache cannot mix.
    temporary = f"{path}.{os.getpid()}.tmp.npz"
    np.savez (temporary, **result)
    os.replace (temporary, path)
    return result


def gain_stage_rows (x, gains, rows=96):
    """The circuit's gain stage over a set, float32, a few rows at a time: the oversampled
    solve of a whole set at once would take tens of gigabytes."""
    return np.concatenate ([reference.gain_stage_rows (x[k:k + rows], gains[k:k + rows]).astype (np.float32)
                            for k in range (0, len (x), rows)])


def rendered_set (name, work):
    """Material, knob values and reference outputs of both stages for one set."""
    def make():
        x, gains, trebles = material.make_set (name)
        # The treble network learns from the stored (float32) drive, so the tone stage is fed that.
        driven = gain_stage_rows (x, gains)
        toned = reference.tone_stage_rows (driven, trebles)
        return {"x": x, "gains": gains, "trebles": trebles, "driven": driven, "toned": toned.astype (np.float32)}
    return cached (os.path.join (work, f"set-{name}.npz"), make)


def network_drive (name, work, gain_weights):
    """The set's material through a trained gain network (a weight array) at each row's
    Gain, and the tone stage's answer to that, cached in work/ under the array's hash."""
    def make():
        import torch
        import evaluate

        s = rendered_set (name, work)
        network = evaluate.network_from_array (gain_weights, 32)
        audio = torch.from_numpy (s["x"].astype (np.float32))
        knobs = torch.from_numpy (np.broadcast_to (s["gains"].astype (np.float32)[:, None], audio.shape).copy())
        with torch.no_grad():
            driven = np.concatenate ([network (torch.stack ([audio[k:k + 48], knobs[k:k + 48]], dim=-1))[0].numpy()
                                      for k in range (0, len (audio), 48)])
        toned = reference.tone_stage_rows (driven, s["trebles"])
        return {"driven": driven.astype (np.float32), "toned": toned.astype (np.float32)}
    with open (gain_weights, "rb") as f:
        digest = hashlib.sha256 (f.read()).hexdigest()[:16]
    return cached (os.path.join (work, f"drive-{digest}-{name}.npz"), make)


def model_pairs (model, name, work, gain_weights=None):
    """(inputs: count x length x 2, targets: count x length), float32. With gain_weights
    the treble network's pairs start from that gain network's output instead of the
    circuit's, so it learns the tone stage on what it is fed in the plug-in."""
    s = rendered_set (name, work)
    if model == "treble" and gain_weights is not None:
        s = dict (s, **network_drive (name, work, gain_weights))
    if model == "gain":
        audio, knob, target = s["x"], s["gains"], s["driven"]
    else:
        audio, knob, target = s["driven"], s["trebles"], s["toned"]
    knobs = np.broadcast_to (knob.astype (np.float32)[:, None], audio.shape)
    return np.ascontiguousarray (np.stack ([audio, knobs], axis=-1), dtype=np.float32), np.ascontiguousarray (target, dtype=np.float32)


QUIET_ROW = 20480       # ten training windows
QUIET_ROWS = 1200
QUIET_SEED = 7007


def quiet_rows (work):
    """Rows that teach the networks silence: playing that stops (cut, or faded over up to
    30 ms) and silence from the row's start to the end, or silence before playing starts,
    cut from the train and wide sets, each at its own random Gain and Treble, with the
    circuit's whole chain rendered from rest. They train from the networks' settled state,
    which is how the plug-in starts them."""
    def make():
        rng = np.random.default_rng (QUIET_SEED)
        sources = np.concatenate ([rendered_set ("train", work)["x"], rendered_set ("wide", work)["x"]])
        x = np.zeros ((QUIET_ROWS, QUIET_ROW), np.float32)
        for k in range (QUIET_ROWS):
            source = sources[rng.integers (len (sources))]
            if k % 2 == 0:
                # A passage from where the source is playing, then silence.
                start = rng.integers (0, len (source) - QUIET_ROW)
                stop = rng.integers (QUIET_ROW // 5, QUIET_ROW * 3 // 5)
                piece = source[start:start + stop].astype (np.float64)
                fade = rng.integers (0, int (0.03 * material.SAMPLE_RATE))
                if fade:
                    piece[-fade:] *= np.linspace (1.0, 0.0, fade) ** 2
                x[k, :stop] = piece
            else:
                lead = rng.integers (QUIET_ROW // 10, QUIET_ROW // 2)
                x[k, lead:] = source[:QUIET_ROW - lead]
        gains = rng.uniform (0.0, 1.0, QUIET_ROWS)
        trebles = rng.uniform (0.0, 1.0, QUIET_ROWS)
        driven = gain_stage_rows (x, gains)
        toned = reference.tone_stage_rows (driven, trebles).astype (np.float32)
        return {"x": x, "gains": gains, "trebles": trebles, "toned": toned}
    return cached (os.path.join (work, "set-quiet.npz"), make)
