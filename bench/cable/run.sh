#!/usr/bin/env bash
# The simulated cable's figures: data rate between two processes in both
# access widths, and the time of a phase wait against a silent peer.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
"$bin/morvane-bench-cable" --bytes $((256 << 20)) --width 8 | sed 's/^cable-/cable-8bit-/'
"$bin/morvane-bench-cable" --bytes $((256 << 20)) --width 16 | sed 's/^cable-throughput/cable-throughput/'
"$bin/morvane-bench-silent-wait"
