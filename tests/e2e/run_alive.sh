#!/usr/bin/env bash
# The window stays alive while it waits and while it transfers, under Xvfb
# with openbox. A window that waits for a sender shows the busy cursor and
# tells in its status tool tip what it waits for; another window dragged
# over it and away leaves no trace, since it repaints; its close box ends
# it within a second, with its end of the cable at rest and free. A second
# window receives from the command-line tool; its close box, pressed after
# a few blocks, ends it as quickly, the whole blocks kept as "<name>.part",
# and the sender ends with its time-out.
#
#   run_alive.sh MORVANE MORVANE_CABLE MORVANE_CLI CURSOR_IMAGE ARTIFACT_DIR
set -euo pipefail
morvane=$1 cable=$2 cli=$3 cursor=$4 artifacts=$5
mkdir -p "$artifacts"
. "$(dirname "$0")/e2e_lib.sh"

"$cable" create --port 378h --access-ns 1000 >/dev/null
block=64510

end_of() {  # PID: the end of the cable it holds, a or b
  "$cable" show --port 378h | sed -n "s/^end-\([ab]\): held by process $1\$/\1/p"
}
end_at_rest() {  # END: free, idle control lines, an empty FIFO
  local shown
  shown=$("$cable" show --port 378h)
  grep -qx "end-$1: free" <<<"$shown" && grep -qx "end-$1-dcr: 08h" <<<"$shown" &&
    grep -qx "end-$1-fifo: 0 bytes" <<<"$shown"
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Presses the close box (openbox's Alt+F4 asks the window to close, as the
# box does) and prints how many milliseconds the window took to go from the
# screen and the process to end ("none" when it did not end in 10 s).
close_and_time() {  # WINDOW PID
  local start gone=""
  xdotool windowactivate --sync "$1"
  start=$(now_ms)
  xdotool key alt+F4
  local tries=1000
  while running "$2"; do
    [ -n "$gone" ] || has_window "$2" || gone=$(( $(now_ms) - start ))
    tries=$((tries - 1)); [ "$tries" -gt 0 ] || { echo none; return; }
    sleep 0.01
  done
  echo "${gone:-$(( $(now_ms) - start ))} $(( $(now_ms) - start ))"
}
# The process ended with status 0 and said it was interrupted.
ended_interrupted() {  # PID LOG
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "the window ended with status $status"
  grep -qx 'morvane: interrupted' "$2" || fail "the window did not say it was interrupted: $(cat "$2")"
}
same_picture() {  # A B: at most a few pixels differ
  local n
  n=$(compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true)
  [ "${n%%.*}" -le 50 ]
}
# The window goes within a second; the process may take longer to end on a
# machine busy with other tests (or checking for leaks as it ends).
window_bound_ms=1000 process_bound_ms=10000
closed_in_time() {  # WHAT "GONE ENDED"
  [ "$2" != none ] || fail "the close box did not end the $1 window"
  local gone=${2% *} ended=${2#* }
  echo "e2e: the close box took the $1 window from the screen in $gone ms, its process ended in $ended ms"
  [ "$gone" -le "$window_bound_ms" ] || fail "the close box took $gone ms to take the $1 window away"
  [ "$ended" -le "$process_bound_ms" ] || fail "the $1 window's process took $ended ms to end"
}

# --- A waiting window ---------------------------------------------------
start_window "$work/waiting" "$work/waiting.log"
waiter=$started win=$shown
pick_port_378h "$win" "$waiter"
background="160 250"                          # between the two frames: the window itself
xdotool mousemove --window "$win" $background
sleep 0.3
idle_cursor=$("$cursor")
click "$win" 82 236                           # "Receive": waits for a sender
xdotool mousemove --window "$win" $background
busy() { [ "$("$cursor")" != "$idle_cursor" ]; }
wait_for 20 "the busy cursor over the waiting window" busy

# The status label's tool tip, the pointer resting on the empty status.
before=$(windows_of "$waiter")
xdotool mousemove --window "$win" 420 246
wait_for 20 "the status tool tip of the waiting window" window_count_is "$waiter" -gt "$before"
sleep 0.3
import -window root -crop 700x400+0+0 +repage "$artifacts/alive-waiting-tool-tip.png"
xdotool mousemove --window "$win" $background
wait_for 20 "the tool tip to go" window_count_is "$waiter" -eq "$before"

# Another window dragged over it and away: the waiting window repaints.
# The other window comes up beside it and takes the focus first, so that
# both pictures show the waiting window inactive.
xlogo -geometry 400x250+800+400 >"$work/xlogo.log" 2>&1 &
logo_pid=$!; pids+=("$logo_pid")
logo_window() { xdotool search --onlyvisible --classname '^xlogo$' 2>/dev/null | head -n1; }
logo_shown() { [ -n "$(logo_window)" ]; }
wait_for 30 "the covering window" logo_shown
logo=$(logo_window)
xdotool windowactivate --sync "$logo"
sleep 0.5
import -window "$win" "$work/before.png"
for x in 600 300 60; do xdotool windowmove --sync "$logo" "$x" 60; sleep 0.1; done
sleep 0.3
import -window "$win" "$work/covered.png"
same_picture "$work/before.png" "$work/covered.png" &&
  fail "the covering window does not show in the grab, so the comparison proves nothing"
for x in 300 600 800; do xdotool windowmove --sync "$logo" "$x" 400; sleep 0.1; done
repainted() { import -window "$win" "$work/after.png" && same_picture "$work/before.png" "$work/after.png"; }
if ! wait_for_quietly 10 repainted; then
  cp "$work/before.png" "$artifacts/alive-before-cover.png"
  cp "$work/after.png" "$artifacts/alive-after-cover.png"
  fail "the waiting window did not repaint where the other one was"
fi
cp "$work/after.png" "$artifacts/alive-repainted.png"
kill "$logo_pid" 2>/dev/null || true

# Its busy cursor goes when it is closed; the close box ends it at once.
end=$(end_of "$waiter")
[ -n "$end" ] || fail "the waiting window holds no end of the cable"
closed_in_time waiting "$(close_and_time "$win" "$waiter")"
ended_interrupted "$waiter" "$work/waiting.log"
wait_for 10 "the waiting window's end of the cable to be at rest" end_at_rest "$end"

# --- A window that receives -----------------------------------------------
start_window "$work/receiving" "$work/receiving.log"
receiver=$started win=$shown
pick_port_378h "$win" "$receiver"
head -c $((40 * block + 100)) /dev/urandom >"$work/big.bin"
click "$win" 82 236                           # "Receive"
( status=0; "$cli" send --port 378h "$work/big.bin" >"$work/cli-send.log" 2>&1 || status=$?
  echo "$status" >"$work/cli-send.status" ) &
crossed() { "$cable" show --port 378h | sed -n 's/^crossed-bytes: //p'; }
blocks_crossed() { [ "$(crossed)" -ge $((3 * block)) ]; }
wait_for 120 "a few blocks to cross" blocks_crossed
end=$(end_of "$receiver")
closed_in_time receiving "$(close_and_time "$win" "$receiver")"
ended_interrupted "$receiver" "$work/receiving.log"
wait_for 10 "the receiving window's end of the cable to be at rest" end_at_rest "$end"
# The sender's waits run out sooner at a cheaper access.
"$cable" set --port 378h --access-ns 100 >/dev/null
wait_for 120 "the sender to end" test -s "$work/cli-send.status"
[ "$(cat "$work/cli-send.status")" != 0 ] || fail "the sender reported success: $(cat "$work/cli-send.log")"
grep -q 'ECP timeout' "$work/cli-send.log" || fail "the sender did not end with its time-out: $(cat "$work/cli-send.log")"
[ ! -e "$work/receiving/big.bin" ] || fail "a file of the whole name was left"
part="$work/receiving/big.bin.part"
[ -f "$part" ] || fail "no .part kept"
kept=$(stat -c %s "$part")
[ "$kept" -ge "$block" ] && [ $((kept % block)) -eq 0 ] || fail "the .part holds $kept bytes, not whole blocks"
cmp -s -n "$kept" "$part" "$work/big.bin" || fail "the .part is not the file's start"
echo "e2e: the waiting window repainted, showed the busy cursor and its tool tip; the receiving" \
  "window kept $((kept / block)) whole blocks; both ends at rest"
