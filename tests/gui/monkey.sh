#!/usr/bin/env bash
# A random-input run of the real program: varnel in its own Xvfb, with a
# PulseAudio server of its own with a null sink, takes random clicks, drags,
# wheel turns (with and without Ctrl) and keys on every window it shows (the
# main window, its menus, the settings dialog, the check window, the help),
# and every box and file dialog is answered at random (a file of the run's
# folder, a missing one, Escape, Yes, No). By hand, not in CI:
#
#   tests/gui/monkey.sh SECONDS [PROGRAM]
#
# PROGRAM defaults to build/sanitize/app/varnel, a build with
# -DVARNEL_SANITIZE=ON. It ends with status 0 and a summary when the program
# neither crashed (ended other than by 終了 with status 0; it is started again
# after 終了), nor hung (its main thread not back waiting for events within
# 15 s of a pause), nor printed a sanitizer report, and when it leaves
# nothing in its temporary folder. MONKEY_SEED=N repeats a run's choices
# (not their timing); on a failure the screen is saved as monkey-failure.png
# in the current folder (MONKEY_FAILURE_SHOT=FILE to choose another).
#
# Leak checking is off, as in the window tests (memory Qt 6.4 never frees).
# Run as root, the program runs as the user nobody, so that a file dialog
# cannot write outside the run's folder and /tmp.
set -uo pipefail

seconds=${1:?usage: monkey.sh SECONDS [PROGRAM]}
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${2:-$root/build/sanitize/app/varnel}")
[ -x "$program" ] || { echo "no program at $program (build with -DVARNEL_SANITIZE=ON)" >&2; exit 2; }
seed=${MONKEY_SEED:-$((RANDOM * 32768 + RANDOM))}
RANDOM=$seed

work=$(mktemp -d /tmp/varnel-monkey.XXXXXX)
chmod 755 "$work"
xvfb_pid=
pulse_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# On a failure: what the screen showed, the program's windows and its log.
fail() {
  echo "FAIL: $*" >&2
  echo "seed $seed" >&2
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$failure_shot" 2>/dev/null && echo "screen: $failure_shot" >&2
    for window in $(xdotool search --onlyvisible --pid "${app_pid:-0}" '' 2>/dev/null); do
      echo "window $window: '$(xdotool getwindowname "$window" 2>/dev/null)'" >&2
    done
  fi
  echo "the program's log:" >&2
  tail -n 60 "$work/varnel.log" >&2
  exit 1
}
failure_shot=${MONKEY_FAILURE_SHOT:-$(pwd)/monkey-failure.png}

# The program (and its sound server) as nobody when run as root.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
user_dir() {
  mkdir -p "$1"
  chmod 700 "$1"
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$1"
  return 0
}

# The files the file dialogs are answered with, in the folder they open in.
files="$work/files"
user_dir "$files"
chmod 755 "$files"
cp "$root/samples/c-major-scale.mid" "$files/scale.mid"
samples=$(sed -n 's/^VARNEL_MIDI_SAMPLES:PATH=//p' "$(dirname "$(dirname "$program")")/CMakeCache.txt" 2>/dev/null)
tune=$(find "$samples/tunes" -name '*.mid' 2>/dev/null | sort | head -n 1)
[ -n "$tune" ] && cp "$tune" "$files/tune.mid"
head -c 40 "$files/scale.mid" >"$files/stops.mid"
echo "not a MIDI file" >"$files/text.mid"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$files"/*
answers=(scale.mid tune.mid stops.mid text.mid missing.mid out.mid out2.MID)

# -noreset: see start_xvfb in x-helpers.sh (a reset when the last client leaves refuses the
# program's next start).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 75); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

user_dir "$work/home"
user_dir "$work/runtime"
user_dir "$work/tmp"
user_dir "$work/pulse"
sound="no sound server"
if command -v pulseaudio >/dev/null; then
  env HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" "${as_user[@]}" pulseaudio --daemonize=no \
    --exit-idle-time=-1 -n --use-pid-file=no --log-target=stderr --load="module-null-sink sink_name=monkey" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 50); do [ -S "$work/pulse/native" ] && break; sleep 0.2; done
  [ -S "$work/pulse/native" ] && sound="a PulseAudio null sink"
