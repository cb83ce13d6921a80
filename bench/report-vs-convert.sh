#!/usr/bin/env bash
# Times varnel-convert's report against the conversion of the same 128 MB
# file, as a user runs them: the conversion writes its output; the report
# (--dry-run --report-format=json) reads the input and writes nothing. The
# report should take at most 3 times as long. Elapsed and processor time,
# and the peak memory of the report.
#
#   bench/report-vs-convert.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each, alternating.
# Three files: the generator's (every kind of event, each track on a
# channel of its own, so that the report reads the tracks one by one), and
# files made of the real tracks of the public MIDI files (generate-smf
# --from-tracks, VARNEL_MIDI_SAMPLES or tests/data/midi), which share
# channels and go through the merge by time, with every status byte, with
# the running status the tracks have and with every repeated status left
# out (--fewest-status-bytes; both converted and reported with
# --running-status). Settings: every channel mirrored (no collisions but
# where notes are clamped); on the generator's file every channel halving
# or doubling its intervals, on the tracks every channel halving them
# (slope 0.5): every note followed on the output keys, many collisions.
# Files go to a fresh folder in ${TMPDIR:-/tmp}, which is removed
# afterwards; the input is in the page cache.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
convert=$build/cli/varnel-convert
tracks=${VARNEL_MIDI_SAMPLES:-$root/tests/data/midi}
generate=$build/bench/generate-smf
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
need_programs "$convert" "$generate"
need_time
make_work_dir varnel-report-bench

mirrored=() merging=() halving=()
for ch in $(seq 1 16); do
  mirrored+=(--slope "$ch=-1")
  halving+=(--slope "$ch=0.5")
  if (( ch % 2 )); then merging+=(--slope "$ch=0.5"); else merging+=(--slope "$ch=-2"); fi
done

now_us() { echo "${EPOCHREALTIME/./}"; }

# median_of NUMBER...
median_of() { printf '%s\n' "$@" | median 1; }

"$generate" 128 "$work/generated.mid" >/dev/null
"$generate" --from-tracks "$tracks" 128 "$work/tracks.mid" >/dev/null
"$generate" --from-tracks "$tracks" --running-status 128 "$work/tracks-running.mid" >/dev/null
"$generate" --from-tracks "$tracks" --fewest-status-bytes 128 "$work/tracks-fewest.mid" >/dev/null

# cpu_ms FILE: user + system time that /usr/bin/time wrote to FILE, in ms
# (to 10 ms): steadier than elapsed time where other work shares the cores.
cpu_ms() { tail -1 "$1" | awk '{ printf "%d", ($1 + $2) * 1000 }'; }

# time_settings FILE NAME SETTINGS...: one table row for the file in the
# work folder (with --running-status where its name says so).
time_settings() {
  local file=$1 name=$2 convert_times=() report_times=() convert_cpu=() report_cpu=() start input
  shift 2
  input=$work/$file.mid
  [[ $file == *running* || $file == *fewest* ]] && set -- "$@" --running-status
  cat "$input" >/dev/null  # into the page cache
  "$convert" "$@" --force "$input" "$work/out.mid" >/dev/null  # warm-up
  "$convert" "$@" --dry-run --report-format=json "$input" >/dev/null
  for _ in $(seq "$runs"); do
    rm -f "$work/out.mid"
    start=$(now_us)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$convert" "$@" "$input" "$work/out.mid" >/dev/null
    convert_times+=($(( $(now_us) - start ))) convert_cpu+=($(cpu_ms "$work/cpu"))
    start=$(now_us)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$convert" "$@" --dry-run --report-format=json "$input" >/dev/null
    report_times+=($(( $(now_us) - start ))) report_cpu+=($(cpu_ms "$work/cpu"))
  done
  local convert_median report_median convert_cpu_median report_cpu_median
  convert_median=$(median_of "${convert_times[@]}")
  report_median=$(median_of "${report_times[@]}")
  convert_cpu_median=$(median_of "${convert_cpu[@]}")
  report_cpu_median=$(median_of "${report_cpu[@]}")
  printf '| %-14s | %-8s | %10s ms | %10s ms | %5s × | %6s ms | %6s ms | %5s × |\n' "$file" "$name" \
    "$(ms "$convert_median")" "$(ms "$report_median")" \
    "$(ratio "$report_median" "$convert_median")" \
    "$convert_cpu_median" "$report_cpu_median" \
    "$(ratio "$report_cpu_median" "$convert_cpu_median")"
  rm -f "$work/out.mid"
}

echo "report (--dry-run) against conversion of a 128 MB file: median of $runs runs, $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "elapsed time, then processor time (user + system, to 10 ms)"
echo
echo '| file           | settings | conversion    | report        | ratio   | conv. cpu | report cpu | ratio   |'
echo '|----------------|----------|---------------|---------------|---------|-----------|------------|---------|'
time_settings generated mirrored "${mirrored[@]}"
time_settings generated merging "${merging[@]}"
for file in tracks tracks-running tracks-fewest; do
  time_settings "$file" mirrored "${mirrored[@]}"
  time_settings "$file" halving "${halving[@]}"
done
echo
for file in generated tracks; do
  /usr/bin/time -f '%M' -o "$work/peak" "$convert" "${merging[@]}" --dry-run "$work/$file.mid" >/dev/null
  echo "peak memory of the report on the 128 MB file ($file): $(cat "$work/peak") KB"
done
