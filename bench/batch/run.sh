#!/usr/bin/env bash
# A batch's cost beside one transfer of the same bytes: two morvane-cli
# processes over the simulated cable at the paced 1 us access cost (word
# mode), 1000 files of 1 KiB and 10 files of 10 MiB, each against one file
# of their total size; and the peak memory of each side for a manifest of
# 100,000 entries.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
export MORVANE_CABLE_NAMESPACE="bench-batch-$$"
work=$(mktemp -d "${TMPDIR:-/dev/shm}/morvane-bench-batch.XXXXXX")
trap '"$bin/morvane-cable" remove --all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
now() { date +%s%N; }

# One run: the receiver waits first, then the sender's command is timed
# from its start to its end (milliseconds on standard output).
timed() {
  rm -rf "$work/dst" && mkdir "$work/dst"
  "$bin/morvane-cable" remove >/dev/null 2>&1 || true
  "$bin/morvane-cable" create --access-ns 1000 --impl-a 16 --impl-b 16 >/dev/null
  "$bin/morvane-cli" receive --dir "$work/dst" >"$work/receive.out" 2>&1 &
  local receiver=$!
  sleep 0.5
  local start end
  start=$(now)
  "$bin/morvane-cli" send "$@" >"$work/send.out" 2>&1 || { cat "$work/send.out" >&2; kill "$receiver" 2>/dev/null; return 1; }
  end=$(now)
  wait "$receiver" || { cat "$work/receive.out" >&2; return 1; }
  echo $(((end - start) / 1000000))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

mkdir -p "$work/small" "$work/large"
for i in $(seq -w 1 1000); do head -c 1024 /dev/urandom >"$work/small/f$i"; done
head -c $((1000 * 1024)) /dev/urandom >"$work/small-one"
for i in $(seq -w 1 10); do head -c $((10 << 20)) /dev/urandom >"$work/large/f$i"; done
head -c $((100 << 20)) /dev/urandom >"$work/large-one"

small_batch=$(timed "$work/small")
small_one=$(timed "$work/small-one")
large_batch=$(timed "$work/large")
large_one=$(timed "$work/large-one")
echo "batch-time-small: $small_batch ms"
echo "single-time-small: $small_one ms"
echo "batch-overhead-ratio-small: $(ratio "$small_batch" "$small_one") ratio"
echo "batch-time-large: $large_batch ms"
echo "single-time-large: $large_one ms"
echo "batch-overhead-ratio-large: $(ratio "$large_batch" "$large_one") ratio"

"$bin/morvane-bench-batch-memory" --entries 100000 --side sender --dir "$work/memory"
"$bin/morvane-bench-batch-memory" --entries 100000 --side receiver --dir "$work/memory"
