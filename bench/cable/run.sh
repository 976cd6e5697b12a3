#!/usr/bin/env bash
# The simulated cable's own figures: the data rate between two processes in
# both access widths (best of three runs, with the register accesses per
# payload byte of that run), how fast the pair of processors used hands a
# cache line over, the time of one whole phase wait against a silent peer,
# and the machine's processor count.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
bytes=$((256 << 20))
field() { awk -v k="$1:" '$1 == k { print $2 }'; }

best_of_three() {  # width: the best run's lines
  local best="" line rate
  for _ in 1 2 3; do
    line=$("$bin/morvane-bench-cable" --bytes "$bytes" --width "$1" 2>/dev/null)
    rate=$(field cable-throughput <<<"$line")
    if [ -z "$best" ] || awk -v a="$rate" -v b="$(field cable-throughput <<<"$best")" 'BEGIN {exit !(a > b)}'; then
      best=$line
    fi
  done
  printf '%s\n' "$best"
}

byte=$(best_of_three 8)
word=$(best_of_three 16)
echo "cable-throughput-byte: $(field cable-throughput <<<"$byte") MB/s"
echo "cable-throughput-word: $(field cable-throughput <<<"$word") MB/s"
echo "cable-accesses-per-byte: $(field cable-accesses-per-byte <<<"$byte") accesses"
echo "cable-accesses-per-byte-word: $(field cable-accesses-per-byte <<<"$word") accesses"
grep '^cable-handover:' <<<"$byte" || true
"$bin/morvane-bench-silent-wait"
echo "cable-nproc: $(nproc) cores"
