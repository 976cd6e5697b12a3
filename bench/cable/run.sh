#!/usr/bin/env bash
# The simulated cable's figures: the data rate between two processes in both
# access widths (best of three runs, with the register accesses per payload
# byte of that run), and the time of one whole phase wait against a silent
# peer.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
bytes=$((256 << 20))

best_of_three() {  # width, suffix
  local best="" line rate
  for _ in 1 2 3; do
    line=$("$bin/morvane-bench-cable" --bytes "$bytes" --width "$1" 2>/dev/null)
    rate=$(awk '/^cable-throughput:/ {print $2}' <<<"$line")
    if [ -z "$best" ] || awk -v a="$rate" -v b="$(awk '/^cable-throughput:/ {print $2}' <<<"$best")" 'BEGIN {exit !(a > b)}'; then
      best=$line
    fi
  done
  sed "s/^\(cable-[a-z-]*\):/\1$2:/" <<<"$best"
}

best_of_three 8 ""
best_of_three 16 "-16bit"
"$bin/morvane-bench-silent-wait"
echo "cable-nproc: $(nproc) cores"
