#!/usr/bin/env bash
# The transfer's figures: two morvane-cli processes over the simulated cable,
# next to the same bytes crossing the same cable without the operations;
# the operations' own processor time beside the cable's; the ISA access
# cost's efficiency and access counts; peak memory.
set -euo pipefail
bin=${MORVANE_BENCH_BIN:?run through bench/run}
mib=$((1 << 20))
runs=${MORVANE_BENCH_RUNS:-5}
field() { awk -v k="$1:" '$1 == k { print $2 }'; }
lowest() { sort -g | head -1; }
highest() { sort -g | tail -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Throughput of 256 MiB at access cost 0: two morvane-cli processes, and
# what share they reach of the same bytes crossing the same cable without
# the operations (ports of the transfer's width, runs taken in turns with
# the transfer's). Medians of a few runs, with the lowest and highest, since
# the machine's speed jumps between runs (on a virtual machine two
# processors may share a cache at one moment and not at the next). The
# cable's own rate is the cable benchmark's figure.
for width in 8 16; do
  mode=$([ "$width" = 8 ] && echo byte || echo word)
  cable=() xfer=()
  for ((i = 0; i < runs; i++)); do
    cable+=("$("$bin/morvane-bench-transfer" --bytes $((256 * mib)) --width "$width" --cable-only 2>/dev/null | field cable-throughput)")
    xfer+=("$("$bin/morvane-bench-transfer" --bytes $((256 * mib)) --width "$width" | field transfer-throughput)")
  done
  echo "transfer-throughput-$mode: $(printf '%s\n' "${xfer[@]}" | median) MB/s"
  echo "transfer-throughput-$mode-lowest: $(printf '%s\n' "${xfer[@]}" | lowest) MB/s"
  echo "transfer-throughput-$mode-highest: $(printf '%s\n' "${xfer[@]}" | highest) MB/s"
  echo "transfer-share-of-cable-$mode: $(ratio "$(printf '%s\n' "${xfer[@]}" | median)" "$(printf '%s\n' "${cable[@]}" | median)") ratio"
done

# What the operations cost of their own: each side's processor time per MB
# outside the port accesses (checksums, file reads and writes, the code
# around each access, the displays), beside its processor time inside them
# (the cable, and the waits while they go on), split by samples of the same
# transfer of 64 MiB at access cost 0. Medians of the runs, the lowest and
# highest of the operations' part beside them.
for width in 8 16; do
  mode=$([ "$width" = 8 ] && echo byte || echo word)
  outs=()
  for ((i = 0; i < runs; i++)); do
    outs+=("$("$bin/morvane-bench-operations" --bytes $((64 * mib)) --width "$width" 2>/dev/null)")
  done
  for side in sender receiver; do
    own=$(for o in "${outs[@]}"; do field "operations-cpu-$side" <<<"$o"; done)
    cab=$(for o in "${outs[@]}"; do field "cable-cpu-$side" <<<"$o"; done)
    echo "operations-cpu-$side-$mode: $(median <<<"$own") ms/MB"
    echo "operations-cpu-$side-$mode-lowest: $(lowest <<<"$own") ms/MB"
    echo "operations-cpu-$side-$mode-highest: $(highest <<<"$own") ms/MB"
    echo "cable-cpu-$side-$mode: $(median <<<"$cab") ms/MB"
  done
done

# At the ISA access cost the protocol allows 16 bytes per 17 accesses (byte
# mode) or per 9 (word mode): a chunk and its one successful flag test.
for width in 8 16; do
  mode=$([ "$width" = 8 ] && echo byte || echo word)
  accesses=$([ "$width" = 8 ] && echo 17 || echo 9)
  run=$("$bin/morvane-bench-transfer" --bytes $((4 * mib)) --width "$width" --access-ns 1000)
  xfer=$(field transfer-throughput <<<"$run")
  cable=$("$bin/morvane-bench-transfer" --bytes $((4 * mib)) --width "$width" --access-ns 1000 --cable-only 2>/dev/null | field cable-throughput)
  bound=$(awk -v n="$accesses" 'BEGIN { printf "%.6f", 16 / (n * 1000e-9) / 1e6 }')
  echo "isa-efficiency-$mode: $(ratio "$xfer" "$bound") ratio"
  # What the cable alone reaches of the same bound: the simulated access
  # costs a little more than its nominal 1 us.
  echo "isa-efficiency-cable-only-$mode: $(ratio "$cable" "$bound") ratio"
  suffix=$([ "$width" = 8 ] && echo "" || echo "-word")
  echo "accesses-per-byte-sender$suffix: $(field accesses-per-byte-sender <<<"$run") accesses"
  echo "accesses-per-byte-receiver$suffix: $(field accesses-per-byte-receiver <<<"$run") accesses"
done

# Peak memory: nothing of either process grows with the file.
small=$("$bin/morvane-bench-transfer" --bytes $((1 * mib)) --width 16)
large=$("$bin/morvane-bench-transfer" --bytes $((1024 * mib)) --width 16)
growth=0
for side in sender receiver; do
  a=$(field "peak-rss-$side" <<<"$small")
  b=$(field "peak-rss-$side" <<<"$large")
  echo "peak-rss-1m-$side: $a KiB"
  echo "peak-rss-1g-$side: $b KiB"
  growth=$(awk -v g="$growth" -v d=$((b - a)) 'BEGIN { print (d > g ? d : g) }')
done
echo "rss-growth-1g: $growth KiB"
