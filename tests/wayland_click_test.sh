#!/usr/bin/env bash
# The real program on Wayland at scale 2: a headless sway of the test's own
# is started, the program is opened with a clip, Convert is clicked through
# sway's own pointer, and the converted file must appear.
#
#   wayland_click_test.sh PROGRAM-FOLDER
#
# Needs sway, swaymsg, jq, python3, ffmpeg and Qt's Wayland platform plugin.
#
# Exits 77 (skipped) with the reason when no compositor can start here.
# Every wait polls for its condition up to a deadline; only the processes
# the test started are stopped.
set -uo pipefail
program_folder=$1
helpers=$(cd "$(dirname "$0")/helpers" && pwd)
skip_code=77

skip() {
  echo "SKIPPED: $*"
  if [ -n "${SONABRIX_SKIPPED_LOG:-}" ]; then
    echo "sonabrix_wayland: $*" >> "$SONABRIX_SKIPPED_LOG"
  fi
  exit "$skip_code"
}
fail() {
  echo "FAILED: $*" >&2
  for log in "$work/sway.log" "$work/sonabrix.log"; do
    [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

command -v sway >/dev/null || skip "sway is not installed (scripts/deps.sh installs it)"
command -v swaymsg >/dev/null || skip "swaymsg is not installed"
command -v jq >/dev/null || skip "jq is not installed (scripts/deps.sh installs it)"
command -v python3 >/dev/null || skip "python3 is not installed"

work=$(mktemp -d)
sway_pid=
pointer_pid=
program_pid=
cleanup() {
  for pid in $program_pid $pointer_pid $sway_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the command succeeds, up to the given seconds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# sway will not run as root: there it runs as nobody, in a runtime folder
# of that user's that the test (as root) may still use.
chmod 755 "$work"
runtime="$work/run"
mkdir -m 700 "$runtime"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$runtime"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
cat > "$work/sway.config" <<'EOF'
output HEADLESS-1 resolution 3200x2400
for_window [app_id=".*"] floating enable
default_border none
default_floating_border none
xwayland disable
EOF
chmod 644 "$work/sway.config"

env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/sway.config" > "$work/sway.log" 2>&1 &
sway_pid=$!

sway_ready() {
  kill -0 "$sway_pid" 2>/dev/null || return 2
  local socket display
  socket=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -print -quit)
  display=$(find "$runtime" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' -print -quit)
  [ -n "$socket" ] && [ -n "$display" ] || return 1
  swaymsg -s "$socket" -t get_version >/dev/null 2>&1 || return 1
  SWAYSOCK=$socket
  WAYLAND_SOCKET_PATH=$display
}
if ! wait_for 15 sway_ready; then
  skip "no Wayland compositor could start here: $(tail -n 3 "$work/sway.log" | tr '\n' ' ')"
fi
swayipc() { swaymsg -s "$SWAYSOCK" "$@"; }

# The headless compositor has no pointer of its own: a virtual one is made
# before the program starts, so that the program has a pointer from its start.
read -r layout_width layout_height < <(swayipc -t get_outputs | jq -r '.[0].rect | "\(.width) \(.height)"')
coproc POINTER { XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_SOCKET_PATH" \
  exec python3 "$helpers/wayland_click.py" "$layout_width" "$layout_height" 2>"$work/pointer.log"; }
pointer_pid=$POINTER_PID
read -t 10 -r reply <&"${POINTER[0]}" && [ "$reply" = ready ] \
  || fail "no virtual pointer: $(cat "$work/pointer.log")"

# The program from a folder of the test's own, so that its settings (no
# output folder shown afterwards, the output folder) stay there.
cp -r "$program_folder" "$work/program"
mkdir -p "$work/program/Config" "$work/out"
cat > "$work/program/Config/UserSettings.ini" <<EOF
[USRInfo]
OutputFolder=$work/out
ShowOutputDirectory=0
EOF
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=176x144:rate=25:duration=2" \
  -f lavfi -i "sine=duration=2" -c:v libx264 -c:a aac "$work/clip.mp4" || fail "could not make the clip"

env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_SOCKET_PATH" \
  QT_QPA_PLATFORM=wayland QT_SCALE_FACTOR=2 QT_WAYLAND_DISABLE_WINDOWDECORATION=1 \
  "$work/program/sonabrix" "$work/clip.mp4" > "$work/sonabrix.log" 2>&1 &
program_pid=$!

# The program's windows as sway sees them: "width height x y name" each.
windows() {
  swayipc -t get_tree | jq -r --argjson pid "$program_pid" \
    '.. | objects | select(.pid? == $pid) | "\(.rect.width) \(.rect.height) \(.rect.x) \(.rect.y) \(.name)"'
}
# The main window alone, at twice its designed 719 x 511: under Wayland it
# comes up once the splash (listing the clip meanwhile) has closed.
main_alone() {
  kill -0 "$program_pid" 2>/dev/null || fail "sonabrix ended before Convert was clicked"
  local shown
  shown=$(windows)
  [ "$(printf '%s\n' "$shown" | grep -c .)" = 1 ] || return 1
  read -r width height x y _ <<<"$shown"
  [ "$width" -ge 1438 ] && [ "$height" -ge 1022 ]
}
# A click that comes while a modal window of start-up (the splash) is still
# on its way is lost as it would be for a person; the test then clicks
# again once the main window is alone, a few times at most.
click_convert() {
  click_x=$((x + width - 144))
  click_y=$((y + height - 98))
  echo "click $click_x $click_y" >&"${POINTER[1]}"
  read -t 10 -r reply <&"${POINTER[0]}" && [ "$reply" = clicked ] \
    || fail "the virtual pointer could not click: $(cat "$work/pointer.log")"
}
started() {
  kill -0 "$program_pid" 2>/dev/null || fail "sonabrix ended during the conversion"
  windows | grep -q ' Converting' || [ -n "$(find "$work/out" -name 'clip*.amr' -print -quit)" ]
}
for attempt in 1 2 3 4; do
  wait_for 30 main_alone || fail "the main window did not come up alone: $(windows | tr '\n' ';')"
  click_convert
  wait_for 5 started && break
  [ "$attempt" -lt 4 ] || fail "Convert clicked $attempt times at ($click_x, $click_y), no conversion started"
done

# The output appears whole, under its final name, or not at all.
converted() {
  kill -0 "$program_pid" 2>/dev/null || fail "sonabrix ended during the conversion"
  [ -n "$(find "$work/out" -name 'clip*.amr' -size +0 -print -quit)" ]
}
wait_for 60 converted || fail "no output after clicking Convert; windows: $(windows | tr '\n' ';')"
echo "converted on Wayland at scale 2: $(find "$work/out" -name 'clip*.amr' -printf '%f %s bytes')"
exit 0
