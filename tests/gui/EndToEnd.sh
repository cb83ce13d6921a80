#!/usr/bin/env bash
# The real program in a real X server: start it in Xvfb, press 変換 with no
# input chosen and dismiss the box that says so, open the settings dialog,
# take a screenshot of each window, then quit with 終了(&X).
#
#   EndToEnd.sh PATH/TO/varnel SCREENSHOT_FOLDER
#
# Needs Xvfb, xdotool and ImageMagick; starts and stops its own X server, so
# it runs on a machine without a display.
set -euo pipefail

program=$1
shots=$2
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
xvfb_pid=
app_pid=

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for SECONDS COMMAND...: retries the command until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The one visible window whose whole title is $1.
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }

# shot WINDOW NAME: a screenshot that must show more than a blank area.
shot() {
  local file="$shots/$2.png"
  import -window "$1" "$file"
  local colours
  colours=$(convert "$file" -format '%k' info:)
  echo "screenshot $file: $(identify -format '%wx%h' "$file"), $colours colours"
  [ "$colours" -gt 8 ] || fail "$file is blank"
}

# click WINDOW X Y, relative to the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# An X server of our own on a free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 15 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

(cd "$work" && exec "$program") >"$work/varnel.log" 2>&1 &
app_pid=$!
wait_for 30 has_window "Varnel Ver0.1" || fail "no window titled 'Varnel Ver0.1': $(cat "$work/varnel.log")"
main=$(window_named "Varnel Ver0.1")
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 370))
echo "main window: ${WIDTH}x${HEIGHT} at $X,$Y (menu bar $menu_height)"
[ "$WIDTH" -eq 382 ] || fail "main window is $WIDTH wide, not 382"
[ "$menu_height" -gt 10 ] && [ "$menu_height" -lt 40 ] || fail "no room for a menu bar above a 370 high client area"
shot "$main" main-window

# 変換 (Button3 at 152,8, 57 x 25) with no input file chosen.
click "$main" $((152 + 28)) $((menu_height + 8 + 12))
wait_for 15 has_window "Varnel" || fail "no message box after 変換"
box=$(window_named "Varnel")
shot "$box" message-box
shot root screen-with-message-box
xdotool windowfocus --sync "$box" key Return
wait_for 10 no_window "Varnel" || fail "the message box did not close"
shot "$main" main-window-after-conversion

# 設定 (Button2 at 88,8, 57 x 25), then its OK (480,352, 65 x 25).
click "$main" $((88 + 28)) $((menu_height + 8 + 12))
wait_for 15 has_window "設定" || fail "no settings dialog after 設定"
settings=$(window_named "設定")
eval "$(xdotool getwindowgeometry --shell "$settings")"
echo "settings dialog: ${WIDTH}x${HEIGHT} at $X,$Y"
[ "$WIDTH" -eq 561 ] && [ "$HEIGHT" -eq 384 ] || fail "settings dialog is ${WIDTH}x${HEIGHT}, not 561x384"
shot "$settings" settings-dialog
click "$settings" $((480 + 32)) $((352 + 12))
wait_for 10 no_window "設定" || fail "OK did not close the settings dialog"

# ファイル(&F), then 終了(&X) by its mnemonic.
click "$main" 20 $((menu_height / 2))
sleep 0.5
shot root file-menu
xdotool key x
status=0
for _ in $(seq 50); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after 終了(&X)"
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/varnel.log")"
echo "PASS: screenshots in $shots"
