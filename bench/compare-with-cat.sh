#!/usr/bin/env bash
# Times the whole converter against cat, the copy limit, on generated files,
# and measures the converter's peak memory on a small and a large file. cat
# (coreutils 9) copies inside the kernel with copy_file_range; dd with 256 KB
# blocks shows what reading into the program and writing back costs alone.
#
#   bench/compare-with-cat.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each program per size.
# Files go to a fresh folder in ${TMPDIR:-/tmp}, which is removed afterwards.
# Each run writes a new output file; the input is in the page cache.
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

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every channel mirrored around middle C: every note event is rewritten.
settings=()
for ch in $(seq 1 16); do settings+=(--slope "$ch=-1"); done

now_us() { echo "${EPOCHREALTIME/./}"; }

# median VALUE... (integers)
median() {
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

convert_file() {
  "$convert" "${settings[@]}" --force "$1" "$2" >/dev/null
}

# time_size MB: prints one table row with the medians and their ratio.
time_size() {
  local mb=$1 input=$work/in-$1.mid cat_times=() dd_times=() convert_times=() start
  "$generate" "$mb" "$input"
  cat "$input" >/dev/null  # into the page cache
  convert_file "$input" "$work/out.mid"  # warm-up, and a check that it converts
  [ "$(stat -c %s "$work/out.mid")" = "$(stat -c %s "$input")" ] || { echo "conversion of $mb MB failed" >&2; exit 1; }
  for _ in $(seq "$runs"); do
    rm -f "$work/out.mid" "$work/copy.mid"
    start=$(now_us); cat "$input" >"$work/copy.mid"; cat_times+=($(( $(now_us) - start )))
    rm -f "$work/copy.mid"
    start=$(now_us); dd if="$input" of="$work/copy.mid" bs=256K status=none; dd_times+=($(( $(now_us) - start )))
    start=$(now_us); convert_file "$input" "$work/out.mid"; convert_times+=($(( $(now_us) - start )))
  done
  local cat_median dd_median convert_median
  cat_median=$(median "${cat_times[@]}")
  dd_median=$(median "${dd_times[@]}")
  convert_median=$(median "${convert_times[@]}")
  printf '| %4d MB | %8s ms | %8s ms | %8s ms | %5s × |\n' "$mb" "$(ms "$cat_median")" "$(ms "$dd_median")" \
    "$(ms "$convert_median")" "$(awk -v a="$convert_median" -v b="$cat_median" 'BEGIN { printf "%.2f", a / b }')"
  rm -f "$work/out.mid" "$work/copy.mid"
}

peak_kb() {
  local input=$work/in-$1.mid
  [ -f "$input" ] || "$generate" "$1" "$input"
  /usr/bin/time -f '%M' -o "$work/peak" "$convert" "${settings[@]}" --force "$input" "$work/out.mid" >/dev/null
  cat "$work/peak"
}

echo "varnel-convert against cat: median of $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo '| file    | cat         | dd bs=256K  | varnel-convert | ratio to cat |'
echo '|---------|-------------|-------------|----------------|--------------|'
time_size 16
time_size 128
echo
small=$(peak_kb 1)
large=$(peak_kb 128)
echo "peak memory of varnel-convert: 1 MB file $small KB, 128 MB file $large KB, difference $(( large - small )) KB"
