#!/usr/bin/env bash
# How long varnel takes to put its main window on the screen, against a bare
# Qt 6 program that shows one empty QMainWindow (bench/bare_window.cpp), on
# the same X server in the same run.
#
#   bench/startup-time.sh [BUILD_DIR] [RUNS] [OTHER_VARNEL]...
#
# Starts its own Xvfb (with -noreset, so that the server is not reset
# between programs) and no window manager, then starts each program RUNS
# times (default 9), in turn, after one start of each that is not counted
# (it fills the page cache). Each start is timed by bench/startup_watch: from
# just before the program is started until the X server reports its main
# window mapped, and drawn into, and the processor time the program had used
# when it was mapped (see startup_watch.cpp). Prints the medians and the
# ratios to the bare window's; OTHER_VARNEL, another build of the program
# (an earlier one, say), is timed in the same rounds.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-9}
shift $(($# < 2 ? $# : 2))
watch="$build/bench/startup_watch"
bare="$build/bench/bare_window"
varnel="$build/app/varnel"
for program in "$watch" "$bare" "$varnel" "$@"; do
  [ -x "$program" ] || { echo "no $program: cmake --build $build --target varnel bare_window startup_watch" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "no Xvfb (Debian: xvfb)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it takes clients.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

programs=("$bare" "$varnel" "$@")
names=("bare QMainWindow" "varnel" "$@")

# start INDEX: one timed start of programs[INDEX]; appends "mapped drawn cpu"
# to its file.
start() {
  local line
  line=$("$watch" "${programs[$1]}") || { echo "${names[$1]}: no window" >&2; exit 1; }
  read -r _ mapped _ drawn _ cpu <<<"$line"
  echo "$mapped $drawn $cpu" >>"$work/times.$1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!programs[@]}"; do
  start "$i"
  rm -f "$work/times.$i"  # the start that fills the page cache
done
for _ in $(seq "$runs"); do
  for i in "${!programs[@]}"; do start "$i"; done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# column FIELD INDEX: the median of one column of programs[INDEX]'s starts.
column() { cut -d' ' -f"$1" "$work/times.$2" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "from the start to the main window, median of $runs starts each (ms; the"
echo "processor time is what the program had used when it was mapped):"
printf '%-32s %8s %8s %10s %9s %9s\n' program mapped drawn processor "× bare" "× bare"
printf '%-32s %8s %8s %10s %9s %9s\n' "" "" "" "" mapped processor
bare_mapped=$(column 1 0)
bare_processor=$(column 3 0)
for i in "${!programs[@]}"; do
  mapped=$(column 1 "$i")
  processor=$(column 3 "$i")
  printf '%-32s %8s %8s %10s %8s× %8s×\n' "${names[$i]}" "$mapped" "$(column 2 "$i")" "$processor" \
    "$(ratio "$mapped" "$bare_mapped")" "$(ratio "$processor" "$bare_processor")"
done
echo
varnel_mapped=$(column 1 1)
if awk -v m="$varnel_mapped" -v b="$bare_mapped" 'BEGIN { exit !(m <= 1.2 * b) }'; then
  echo "varnel is mapped within 1.2 × the bare window's time"
else
  echo "varnel is mapped SLOWER than 1.2 × the bare window's time"
fi
