#!/usr/bin/env bash
# Renders the material, trains both networks (one core each), exports the weight arrays,
# evaluates them and rewrites the test fixtures. Each step resumes from
# tools/training/work/ if interrupted; delete work/gain*, work/treble*, work/chain* to
# start over.
#
# Gain network: phase 1 pools the ESR over each batch, which learns the high-gain
# settings fastest, from an output layer four times PyTorch's default (room for unity
# gain over a full swing); phase 2 uses the knob-weighted loss, which brings the clean
# settings in line; phase 3 polishes with larger batches and the plain ESR beside the
# pre-emphasised one. Treble network: phase 1 learns the tone stage on the circuit's own
# gain-stage output, phase 2 on the gain network's output, which is what it is fed in
# the plug-in. Phase 2 of the tone network starts from the gain network as it stands
# after epoch 9 of its phase 2.
#
# Then both together (train_chain.py): the chain against the circuit's chain, on the train
# and wide sets, with rows of silence started from the settled state.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
train="/usr/bin/python3 train.py"

/usr/bin/python3 -c "import data; [data.rendered_set (n, 'work') for n in ('train', 'validation', 'test', 'wide', 'modal')]; data.quiet_rows ('work')"
(
    $train gain --run gain-pooled --loss pooled --lr 0.01 --epochs 5 --seed 41 --output-scale 4
    $train gain --init work/gain-pooled/best.pt --stop-at 9
    /usr/bin/python3 export.py gain --output work/gain-epoch9.bin
    $train gain --run gain-fine --init work/gain/best.pt --lr 5e-4 --plain 0.5 --batch 80 --epochs 7
) > work/gain.out 2>&1 &
gain=$!
(
    $train treble
    while [ ! -e work/gain-epoch9.bin ]; do sleep 10; kill -0 $gain 2>/dev/null || break; done
    $train treble --run treble-drive --init work/treble/best.pt --drive work/gain-epoch9.bin --lr 1e-3 --epochs 4
) > work/treble.out 2>&1 &
treble=$!
wait $gain
wait $treble
/usr/bin/python3 export.py gain --checkpoint work/gain-fine/best.pt --output work/gain-separate.bin
/usr/bin/python3 export.py treble --checkpoint work/treble-drive/best.pt --output work/treble-separate.bin
/usr/bin/python3 train_chain.py --run chain-c --gain-weights work/gain-separate.bin --treble-weights work/treble-separate.bin \
    --silence 1e-3 --lr 3e-4 --epochs 6
/usr/bin/python3 export.py gain --checkpoint work/chain-c/best.pt
/usr/bin/python3 export.py treble --checkpoint work/chain-c/best.pt
/usr/bin/python3 evaluate.py
/usr/bin/python3 make_fixtures.py
