#!/usr/bin/env bash
# Files per second of a batch: varnel-convert --running-status -j 2 on a
# folder of copies of the public MIDI files the tests read (real music, a
# few hundred bytes to 80 KB each), converting it (--out-dir) and reporting
# on it (--dry-run --report-format=json, the reports of a whole collection
# before converting it), beside cp -r of the same folder.
#
#   bench/batch-throughput.sh [BUILD_DIR] [FILES] [RUNS] [JOBS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert; FILES (default
# 10000) is about how many copies to convert, RUNS (default 5) timed runs,
# JOBS (default 2) the converter's -j. The tunes come from
# VARNEL_MIDI_SAMPLES (default tests/data/midi in the source tree)/tunes.
# The folders go to a fresh folder in ${TMPDIR:-/tmp}, removed afterwards;
# before each run the output folder is emptied, outside the timing. The log
# and the reports go to files, as a script would keep them. Every channel
# halves its intervals (--slope N=0.5), so that every note is followed on
# its output key in the reports; VARNEL_BATCH_SLOPE sets another slope.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
wanted=${2:-10000}
runs=${3:-5}
jobs=${4:-2}
convert=$build/cli/varnel-convert
tunes=${VARNEL_MIDI_SAMPLES:-$root/tests/data/midi}/tunes
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
need_programs "$convert"
mapfile -t originals < <(find "$tunes" -name '*.mid' | sort)
[ "${#originals[@]}" -gt 0 ] || { echo "no MIDI files in $tunes" >&2; exit 2; }

make_work_dir varnel-batch

rounds=$(( (wanted + ${#originals[@]} - 1) / ${#originals[@]} ))
python3 "$root/bench/copy_tunes.py" "$work/in" "$rounds" "${originals[@]}"
inputs=("$work"/in/*.mid)
count=${#inputs[@]}

slope=${VARNEL_BATCH_SLOPE:-0.5}
settings=()
for ch in $(seq 1 16); do settings+=(--slope "$ch=$slope"); done

# timed COMMAND...: its wall time and its processor time (user and system,
# the converter's threads together) in seconds. On a machine shared with
# other work the processor time shows what the batch costs when the wall
# time is stretched by waiting.
TIMEFORMAT='%3R %3U %3S'
timed() {
  local times
  times=$({ time "$@"; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

convert_all() {
  "$convert" --running-status "${settings[@]}" -j "$jobs" --out-dir "$work/out" "${inputs[@]}" >"$work/log"
}

report_all() {
  "$convert" --running-status "${settings[@]}" -j "$jobs" --dry-run --report-format=json "${inputs[@]}" \
    >"$work/reports" 2>"$work/summary"
}

fresh_output() { rm -rf "$work/out" "$work/copy" "$work/log" "$work/reports"; mkdir "$work/out"; }

fresh_output
convert_all  # warm-up, and a check that every file converts
converted=$(find "$work/out" -name '*.mid' | wc -l)
[ "$converted" = "$count" ] || { echo "only $converted of $count files converted" >&2; exit 1; }
report_all  # warm-up, and a check that every file is reported on
reported=$(wc -l <"$work/reports")
[ "$reported" = "$count" ] || { echo "only $reported of $count files reported on" >&2; exit 1; }

: >"$work/convert-times" && : >"$work/report-times" && : >"$work/copy-times"
for _ in $(seq "$runs"); do
  fresh_output
  timed convert_all >>"$work/convert-times"
  timed report_all >>"$work/report-times"
  timed cp -r "$work/in" "$work/copy" >>"$work/copy-times"
done
fresh_output

# line NAME TIMES: the medians of a file of times, and files per second.
line() {
  local wall processor
  wall=$(median 1 <"$2")
  processor=$(median 2 <"$2")
  echo "$1: $wall s, $(awk -v s="$wall" -v n="$count" 'BEGIN { printf "%.0f", n / s }') files per second;" \
    "processor time $processor s, $(awk -v s="$processor" -v n="$count" 'BEGIN { printf "%.0f", n / s }') files" \
    "per processor second (runs, wall and processor: $(tr '\n' ' ' <"$2" | sed 's/ $//'))"
}

echo "batch of $count copies of ${#originals[@]} tunes ($(du -sh --apparent-size "$work/in" | cut -f1)), every" \
  "channel --slope N=$slope, median of $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
line "varnel-convert --running-status -j $jobs --out-dir" "$work/convert-times"
line "varnel-convert --running-status -j $jobs --dry-run --report-format=json" "$work/report-times"
echo "reports ÷ conversion: $(ratio "$(median 1 <"$work/report-times")" "$(median 1 <"$work/convert-times")") ×" \
  "(processor $(ratio "$(median 2 <"$work/report-times")" "$(median 2 <"$work/convert-times")") ×)"
echo "cp -r of the same folder: $(median 1 <"$work/copy-times") s"
