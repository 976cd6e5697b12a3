#!/usr/bin/env bash
# One file, end to end, as two people would send it: two copies of the
# window program on one simulated cable, under Xvfb with openbox, driven by
# real input events from xdotool. The receiver first presses "Receive"
# before choosing a port ("No valid port selected!"); both pick port 378h;
# the sender tries a FIFO, which is refused with a message too long for
# the status: its short form shows, the whole text is in its tool tip; the receiver presses "Receive" (the
# old failure must be gone from the screen while it waits) and, impatient,
# three times more; the sender clicks the file (its name has markup in it),
# tries Alt+S, Alt+R and Alt+P in the file-name box, the port box and the
# file list, and presses "Send". The file must arrive byte-identical, the
# readings of both windows must show the texts of a finished transfer, and
# no second receive may follow. The receiver ends by its close box; the
# sender then receives a file from the command-line tool (the readings of
# its send must be gone from the screen while it waits) and ends by Alt+C.
# The run compares the label areas of the screenshots with the same labels
# drawn by the window's own code.
#
#   run_e2e.sh MORVANE MORVANE_CABLE MORVANE_CLI RENDER_LABELS ARTIFACT_DIR
set -euo pipefail
morvane=$1 cable=$2 cli=$3 render=$4 artifacts=$5
mkdir -p "$artifacts"
. "$(dirname "$0")/e2e_lib.sh"

"$cable" create --port 378h --access-ns 100 >/dev/null

mkdir -p "$work/sender" "$work/receiver"
name='<font size=7>report.bin'   # a peer's text: shown as it stands
head -c 150000 /dev/urandom >"$work/sender/$name"
mkfifo "$work/sender/pipe"       # listed after it: no file to send

# Each copy starts in its own side's directory, which its browser then shows.
(cd "$work/sender" && exec "$morvane" >"$work/sender.log" 2>&1) &
sender_pid=$!; pids+=("$sender_pid")
(cd "$work/receiver" && exec "$morvane" >"$work/receiver.log" 2>&1) &
receiver_pid=$!; pids+=("$receiver_pid")
wait_for 60 "the sender's window" has_window "$sender_pid"
wait_for 60 "the receiver's window" has_window "$receiver_pid"
sender=$(window_of "$sender_pid")
receiver=$(window_of "$receiver_pid")
grep -q 'port access: simulated' "$work/sender.log" || fail "the program did not say its port access on stderr"
# A window that is up holds no capability and may gain none (also when root started it).
for line in 'CapInh:	0000000000000000' 'CapPrm:	0000000000000000' 'CapEff:	0000000000000000' \
            'CapAmb:	0000000000000000' 'NoNewPrivs:	1'; do
  grep -qP "^$line\$" "/proc/$sender_pid/status" ||
    fail "the window's /proc/PID/status lacks '$line': $(grep -E '^(Cap|NoNewPrivs)' "/proc/$sender_pid/status" | tr '\n' ' ')"
done
grep -E '^(Cap|NoNewPrivs)' "/proc/$sender_pid/status" >"$artifacts/e2e-window-status.txt"

# Side by side: the sender stays at its place, the receiver moves right.
xdotool windowmove --sync "$receiver" 620 24
wait_for 10 "the receiver to move" sh -c "xwininfo -id $receiver | grep -q 'Absolute upper-left X: *6[2-3][0-9]'"

# The part of SHOT that RECTS' first line names differs from EXPECTED.
area_differs() {  # SHOT EXPECTED RECTS
  local x y w h n
  read -r _ x y w h <"$3"
  n=$(differing "$1" "$2" "$x" "$y" "$w" "$h")
  [ "${n%%.*}" -gt $(( w * h / 50 )) ]
}
implementation="8-bit implementation"

# An earlier failure on the receiving side: "Receive" with no port chosen.
click "$receiver" 82 236
"$render" "$work/failed.png" Label12="No valid port selected!" >"$work/failed.rects"
wait_for 30 "the receiver's failure" labels_match "$receiver" "$work/failed.png" "$work/failed.rects" \
  "$artifacts/e2e-receiver-failed.png"

pick_port_378h "$sender" "$sender_pid"
pick_port_378h "$receiver" "$receiver_pid"
ends_held() { "$cable" show --port 378h | grep -c '^end-[ab]: held' | grep -qx 2; }
wait_for 10 "both windows to hold an end of the 378h cable" ends_held

# The sender tries the FIFO: refused with a message wider than its place,
# which shows its short form.
click "$sender" 200 61                    # "pipe", the second file of the list
click "$sender" 82 203                    # "Send"
refusal='Not a regular file, not sent'
"$render" "$work/refused.png" Label12="$refusal" Label15="$implementation" >"$work/refused.rects"
wait_for 30 "the sender's refusal, in short" labels_match "$sender" "$work/refused.png" "$work/refused.rects" \
  "$artifacts/e2e-sender-long-message.png"
# Resting the pointer on it shows the whole text in a tool tip.
before=$(windows_of "$sender_pid")
read -r _ x y w h <"$work/refused.rects"
xdotool mousemove --window "$sender" $((x + w / 2)) $((y + h / 2))
wait_for 20 "the refusal's tool tip" window_count_is "$sender_pid" -gt "$before"
sleep 0.3
import -window root "$artifacts/e2e-sender-tool-tip.png"

