#!/usr/bin/env bash
# The batch window against varnel-convert -j 1 --out-dir on the same folder
# with the same settings: about FILES copies of the public MIDI files the
# tests read (real music, a few hundred bytes to 80 KB each), every
# channel mirrored, running status read. The window runs as a user runs
# it: the folder in its list, 開始 clicked, the message loop turning
# between files, the table and the progress bar kept up; it is timed from
# the click to the summary line (bench/batch_window_benchmark.cpp). Then
# how soon a click on 中止 ends a batch.
#
#   bench/batch-window.sh [BUILD_DIR] [FILES] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/batch_window_benchmark; FILES (default 10000) is about how many
# copies to convert, RUNS (default 5) timed runs of each, taken in turn so
# that both see the same load. Prints the medians of wall and processor
# time (user and system) and their ratios; the target is at most 3 × the
# converter's. The folders go to a fresh folder in ${TMPDIR:-/tmp},
# removed afterwards; output folders are emptied before each run, outside
# the timing. The converter's log goes to a file, as a script keeps it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
wanted=${2:-10000}
runs=${3:-5}
convert=$build/cli/varnel-convert
window=$build/bench/batch_window_benchmark
tunes=${VARNEL_MIDI_SAMPLES:-$root/tests/data/midi}/tunes
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
need_programs "$convert" "$window"
mapfile -t originals < <(find "$tunes" -name '*.mid' | sort)
[ "${#originals[@]}" -gt 0 ] || { echo "no MIDI files in $tunes" >&2; exit 2; }

make_work_dir varnel-batch-window
rounds=$(( (wanted + ${#originals[@]} - 1) / ${#originals[@]} ))
python3 "$root/bench/copy_tunes.py" "$work/in" "$rounds" "${originals[@]}"
inputs=("$work"/in/*.mid)
count=${#inputs[@]}

settings=(--running-status)
for ch in $(seq 1 16); do settings+=(--slope "$ch=-1"); done

TIMEFORMAT='%3R %3U %3S'
convert_all() {
  rm -rf "$work/out" && mkdir "$work/out"
  local times
  times=$({ time "$convert" "${settings[@]}" -j 1 --out-dir "$work/out" "${inputs[@]}" >"$work/log"; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

# The window's own timing of one run: "run 1: W s wall, P s processor, ...".
window_once() {
  ASAN_OPTIONS=detect_leaks=0 "$window" --runs 1 "$work/in" "$work/window-out" "${settings[@]}" 2>/dev/null |
    sed -n 's/^run 1: \([0-9.]*\) s wall, \([0-9.]*\) s processor.*/\1 \2/p'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
convert_all >/dev/null  # warm-up: the files in the page cache
window_once >/dev/null
: >"$work/convert-times" && : >"$work/window-times"
for _ in $(seq "$runs"); do
  convert_all >>"$work/convert-times"
  window_once >>"$work/window-times"
done
[ "$(find "$work/window-out" -name '*.mid' | wc -l)" = "$count" ] || { echo "the window did not convert every file" >&2; exit 1; }
diff -rq "$work/out" "$work/window-out" >&2 || { echo "the window's outputs are not the converter's" >&2; exit 1; }

convert_wall=$(median 1 <"$work/convert-times")
convert_processor=$(median 2 <"$work/convert-times")
window_wall=$(median 1 <"$work/window-times")
window_processor=$(median 2 <"$work/window-times")
echo "batch of $count copies of ${#originals[@]} tunes ($(du -sh --apparent-size "$work/in" | cut -f1)), median of" \
  "$runs runs each, $(nproc) cores, load $load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "varnel-convert -j 1 --out-dir: $convert_wall s wall, $convert_processor s processor" \
  "(runs: $(tr '\n' ' ' <"$work/convert-times" | sed 's/ $//'))"
echo "batch window:                  $window_wall s wall, $window_processor s processor" \
  "(runs: $(tr '\n' ' ' <"$work/window-times" | sed 's/ $//'))"
echo "window / converter: $(ratio "$window_wall" "$convert_wall") × wall, $(ratio "$window_processor" "$convert_processor") × processor (target: at most 3 ×)"

# 中止 clicked a quarter of the way through, from another thread, while a
# file is being converted.
quarter_ms=$(awk -v s="$window_wall" 'BEGIN { printf "%d", s * 250 }')
ASAN_OPTIONS=detect_leaks=0 "$window" --runs "$runs" --stop-after "$quarter_ms" "$work/in" "$work/window-out" \
  "${settings[@]}" 2>/dev/null | grep '^中止' || true