fi

starts=0
start_program() {
  (cd "$files" && exec env -i DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" PULSE_SERVER="unix:$work/pulse/native" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "${as_user[@]}" "$program") >>"$work/varnel.log" 2>&1 &
  app_pid=$!
  starts=$((starts + 1))
  for _ in $(seq 150); do
    [ -n "$(xdotool search --onlyvisible --name '^Varnel Ver0.1' 2>/dev/null)" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  fail "the program did not show its main window"
}

sanitizer_report() { grep -E -m 5 'Sanitizer|runtime error:' "$work/varnel.log"; }

# After the program ended: by 終了 with status 0 it starts again; anything
# else is a crash.
program_ended() {
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "the program crashed (status $status)"
  [ -z "$(sanitizer_report)" ] || fail "sanitizer report: $(sanitizer_report)"
  [ -z "$(ls -A "$work/tmp")" ] || fail "the program left files in its temporary folder: $(ls -A "$work/tmp")"
  start_program
}

# Its main thread waits for events (in poll) again within 15 s of a pause.
waits_for_events() {
  local thread="/proc/$app_pid/task/$app_pid/wchan"
  for _ in $(seq 75); do
    kill -0 "$app_pid" 2>/dev/null || return 0
    grep -q poll "$thread" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

pick() {
  local -n list=$1
  echo "${list[RANDOM % ${#list[@]}]}"
}

control_keys=(Tab shift+Tab Tab Return space Escape Up Down Left Right Home End Prior Next plus minus
  ctrl+t alt+f alt+v alt+h alt+u alt+o alt+a alt+p alt+s k s c x 0 1 5 period minus a BackSpace ctrl+a
  "alt+f o" "alt+f o" "alt+f s" "alt+f c" "alt+v k" "alt+v k" "alt+v k" "alt+h c")
box_keys=(Return Escape space Tab alt+y alt+n Return)
declare -A done_actions=()
count() { done_actions[$1]=$((${done_actions[$1]:-0} + 1)); }

# One random action on window $1 of size $2 x $3, as xdotool commands
# appended to the array `chain`.
act_on_control() {
  local window=$1 width=$2 height=$3 x=$((RANDOM % $2)) y=$((RANDOM % $3)) roll=$((RANDOM % 100))
  if [ $roll -lt 40 ]; then
    chain+=(mousemove --window "$window" $x $y click 1)
    count click
  elif [ $roll -lt 44 ]; then
    chain+=(mousemove --window "$window" $x $y click --repeat 2 1)
    count double-click
  elif [ $roll -lt 52 ]; then
    chain+=(mousemove --window "$window" $x $y keydown ctrl click $((4 + RANDOM % 2)) keyup ctrl)
    count ctrl+wheel
  elif [ $roll -lt 57 ]; then
    chain+=(mousemove --window "$window" $x $y click $((4 + RANDOM % 2)))
    count wheel
  elif [ $roll -lt 62 ]; then
    chain+=(mousemove --window "$window" $x $y mousedown 1
      mousemove --window "$window" $((RANDOM % width)) $((RANDOM % height)) mouseup 1)
    count drag
  else
    # shellcheck disable=SC2207 # a menu path is two keys
    chain+=(windowfocus "$window" key $(pick control_keys))
    count key
  fi
}

answer_file_dialog() {
  if [ $((RANDOM % 4)) -eq 0 ]; then
    xdotool windowfocus "$1" key Escape
    count file-dialog-cancelled
  else
    xdotool windowfocus "$1" type --delay 20 "$(pick answers)"
    xdotool key Return
    count file-dialog-answered
  fi
}

# The program's visible windows. A dialog or box, when one is up, takes
# most of the turns: it holds the input of the windows under it.
dialog_names='^(設定|OPENファイル名選択|SAVEファイル名選択|Varnel|確認)$'
act() {
  local windows dialogs window name
  windows=$(xdotool search --onlyvisible --pid "$app_pid" '' 2>/dev/null)
  [ -n "$windows" ] || return 0
  dialogs=$(for w in $windows; do xdotool getwindowname "$w" 2>/dev/null | grep -qE "$dialog_names" && echo "$w"; done)
  if [ -n "$dialogs" ] && [ $((RANDOM % 5)) -ne 0 ]; then
    window=$(echo "$dialogs" | head -n $((1 + RANDOM % $(echo "$dialogs" | wc -l))) | tail -n 1)
  else
    window=$(echo "$windows" | head -n $((1 + RANDOM % $(echo "$windows" | wc -l))) | tail -n 1)
  fi
  name=$(xdotool getwindowname "$window" 2>/dev/null) || return 0
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || return 0
  [ "${WIDTH:-0}" -gt 1 ] && [ "${HEIGHT:-0}" -gt 1 ] || return 0
  xdotool windowraise "$window" 2>/dev/null
  steps=$((steps + 1))
  case "$name" in
    OPENファイル名選択 | SAVEファイル名選択) answer_file_dialog "$window" ;;
    Varnel | 確認)
      xdotool windowfocus "$window" key "$(pick box_keys)"
      count box-answered
      ;;
    *)
      # A few actions on one window in one go: xdotool takes a while to start.
      local chain=()
      for _ in $(seq $((1 + RANDOM % 6))); do act_on_control "$window" "$WIDTH" "$HEIGHT"; done
      xdotool "${chain[@]}" 2>/dev/null
      case "$name" in
        "Varnel Ver0.1"*) count on-main-window ;;
        変換の確認*) count on-check-window ;;
        設定) count on-settings-dialog ;;
        "Varnel ヘルプ") count on-help ;;
        "") count on-menu ;;
        *) count "on-window-$name" ;;
      esac
      ;;
  esac
}

