#!/usr/bin/env bash
# A batch's cost beside one transfer of the same bytes, and what it does
# before its first handshake and after an interruption: two morvane-cli
# processes over the simulated cable at the paced 1 us access cost (word
# mode), files of random contents.
#   batch-overhead-ratio-small  1000 files of 1 KiB against one of 1000 KiB
#   batch-overhead-ratio-tiny   100,000 files of 100 B against one of 10 MB
#   batch-first-handshake-s     the sender's start to its first handshake,
#                               a tree of 20 GiB in four (sparse) files
#   batch-resume-moved-share    what the rerun of a batch interrupted at
#                               half of one 48 MiB file moves, as a share of it
# Each ratio is the median of interleaved runs (three of each). Then the
# manifest's size for those 1000 files and each side's peak memory for a
# manifest of 100,000 entries.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
export MORVANE_CABLE_NAMESPACE="bench-batch-$$"
work=$(mktemp -d "${TMPDIR:-/dev/shm}/morvane-bench-batch.XXXXXX")
trap '"$bin/morvane-cable" remove --all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
now() { date +%s%N; }
runs=${MORVANE_BENCH_RUNS:-3}

cable() {  # access cost in ns
  "$bin/morvane-cable" remove >/dev/null 2>&1 || true
  "$bin/morvane-cable" create --access-ns "$1" --impl-a 16 --impl-b 16 >/dev/null
}

# One run: the receiver waits first, then the sender's command is timed
# from its start to its end (milliseconds on standard output).
timed() {
  rm -rf "$work/dst" && mkdir "$work/dst"
  cable 1000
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
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Data bytes that have reached end A (the receiver's) since the cable's
# counters were last set to 0.
bytes_in() { "$bin/morvane-cable" show | sed -n 's/^end-a-bytes-in: \([0-9]*\).*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The batch and its one file in turn, `runs` times each: the median of each.
compare() {  # name batch-path single-path
  local b=() s=() i
  for ((i = 0; i < runs; i++)); do
    b+=("$(timed "$2")")
    s+=("$(timed "$3")")
  done
  local bm sm
  bm=$(echo "${b[*]}" | median)
  sm=$(echo "${s[*]}" | median)
  echo "batch-time-$1: $bm ms"
  echo "single-time-$1: $sm ms"
  echo "batch-overhead-ratio-$1: $(ratio "$bm" "$sm") ratio"
}

# Files of random contents, each its own, written in one pass.
python3 - "$work" <<'EOF'
import os, sys
work = sys.argv[1]
rand = open('/dev/urandom', 'rb')
os.makedirs(f'{work}/small')
for i in range(1000):
    open(f'{work}/small/f{i:04d}', 'wb').write(rand.read(1024))
open(f'{work}/small-one', 'wb').write(rand.read(1000 * 1024))
for d in range(100):
    os.makedirs(f'{work}/tiny/d{d:02d}')
for i in range(100000):
    open(f'{work}/tiny/d{i % 100:02d}/f{i:06d}', 'wb').write(rand.read(100))
open(f'{work}/tiny-one', 'wb').write(rand.read(10 * 1000 * 1000))
EOF

compare small "$work/small" "$work/small-one"
compare tiny "$work/tiny" "$work/tiny-one"

# The first handshake: the time from the sender's start until the first
# byte reaches the receiver's end of the cable, as the cable's counters
# show it. That byte is the first of the manifest's transfer, which goes
# right after the sender's first handshake; before it the sender lists a
# tree of 20 GiB in four sparse files, which it does without reading them.
mkdir -p "$work/huge"
for i in 0 1 2 3; do truncate -s 5G "$work/huge/p$i"; done
cable 1000
rm -rf "$work/dst" && mkdir "$work/dst"
"$bin/morvane-cli" receive --dir "$work/dst" >"$work/receive.out" 2>&1 &
receiver=$!
sleep 0.5
start=$(now)
"$bin/morvane-cli" send "$work/huge" >"$work/send.out" 2>&1 &
sender=$!
until [ "$(bytes_in)" -gt 0 ]; do
  kill -0 "$sender" 2>/dev/null || { cat "$work/send.out" >&2; exit 1; }
  sleep 0.01
done
first=$(now)
kill -INT "$sender"
wait "$sender" || true
wait "$receiver" || true
awk -v t=$((first - start)) 'BEGIN { printf "batch-first-handshake-s: %.3f s\n", t / 1e9 }'

# Resume: one 48 MiB file, the batch stopped at half of it, then the same
# command again; what the rerun moves beside the file's size.
head -c $((48 << 20)) /dev/urandom >"$work/resume-one"
mkdir -p "$work/resume" && mv "$work/resume-one" "$work/resume/big"
cable 0
rm -rf "$work/dst" && mkdir "$work/dst"
"$bin/morvane-cli" receive --dir "$work/dst" >"$work/receive.out" 2>&1 &
receiver=$!
sleep 0.5
"$bin/morvane-cli" send "$work/resume" >"$work/send.out" 2>&1 &
sender=$!
until [ "$(bytes_in)" -ge $((24 << 20)) ]; do
  kill -0 "$sender" 2>/dev/null || { cat "$work/send.out" >&2; exit 1; }
  sleep 0.001
done
kill -INT "$sender"
wait "$sender" || true
wait "$receiver" || true
"$bin/morvane-cable" set --reset-counters >/dev/null
"$bin/morvane-cli" receive --dir "$work/dst" >"$work/receive.out" 2>&1 &
receiver=$!
sleep 0.5
"$bin/morvane-cli" send "$work/resume" >"$work/send.out" 2>&1 || { cat "$work/send.out" >&2; exit 1; }
wait "$receiver"
cmp -s "$work/resume/big" "$work/dst/resume/big" || { echo "bench: the resumed file differs" >&2; exit 1; }
moved=$(bytes_in)
awk -v m="$moved" -v s=$((48 << 20)) 'BEGIN { printf "batch-resume-moved-share: %.3f share\n", m / s }'

"$bin/morvane-bench-batch-memory" --entries 1000 --side manifest --dir "$work/small"
"$bin/morvane-bench-batch-memory" --entries 100000 --side sender --dir "$work/memory"
"$bin/morvane-bench-batch-memory" --entries 100000 --side receiver --dir "$work/memory"
