#!/usr/bin/env bash
# Renders the material, trains both networks side by side (one core each), exports the
# weight arrays, evaluates them and rewrites the test fixtures. Each step resumes from
# tools/training/work/ if interrupted; delete work/gain*, work/treble to start over.
#
# The gain network trains in two phases: the ESR pooled over each batch first, which
# learns the high-gain settings fastest, then the knob-weighted loss, which brings the
# clean settings in line.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

/usr/bin/python3 -c "import data; [data.rendered_set (n, 'work') for n in ('train', 'validation', 'test')]"
(
    /usr/bin/python3 train.py gain --run gain-pooled --loss pooled --lr 0.01 --epochs 6 --seed 35
    /usr/bin/python3 train.py gain --init work/gain-pooled/best.pt
) > work/gain.out 2>&1 &
gain=$!
/usr/bin/python3 train.py treble > work/treble.out 2>&1 &
treble=$!
wait $gain
wait $treble
/usr/bin/python3 export.py gain
/usr/bin/python3 export.py treble
/usr/bin/python3 evaluate.py
/usr/bin/python3 make_fixtures.py