# The receiver waits for the sender: the old failure is gone from the screen.
click "$receiver" 82 236                  # "Receive"
"$render" "$work/waiting.png" Label15="$implementation" >/dev/null
sleep 1
import -window "$receiver" "$artifacts/e2e-receiver-waiting.png"
area_differs "$artifacts/e2e-receiver-waiting.png" "$work/waiting.png" "$work/failed.rects" &&
  fail "the receiver still shows its earlier failure while it waits"
area_differs "$artifacts/e2e-receiver-waiting.png" "$work/failed.png" "$work/failed.rects" ||
  fail "the comparison cannot tell the failure from an empty status"
# Three impatient clicks on "Receive" while it waits: dropped, not queued.
xdotool mousemove --window "$receiver" 82 236 click --repeat 3 --delay 200 1

click "$sender" 200 45                    # the file, first in the sender's list
# Alt with a letter that is no accelerator, in the file-name box, the port
# box and the file list, changes nothing: the send below still sends this
# file over this port.
for place in "150 21" "420 31" "200 45"; do
  click "$sender" $place
  xdotool key alt+s alt+r alt+p
done
click "$sender" 82 203                    # "Send"

wait_for 120 "the file to arrive whole" cmp -s "$work/sender/$name" "$work/receiver/$name"

# The readings, as the window's own code draws them.
size=$(stat -c %s "$work/sender/$name")
"$render" "$work/expect-sender.png" Label12="Data transmitted" Label15="$implementation" \
  Label18="$name" Label8="$size" Label6=3 Label19=64512 >"$work/sender.rects"
"$render" "$work/expect-receiver.png" Label12="Data received" Label15="$implementation" \
  Label18="$name" Label8="$size" Label6=3 Label19=64512 >"$work/receiver.rects"
"$render" "$work/wrong.png" Label12="Data received" >"$work/wrong.rects"

wait_for 60 "the sender's readings" labels_match "$sender" "$work/expect-sender.png" "$work/sender.rects" "$artifacts/e2e-sender.png"
wait_for 60 "the receiver's readings" labels_match "$receiver" "$work/expect-receiver.png" "$work/receiver.rects" "$artifacts/e2e-receiver.png"
# The comparison can tell texts apart: the sender's status is not the receiver's.
read -r _ x y w h <"$work/wrong.rects"
n=$(differing "$artifacts/e2e-sender.png" "$work/wrong.png" "$x" "$y" "$w" "$h")
[ "${n%%.*}" -gt $(( w * h / 50 )) ] || fail "the label comparison cannot tell \"Data transmitted\" from \"Data received\""

import -window root "$artifacts/e2e-screen.png"
cp "$work/expect-sender.png" "$artifacts/e2e-expected-sender.png"

# No second receive followed the first: the receiver's end of the cable,
# which a waiting receive reads millions of times a second, stays still.
receiver_end=$("$cable" show --port 378h | sed -n "s/^end-\([ab]\): held by process $receiver_pid\$/\1/p")
[ -n "$receiver_end" ] || fail "the receiver holds no end of the cable"
reads() { "$cable" show --port 378h | sed -n "s/^end-$receiver_end-register-reads: //p"; }
first=$(reads); sleep 2; second=$(reads)
[ "$first" = "$second" ] || fail "the receiver ran another operation after the transfer ($first, then $second register reads)"

# The receiver ends by its close box (openbox's Alt+F4 asks the window to
# close, as the box does), with status 0.
xdotool windowactivate --sync "$receiver" key alt+F4
wait_for 30 "the close box to end the receiver" stopped "$receiver_pid"
status=0; wait "$receiver_pid" || status=$?
[ "$status" -eq 0 ] || fail "the receiver ended with status $status"

# The sender, every reading of its send still shown, now receives: while it
# waits, none of those texts is left on the screen. The command-line tool
# sends it a file over the end the receiver has left.
"$render" "$work/receiving.png" Label15="$implementation" >/dev/null
click "$sender" 82 236                    # "Receive"
sleep 1
labels_match "$sender" "$work/receiving.png" "$work/sender.rects" "$artifacts/e2e-sender-receiving.png" ||
  fail "the sender still shows the readings of its send while it waits to receive ($(cat "$artifacts/e2e-sender-receiving.png.why"))"
head -c 3000 /dev/urandom >"$work/back.bin"
"$cli" send --port 378h "$work/back.bin" >"$work/cli-send.log" 2>&1 || fail "the command-line send failed: $(cat "$work/cli-send.log")"
wait_for 60 "the file sent back to arrive whole" cmp -s "$work/back.bin" "$work/sender/back.bin"
"$render" "$work/expect-back.png" Label12="Data received" Label15="$implementation" \
  Label18=back.bin Label8=3000 Label6=1 Label19=64512 >"$work/back.rects"
wait_for 60 "the sender's readings of the receive" labels_match "$sender" "$work/expect-back.png" "$work/back.rects" \
  "$artifacts/e2e-sender-received.png"

# Alt+C ends the sender with status 0.
xdotool windowactivate --sync "$sender" key alt+c
wait_for 30 "Alt+C to end the sender" stopped "$sender_pid"
status=0; wait "$sender_pid" || status=$?
[ "$status" -eq 0 ] || fail "the sender ended with status $status"
echo "e2e: the file arrived byte-identical ($size bytes); both windows show their readings;" \
  "the receiver's end stayed at $second register reads after it"
echo "e2e: screenshots in $artifacts"
