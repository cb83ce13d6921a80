#!/usr/bin/env bash
# How long the check window takes to open on a real song of about 1 MB,
# from the menu command until the note map and the piano roll are painted.
#
#   bench/check-window-open.sh [BUILD_DIR] [RUNS] [TUNE]
#
# The song is TUNE (by default a tune of the public MIDI files the tests
# use) played over and over until the file is about 1 MB (repeat_tune.py,
# with mido). The window runs on Qt's offscreen platform unless
# QT_QPA_PLATFORM says otherwise (xcb under Xvfb paints through X).
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-9}
samples=$(sed -n 's/^VARNEL_MIDI_SAMPLES:PATH=//p' "$build/CMakeCache.txt")
tune=${3:-$samples/tunes/Avgvst/CarnalFear.mid}
benchmark="$build/bench/check_window_benchmark"
[ -x "$benchmark" ] || { echo "build $benchmark first: cmake --build $build --target check_window_benchmark" >&2; exit 2; }

# Debian's python3-mido belongs to the system's python3, which a python3 that
# comes first in PATH (pyenv, a virtual environment) may hide.
python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import mido' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || { echo "no python3 with mido (Debian: python3-mido)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" bench/repeat_tune.py "$tune" "$work/long.mid" 1000000
ASAN_OPTIONS=detect_leaks=0 "$benchmark" "$work/long.mid" "$runs" | tee "$work/runs.txt"
median=$(sed -n 's/^median of [0-9]*: \([0-9.]*\) ms until painted.*/\1/p' "$work/runs.txt")
if awk -v m="$median" 'BEGIN { exit !(m < 300) }'; then
  echo "within 300 ms"
else
  echo "SLOWER than 300 ms"
fi
