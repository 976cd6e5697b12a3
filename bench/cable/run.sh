#!/usr/bin/env bash
# The simulated cable's figures: the data rate between two processes in both
# access widths (and the register accesses per payload byte), and the time of
# one whole phase wait against a silent peer.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
bytes=$((256 << 20))
"$bin/morvane-bench-cable" --bytes "$bytes" --width 8 2>/dev/null
"$bin/morvane-bench-cable" --bytes "$bytes" --width 16 2>/dev/null | sed 's/^\(cable-[a-z-]*\):/\1-16bit:/'
"$bin/morvane-bench-silent-wait"
echo "cable-nproc: $(nproc) cores"