echo "monkey: $seconds s on $program, seed $seed, $sound"
start_program
deadline=$((SECONDS + seconds))
next_check=$((SECONDS + 20))
steps=0
hang_checks=0
while [ $SECONDS -lt $deadline ]; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    program_ended
    continue
  fi
  act
  sleep 0.0$((RANDOM % 10))
  if [ $SECONDS -ge $next_check ]; then
    sleep 1
    waits_for_events || fail "the program hung: its main thread did not wait for events within 15 s"
    hang_checks=$((hang_checks + 1))
    next_check=$((SECONDS + 20))
  fi
done

# 終了: every other window closed with Escape first (dialogs, boxes, menus,
# the check window), then ファイル(&F) → 終了(&X) on the main window.
for _ in $(seq 20); do
  kill -0 "$app_pid" 2>/dev/null || break
  main=$(xdotool search --onlyvisible --name '^Varnel Ver0.1' 2>/dev/null | head -n 1)
  for window in $(xdotool search --onlyvisible --pid "$app_pid" '' 2>/dev/null); do
    [ "$window" != "$main" ] && xdotool windowfocus "$window" key Escape 2>/dev/null
  done
  sleep 0.5
  [ -n "$main" ] && xdotool windowfocus "$main" key Escape alt+f x 2>/dev/null
  sleep 1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after 終了"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program crashed at the end (status $status)"
[ -z "$(sanitizer_report)" ] || fail "sanitizer report: $(sanitizer_report)"
[ -z "$(ls -A "$work/tmp")" ] || fail "the program left files in its temporary folder: $(ls -A "$work/tmp")"

summary=$(for action in "${!done_actions[@]}"; do echo "$action ${done_actions[$action]}"; done | sort | paste -sd, -)
echo "PASS: $steps turns in $seconds s ($summary); the program started $starts times (ended by 終了 between),"
echo "      $hang_checks checks that it waits for events, no crash, no hang, no sanitizer report; seed $seed"
