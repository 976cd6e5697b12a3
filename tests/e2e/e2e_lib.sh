# What the end-to-end runs share: a work directory, an X server with openbox,
# the clean-up, and the helpers that find, click and count windows. Sourced
# after setting morvane, cable and artifacts; sets work, ns, pids, DISPLAY.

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

# wait_for_quietly SECONDS COMMAND...: the same, false when it gave up.
wait_for_quietly() {
  local tries=$(($1 * 10)); shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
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

window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Morvane$' | head -n1; }
has_window() { [ -n "$(window_of "$1")" ]; }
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
running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }

# A copy of the window program started in DIRECTORY, its output in LOG.
start_window() {  # DIRECTORY LOG: sets started (its process) and shown (its window)
  mkdir -p "$1"
  (cd "$1" && exec "$morvane" >"$2" 2>&1) &
  started=$!; pids+=("$started")
  wait_for 60 "a window" has_window "$started"
  shown=$(window_of "$started")
}

# Screenshots against the expected rendering of the labels.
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
