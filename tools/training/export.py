#!/usr/bin/python3
"""Writes a trained network's weights as the raw float32 array the plug-in embeds.

    export.py gain   [--checkpoint work/gain/best.pt] [--output ../../resources/zarngain0_gru32.bin]
    export.py treble [...]

A checkpoint of both networks trained together (train_chain.py) serves either model.

Refuses (exit status 1, nothing written) weights that are not all finite, normal and of
magnitude below 4.
"""

import argparse
import os
import sys

import numpy as np

import weights

HERE = os.path.dirname (os.path.abspath (__file__))
RESOURCES = os.path.normpath (os.path.join (HERE, "..", "..", "resources"))


def flatten (network):
    return np.concatenate ([p.detach().numpy().astype (np.float32).reshape (-1) for p in network.flat_parameters()])


def load (model, checkpoint):
    import torch
    from network import MODELS, Network

    network = Network (MODELS[model]["hidden"])
    state = torch.load (checkpoint)["network"]
    # A checkpoint of the chain holds both networks, each under its model's name.
    prefix = model + "."
    if any (key.startswith (prefix) for key in state):
        state = {key[len (prefix):]: value for key, value in state.items() if key.startswith (prefix)}
    network.load_state_dict (state)
    return network


def main (argv=None):
    from network import MODELS, WORK

    parser = argparse.ArgumentParser (description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument ("model", choices=sorted (MODELS))
    parser.add_argument ("--checkpoint", default=None)
    parser.add_argument ("--output", default=None)
    args = parser.parse_args (argv)

    settings = MODELS[args.model]
    checkpoint = args.checkpoint or os.path.join (WORK, args.model, "best.pt")
    output = args.output or os.path.join (RESOURCES, settings["file"])
    try:
        if not os.path.exists (checkpoint):
            raise weights.WeightError (f"no checkpoint at {checkpoint}: train first")
        values = flatten (load (args.model, checkpoint))
        weights.write (output, values, settings["hidden"])
    except weights.WeightError as error:
        print (f"export.py: refusing to export {args.model}: {error}", file=sys.stderr)
        return 1
    print (f"{output}: {values.size} values, largest magnitude {np.abs (values).max():.3f}")
    return 0


if __name__ == "__main__":
    sys.exit (main())
