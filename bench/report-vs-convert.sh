#!/usr/bin/env bash
# Times varnel-convert's report against the conversion of the same generated
# 128 MB file, as a user runs them: the conversion writes its output; the
# report (--dry-run) reads the input and writes nothing. The report should
# take at most 3 times as long. Elapsed and processor time, and the peak
# memory of the report.
#
#   bench/report-vs-convert.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each, alternating. Two
# settings: every channel mirrored (no collisions but where notes are
# clamped), and every channel halving or doubling its intervals (every note
# followed on the output keys, many collisions). Files go to a fresh folder
# in ${TMPDIR:-/tmp}, which is removed afterwards; the input is in the page
# cache.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
convert=$build/cli/varnel-convert
generate=$build/bench/generate-smf
for tool in "$convert" "$generate"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-report-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mirrored=() merging=()
for ch in $(seq 1 16); do
  mirrored+=(--slope "$ch=-1")
  if (( ch % 2 )); then merging+=(--slope "$ch=0.5"); else merging+=(--slope "$ch=-2"); fi
done

now_us() { echo "${EPOCHREALTIME/./}"; }

median() {
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

input=$work/in-128.mid
"$generate" 128 "$input"
cat "$input" >/dev/null  # into the page cache

# cpu_ms FILE: user + system time that /usr/bin/time wrote to FILE, in ms
# (to 10 ms): steadier than elapsed time where other work shares the cores.
cpu_ms() { tail -1 "$1" | awk '{ printf "%d", ($1 + $2) * 1000 }'; }

# time_settings NAME SETTINGS...: one table row.
time_settings() {
  local name=$1 convert_times=() report_times=() convert_cpu=() report_cpu=() start
  shift
  "$convert" "$@" --force "$input" "$work/out.mid" >/dev/null  # warm-up
  "$convert" "$@" --dry-run "$input" >/dev/null
  for _ in $(seq "$runs"); do
    rm -f "$work/out.mid"
    start=$(now_us)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$convert" "$@" "$input" "$work/out.mid" >/dev/null
    convert_times+=($(( $(now_us) - start ))) convert_cpu+=($(cpu_ms "$work/cpu"))
    start=$(now_us)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$convert" "$@" --dry-run "$input" >/dev/null
    report_times+=($(( $(now_us) - start ))) report_cpu+=($(cpu_ms "$work/cpu"))
  done
  local convert_median report_median convert_cpu_median report_cpu_median
  convert_median=$(median "${convert_times[@]}")
  report_median=$(median "${report_times[@]}")
  convert_cpu_median=$(median "${convert_cpu[@]}")
  report_cpu_median=$(median "${report_cpu[@]}")
  printf '| %-8s | %10s ms | %10s ms | %5s × | %6s ms | %6s ms | %5s × |\n' "$name" \
    "$(ms "$convert_median")" "$(ms "$report_median")" \
    "$(awk -v a="$report_median" -v b="$convert_median" 'BEGIN { printf "%.2f", a / b }')" \
    "$convert_cpu_median" "$report_cpu_median" \
    "$(awk -v a="$report_cpu_median" -v b="$convert_cpu_median" 'BEGIN { printf "%.2f", a / b }')"
  rm -f "$work/out.mid"
}

echo "report (--dry-run) against conversion of a 128 MB file: median of $runs runs, $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "elapsed time, then processor time (user + system, to 10 ms)"
echo
echo '| settings | conversion    | report        | ratio   | conv. cpu | report cpu | ratio   |'
echo '|----------|---------------|---------------|---------|-----------|------------|---------|'
time_settings mirrored "${mirrored[@]}"
time_settings merging "${merging[@]}"
echo
/usr/bin/time -f '%M' -o "$work/peak" "$convert" "${merging[@]}" --dry-run "$input" >/dev/null
echo "peak memory of the report on the 128 MB file: $(cat "$work/peak") KB"
