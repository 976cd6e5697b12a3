#!/usr/bin/env bash
# One file, end to end, as two people would send it: two copies of the
# window program on one simulated cable, under Xvfb with openbox, driven by
# real input events from xdotool. Both pick port 378h, the sender clicks the
# file, the receiver presses "Receive", the sender "Send". The file must
# arrive byte-identical, and the readings of both windows must show the
# texts of a finished transfer; the run compares the label areas of the
# screenshots with the same labels drawn by the window's own code.
#
#   run_e2e.sh MORVANE MORVANE_CABLE RENDER_LABELS ARTIFACT_DIR
set -euo pipefail
morvane=$1 cable=$2 render=$3 artifacts=$4
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-e2e.XXXXXX")
ns="e2e-$$"
pids=()

fail() {
  echo "e2e: FAIL: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && cp "$log" "$artifacts/e2e-$(basename "$log")"; done
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$artifacts/e2e-failure.png" 2>/dev/null || true
    xwininfo -root -tree >"$artifacts/e2e-failure-windows.txt" 2>&1 || true
  fi
  exit 1
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$cable" remove --all --namespace "$ns" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS DESCRIPTION COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local limit=$1 what=$2; shift 2
  local tries=$((limit * 10))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "gave up waiting for $what"
    sleep 0.1
  done
}

# An X server on a display number it chooses itself, so parallel runs never clash.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 30 "Xvfb to start" grep -q '[0-9]' "$work/display"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
unset QT_QPA_PLATFORM
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 30 "the window manager" wm_running

export MORVANE_PORT_ACCESS=simulated MORVANE_CABLE_NAMESPACE="$ns"
"$cable" create --port 378h --access-ns 100 >/dev/null

mkdir -p "$work/sender" "$work/receiver"
name=report.bin
head -c 150000 /dev/urandom >"$work/sender/$name"

# Each copy starts in its own side's directory, which its browser then shows.
(cd "$work/sender" && exec "$morvane" >"$work/sender.log" 2>&1) &
sender_pid=$!; pids+=("$sender_pid")
(cd "$work/receiver" && exec "$morvane" >"$work/receiver.log" 2>&1) &
receiver_pid=$!; pids+=("$receiver_pid")
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Morvane$' | head -n1; }
has_window() { [ -n "$(window_of "$1")" ]; }
wait_for 60 "the sender's window" has_window "$sender_pid"
wait_for 60 "the receiver's window" has_window "$receiver_pid"
sender=$(window_of "$sender_pid")
receiver=$(window_of "$receiver_pid")
grep -q 'port access: simulated' "$work/sender.log" || fail "the program did not say its port access on stderr"

# Side by side: the sender stays at its place, the receiver moves right.
xdotool windowmove --sync "$receiver" 620 24
wait_for 10 "the receiver to move" sh -c "xwininfo -id $receiver | grep -q 'Absolute upper-left X: *6[2-3][0-9]'"

# Clicks land at places in a window's client area.
click() { xdotool windowactivate --sync "$1" mousemove --window "$1" "$2" "$3" click 1; }
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }
window_count_is() { [ "$(windows_of "$1")" "$2" "$3" ]; }  # PID -gt|-eq N

pick_port_378h() {  # WINDOW PID: opens the port list and takes its second item
  local before
  before=$(windows_of "$2")
  click "$1" 461 31                       # the port box's arrow
  wait_for 10 "the port list to open" window_count_is "$2" -gt "$before"
  xdotool key Home Down Return           # to the list, which has the keyboard now
  wait_for 10 "the port list to close" window_count_is "$2" -eq "$before"
}
pick_port_378h "$sender" "$sender_pid"
pick_port_378h "$receiver" "$receiver_pid"
ends_held() { "$cable" show --port 378h | grep -c '^end-[ab]: held' | grep -qx 2; }
wait_for 10 "both windows to hold an end of the 378h cable" ends_held

click "$sender" 200 45                    # the one file in the sender's file list
click "$receiver" 82 236                  # "Receive": waits for the sender
click "$sender" 82 203                    # "Send"

wait_for 120 "the file to arrive whole" cmp -s "$work/sender/$name" "$work/receiver/$name"

# The readings, as the window's own code draws them.
size=$(stat -c %s "$work/sender/$name")
"$render" "$work/expect-sender.png" Label12="Data transmitted" Label15="8-bit implementation" \
  Label18="$name" Label8="$size" Label6=3 Label19=64512 >"$work/sender.rects"
"$render" "$work/expect-receiver.png" Label12="Data received" Label15="8-bit implementation" \
  Label18="$name" Label8="$size" Label6=3 Label19=64512 >"$work/receiver.rects"
"$render" "$work/wrong.png" Label12="Data received" >"$work/wrong.rects"

differing() {  # SHOT EXPECTED X Y W H -> pixels that differ
  local geometry="$5x$6+$3+$4"
  convert "$1" -crop "$geometry" +repage "$work/shot-part.png"
  convert "$2" -crop "$geometry" +repage "$work/expected-part.png"
  compare -metric AE -fuzz 8% "$work/shot-part.png" "$work/expected-part.png" null: 2>&1 || true
}
labels_match() {  # WINDOW EXPECTED RECTS SHOT
  import -window "$1" "$4"
  local label x y w h n
  : >"$4.txt"
  while read -r label x y w h; do
    n=$(differing "$4" "$2" "$x" "$y" "$w" "$h")
    echo "$label at $x,$y ${w}x$h: $n pixels differ" >>"$4.txt"
    [ "${n%%.*}" -le $(( w * h / 50 )) ] || { echo "$label differs in $n pixels" >"$4.why"; return 1; }
  done <"$3"
}
wait_for 60 "the sender's readings" labels_match "$sender" "$work/expect-sender.png" "$work/sender.rects" "$artifacts/e2e-sender.png"
wait_for 60 "the receiver's readings" labels_match "$receiver" "$work/expect-receiver.png" "$work/receiver.rects" "$artifacts/e2e-receiver.png"
# The comparison can tell texts apart: the sender's status is not the receiver's.
read -r _ x y w h <"$work/wrong.rects"
n=$(differing "$artifacts/e2e-sender.png" "$work/wrong.png" "$x" "$y" "$w" "$h")
[ "${n%%.*}" -gt $(( w * h / 50 )) ] || fail "the label comparison cannot tell \"Data transmitted\" from \"Data received\""

import -window root "$artifacts/e2e-screen.png"
cp "$work/expect-sender.png" "$artifacts/e2e-expected-sender.png"

# Both end with status 0: the sender by Alt+C, the receiver by its close box
# (openbox's Alt+F4 asks the window to close, as the box does).
running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }
xdotool windowactivate --sync "$sender" key alt+c
wait_for 30 "Alt+C to end the sender" stopped "$sender_pid"
xdotool windowactivate --sync "$receiver" key alt+F4
wait_for 30 "the close box to end the receiver" stopped "$receiver_pid"
status=0; wait "$sender_pid" || status=$?
[ "$status" -eq 0 ] || fail "the sender ended with status $status"
status=0; wait "$receiver_pid" || status=$?
[ "$status" -eq 0 ] || fail "the receiver ended with status $status"
echo "e2e: the file arrived byte-identical ($size bytes); both windows show their readings"
echo "e2e: screenshots in $artifacts"
