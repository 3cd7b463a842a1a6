#!/usr/bin/env bash
# Renders the material, trains both networks side by side, exports the weight arrays,
# evaluates them and rewrites the test fixtures. Resumes from work/ if interrupted;
# delete tools/training/work/gain and work/treble to start over.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

/usr/bin/python3 -c "import data; [data.rendered_set (n, 'work') for n in ('train', 'validation', 'test')]"
/usr/bin/python3 train.py gain > work/gain.out 2>&1 &
gain=$!
/usr/bin/python3 train.py treble > work/treble.out 2>&1 &
treble=$!
wait $gain
wait $treble
/usr/bin/python3 export.py gain
/usr/bin/python3 export.py treble
/usr/bin/python3 evaluate.py
/usr/bin/python3 make_fixtures.py
