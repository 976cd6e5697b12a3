#!/usr/bin/env bash
# Batches end to end, as people would copy folders and many files: copies of
# the window program and morvane-cli on one simulated cable, under Xvfb with
# openbox, driven by real input events from xdotool.
#   1. A window that pressed "Receive" takes a folder that morvane-cli sends,
#      whole (the tool ends with 0, the trees are equal); the window shows
#      the batch under way and then its summary, its status tool tip the
#      summary's lines.
#   2. A folder sent from one window by its "Send folder" (the folder list's
#      context menu, opened by Shift+F10) arrives in the other.
#   3. Three files highlighted in a window (a click, two Ctrl+clicks) and
#      sent arrive together at morvane-cli receive, which ends with 0.
#   4. Ctrl-C of morvane-cli while a window receives its batch ends both: the
#      tool with 130, the window showing the batch ended early.
# The screenshots of 1 are the ones in docs/screenshots (batch-under-way.png,
# batch-summary.png).
#
#   run_batch.sh MORVANE MORVANE_CABLE MORVANE_CLI RENDER_LABELS ARTIFACT_DIR
set -euo pipefail
morvane=$1 cable=$2 cli=$3 render=$4 artifacts=$5
mkdir -p "$artifacts"
. "$(dirname "$0")/e2e_lib.sh"

"$cable" create --port 378h --access-ns 100 >/dev/null
block=64510
implementation="8-bit implementation"

crossed() { "$cable" show --port 378h | sed -n 's/^crossed-bytes: //p'; }
crossed_more_than() { [ "$(crossed)" -gt "$1" ]; }
# morvane-cli in the background, its exit status in FILE once it ends, its
# process id in FILE.pid.
cli_in_background() {  # STATUS-FILE LOG ARGS...
  local status_file=$1 log=$2; shift 2
  rm -f "$status_file" "$status_file.pid"
  ( "$cli" "$@" >"$log" 2>&1 &
    echo $! >"$status_file.pid"
    status=0; wait $! || status=$?; echo "$status" >"$status_file" ) &
  pids+=($!)
  wait_for 10 "morvane-cli to start" test -s "$status_file.pid"
  pids+=("$(cat "$status_file.pid")")
}
cli_ended() { test -s "$1"; }
cli_status_is() {  # STATUS-FILE EXPECTED LOG WHAT
  [ "$(cat "$1")" = "$2" ] || fail "$4: morvane-cli ended with $(cat "$1"), not $2: $(cat "$3")"
}
same_tree() {  # A B: the same entries with the same contents (symbolic links left out)
  diff -r --no-dereference -x link "$1" "$2" >/dev/null
}

# The trees: small files bundled, a file of many blocks, an empty folder, a
# symbolic link (skipped, and said so), a folder two deep.
make_tree() {  # DIRECTORY BIG-BLOCKS
  mkdir -p "$1/photos/day 1" "$1/empty"
  head -c 3000 /dev/urandom >"$1/notes.txt"
  head -c 70000 /dev/urandom >"$1/photos/day 1/img-001.jpg"
  head -c $(( $2 * block + 123 )) /dev/urandom >"$1/photos/big.raw"
  ln -s notes.txt "$1/link"
}

# --- 1. A window takes a folder from morvane-cli ---------------------------
start_window "$work/a" "$work/a.log"
a_pid=$started a_win=$shown
pick_port_378h "$a_win" "$a_pid"
make_tree "$work/src/tree" 40
click "$a_win" 82 236                        # "Receive"
# Slow enough that the batch is seen under way.
"$cable" set --port 378h --access-ns 1000 >/dev/null
cli_in_background "$work/cli1.status" "$work/cli1.log" send --port 378h "$work/src/tree"
wait_for 120 "the batch's big file to be under way" crossed_more_than $(( 5 * block ))
sleep 0.5
import -window "$a_win" "$artifacts/e2e-batch-under-way.png"
"$render" "$work/empty.png" Label15="$implementation" >/dev/null
n=$(differing "$artifacts/e2e-batch-under-way.png" "$work/empty.png" 361 240 190 14)
[ "${n%%.*}" -gt 20 ] || fail "the window showed no status while the batch was under way"
"$cable" set --port 378h --access-ns 100 >/dev/null
wait_for 180 "morvane-cli's send of the folder to end" cli_ended "$work/cli1.status"
cli_status_is "$work/cli1.status" 0 "$work/cli1.log" "the folder sent to a window"
same_tree "$work/src/tree" "$work/a/tree" || fail "the folder did not arrive whole: $(diff -r --no-dereference "$work/src/tree" "$work/a/tree" 2>&1 | head -5)"
summary=$(grep '^Batch: ' "$work/cli1.log") || fail "morvane-cli said no summary: $(cat "$work/cli1.log")"
"$render" "$work/expect-a.png" Label12="Data received" Label18="$summary" Label15="$implementation" >"$work/a.rects"
wait_for 60 "the receiving window's summary" labels_match "$a_win" "$work/expect-a.png" "$work/a.rects" \
  "$artifacts/e2e-batch-summary-window.png"
grep -qF "morvane: Skipped: \"tree/link\": a symbolic link, not followed" "$work/a.log" ||
  fail "the window did not say what was skipped: $(cat "$work/a.log")"
# The summary's lines in the status tool tip.
before=$(windows_of "$a_pid")
xdotool mousemove --window "$a_win" 385 246
wait_for 20 "the summary's tool tip" window_count_is "$a_pid" -gt "$before"
sleep 0.3
import -window root -crop 760x420+0+0 +repage "$artifacts/e2e-batch-summary.png"
xdotool mousemove --window "$a_win" 160 250
wait_for 20 "the tool tip to go" window_count_is "$a_pid" -eq "$before"
echo "e2e: a window took a folder from morvane-cli: $summary"

