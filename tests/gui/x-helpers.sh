# Shell functions for the scripts that drive the real program in Xvfb:
# sourced, not run. A screenshot goes into the folder $shots.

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

# shot WINDOW NAME: a screenshot that must show more than a blank area. A
# window can be mapped a moment before it is painted (slow under the
# sanitizers), so a blank one is taken again for up to five seconds.
shot() {
  local file="$shots/$2.png"
  local colours=0
  for _ in $(seq 10); do
    import -window "$1" "$file"
    colours=$(convert "$file" -format '%k' info:)
    [ "$colours" -gt 8 ] && break
    sleep 0.5
  done
  echo "screenshot $file: $(identify -format '%wx%h' "$file"), $colours colours"
  [ "$colours" -gt 8 ] || fail "$file is blank"
}

# click WINDOW X Y, relative to the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# ends_cleanly: the program (process $app_pid, its output in
# $work/varnel.log) ends within 10 s, with status 0.
ends_cleanly() {
  local status=0
  for _ in $(seq 50); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after 終了(&X)"
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/varnel.log")"
}

# start_xvfb: an X server of our own on a free display number, in $work, its
# process id in xvfb_pid for the script's cleanup; the program is to use it
# through Qt's xcb platform, with a runtime folder of its own. -noreset keeps
# the server as it is when its last client leaves (an xdotool call, the
# program's previous run): without it the server resets then, and a program
# that connects during the reset is refused ("could not connect to display").
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 15 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
