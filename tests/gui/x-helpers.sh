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