# --- 2. A folder from one window to another --------------------------------
mkdir -p "$work/b/folder/inner"
head -c 200000 /dev/urandom >"$work/b/folder/inner/data.bin"
head -c 10 /dev/urandom >"$work/b/folder/ten.bin"
for f in f1.txt f2.txt f3.txt f4.txt; do head -c 5000 /dev/urandom >"$work/b/$f"; done
start_window "$work/b" "$work/b.log"
b_pid=$started b_win=$shown
# Side by side: the first window stays at its place, this one moves right.
xdotool windowmove --sync "$b_win" 620 24
wait_for 10 "the second window to move" sh -c "xwininfo -id $b_win | grep -q 'Absolute upper-left X: *6[2-3][0-9]'"
pick_port_378h "$b_win" "$b_pid"
ends_held() { "$cable" show --port 378h | grep -c '^end-[ab]: held' | grep -qx 2; }
wait_for 10 "both windows to hold an end of the cable" ends_held
click "$a_win" 82 236                        # "Receive" in the other window
# In the sender's folder list: a click moves the highlight, End takes it to
# the last item, its one subfolder; Shift+F10 opens the context menu, whose
# "Send folder" Enter takes.
click "$b_win" 80 60
xdotool key End
before=$(windows_of "$b_pid")
xdotool key shift+F10
wait_for 10 "the folder list's context menu" window_count_is "$b_pid" -gt "$before"
sleep 0.2
import -window root -crop 760x420+0+0 +repage "$artifacts/e2e-batch-send-folder-menu.png"
xdotool key Return
wait_for 120 "the folder to arrive whole" same_tree "$work/b/folder" "$work/a/folder"
"$render" "$work/expect-b.png" Label12="Data transmitted" Label15="$implementation" >"$work/b.rects"
"$render" "$work/expect-a2.png" Label12="Data received" Label15="$implementation" >"$work/a2.rects"
wait_for 60 "the sending window's status" labels_match "$b_win" "$work/expect-b.png" "$work/b.rects" \
  "$artifacts/e2e-batch-folder-sender.png"
wait_for 60 "the receiving window's status" labels_match "$a_win" "$work/expect-a2.png" "$work/a2.rects" \
  "$artifacts/e2e-batch-folder-receiver.png"
echo "e2e: a folder went from one window to another by its \"Send folder\""

# --- 3. Three selected files to morvane-cli ----------------------------------
# The receiving window ends by its close box, which frees its end of the cable.
xdotool windowactivate --sync "$a_win" key alt+F4
wait_for 30 "the close box to end the receiving window" stopped "$a_pid"
mkdir -p "$work/c"
cli_in_background "$work/cli3.status" "$work/cli3.log" receive --port 378h --dir "$work/c"
# The file list: f1.txt, f2.txt, f3.txt, f4.txt from its top.
click "$b_win" 200 45                        # f1.txt
xdotool keydown ctrl mousemove --window "$b_win" 200 61 click 1 mousemove --window "$b_win" 200 77 click 1 keyup ctrl
sleep 0.2
click "$b_win" 82 203                        # "Send"
wait_for 120 "morvane-cli's receive of three files to end" cli_ended "$work/cli3.status"
cli_status_is "$work/cli3.status" 0 "$work/cli3.log" "three files sent from a window"
for f in f1.txt f2.txt f3.txt; do cmp -s "$work/b/$f" "$work/c/$f" || fail "$f did not arrive whole"; done
[ ! -e "$work/c/f4.txt" ] || fail "a file that was not selected went too"
grep -q '^Batch: 3 files, 0 folders: 3 copied' "$work/cli3.log" || fail "they did not go as one batch: $(cat "$work/cli3.log")"
wait_for 60 "the sending window's status" labels_match "$b_win" "$work/expect-b.png" "$work/b.rects" \
  "$artifacts/e2e-batch-files-sender.png"
echo "e2e: three files selected in a window arrived together at morvane-cli"

# --- 4. Ctrl-C of morvane-cli during a window's batch --------------------------
make_tree "$work/src/second" 60
click "$b_win" 82 236                        # "Receive"
"$cable" set --port 378h --access-ns 1000 >/dev/null
cli_in_background "$work/cli4.status" "$work/cli4.log" send --port 378h "$work/src/second"
wait_for 120 "the second batch to be under way" crossed_more_than $(( 3 * block ))
kill -INT "$(cat "$work/cli4.status.pid")"    # as Ctrl-C on its terminal
"$cable" set --port 378h --access-ns 100 >/dev/null
wait_for 60 "morvane-cli to end after Ctrl-C" cli_ended "$work/cli4.status"
cli_status_is "$work/cli4.status" 130 "$work/cli4.log" "Ctrl-C during a window's batch"
"$render" "$work/expect-early.png" Label12="Batch ended early: the other side stopped" Label15="$implementation" >"$work/early.rects"
wait_for 60 "the window to show the batch ended early" labels_match "$b_win" "$work/expect-early.png" \
  "$work/early.rects" "$artifacts/e2e-batch-ended-early.png"
grep -q 'morvane: Batch ended early: the other side stopped' "$work/b.log" ||
  fail "the window did not say why the batch ended: $(cat "$work/b.log")"
running "$b_pid" || fail "the window ended with the batch"
xdotool windowactivate --sync "$b_win" key alt+c
wait_for 30 "Alt+C to end the window" stopped "$b_pid"
status=0; wait "$b_pid" || status=$?
[ "$status" -eq 0 ] || fail "the window ended with status $status"
echo "e2e: Ctrl-C of morvane-cli ended its batch with 130 and the window's with \"Batch ended early\""
echo "e2e: screenshots in $artifacts"
