#!/usr/bin/env bash
# Times the whole converter against plain copies of the same file, on
# generated files of real-music density, with and without running status
# (the same music in both), and measures its peak memory on a small and a
# large file. cat (coreutils 9) copies inside the kernel with
# copy_file_range; dd with 256 KB blocks reads into the program and writes
# back, as the converter must: it is the floor the converter is held to.
#
#   bench/compare-with-copy.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each program per file.
# Files go to a fresh folder in ${TMPDIR:-/tmp}, which is removed afterwards.
# Before each run its output file is removed, outside the timing; the input
# is in the page cache. Every channel is mirrored, so that every note event
# is rewritten.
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
out=$work/out.mid

settings=()
for ch in $(seq 1 16); do settings+=(--slope "$ch=-1"); done

# median COLUMN: the median of that column of the numbers on standard input.
median() {
  sort -n -k "$1,$1" | awk -v column="$1" '{ values[NR] = $column } END { print values[int(NR / 2) + 1] }'
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# input MB ENCODING: the generated file's path, made on first use. ENCODING
# is "status" (a status byte on every event) or "running" (running status).
input() {
  local path=$work/in-$1-$2.mid
  if [ ! -f "$path" ]; then
    if [ "$2" = running ]; then
      "$generate" --real-music --running-status "$1" "$path"
    else
      "$generate" --real-music "$1" "$path"
    fi
  fi
  echo "$path"
}

# timed COMMAND...: runs it with the output removed first, outside the
# timing; prints its wall time and its processor time (user and system) in
# microseconds. On a machine shared with other work the processor time
# shows what the program costs when the wall time is stretched by waiting.
TIMEFORMAT='%3R %3U %3S'
timed() {
  rm -f "$out"
  local times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6 }' <<<"$times"
}

run_cat() { cat "$1" >"$out"; }
run_dd() { dd if="$1" of="$out" bs=256K status=none; }
# run_convert INPUT ENCODING
run_convert() {
  if [ "$2" = running ]; then
    "$convert" "${settings[@]}" --running-status "$1" "$out"
  else
    "$convert" "${settings[@]}" "$1" "$out"
  fi
}

# time_file MB ENCODING: one table row; sets convert_wall and convert_cpu
# for the caller.
time_file() {
  local mb=$1 encoding=$2 path
  path=$(input "$mb" "$encoding")
  cat "$path" >/dev/null  # into the page cache
  rm -f "$out"
  run_convert "$path" "$encoding" >/dev/null  # warm-up, and a check that it converts
  [ "$(stat -c %s "$out")" = "$(stat -c %s "$path")" ] || { echo "conversion of $path failed" >&2; exit 1; }
  : >"$work/cat" && : >"$work/dd" && : >"$work/convert"
  for _ in $(seq "$runs"); do
    timed run_cat "$path" >>"$work/cat"
    timed run_dd "$path" >>"$work/dd"
    timed run_convert "$path" "$encoding" >>"$work/convert"
  done
  rm -f "$out"
  local cat_wall dd_wall dd_cpu label
  cat_wall=$(median 1 <"$work/cat")
  dd_wall=$(median 1 <"$work/dd")
  dd_cpu=$(median 2 <"$work/dd")
  convert_wall=$(median 1 <"$work/convert")
  convert_cpu=$(median 2 <"$work/convert")
  label="$mb MB, status on every event"
  [ "$encoding" = running ] && label="same music, running status"
  printf '| %-30s | %5.1f MB | %6s ms | %6s ms (%5s ms) | %6s ms (%5s ms) | %5s × | %5s × (%5s ×) |\n' "$label" \
    "$(awk -v b="$(stat -c %s "$path")" 'BEGIN { print b / 1048576 }')" "$(ms "$cat_wall")" \
    "$(ms "$dd_wall")" "$(ms "$dd_cpu")" "$(ms "$convert_wall")" "$(ms "$convert_cpu")" \
    "$(ratio "$convert_wall" "$cat_wall")" "$(ratio "$convert_wall" "$dd_wall")" "$(ratio "$convert_cpu" "$dd_cpu")"
}

# peak_kb MB ENCODING: the converter's peak resident memory in KB.
peak_kb() {
  local path options=()
  path=$(input "$1" "$2")
  [ "$2" = running ] && options=(--running-status)
  rm -f "$out"
  /usr/bin/time -f '%M' -o "$work/peak" "$convert" "${settings[@]}" "${options[@]}" "$path" "$out" >/dev/null
  cat "$work/peak"
}

echo "varnel-convert against cat and dd on real-music density: median of $runs runs, $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Times are wall-clock medians; in brackets the median processor time (user and system)."
echo
echo '| file                           | size     | cat       | dd bs=256K           | varnel-convert       | × cat   | × dd (processor)  |'
echo '|--------------------------------|----------|-----------|----------------------|----------------------|---------|-------------------|'
for mb in 16 128; do
  time_file "$mb" status
  status_wall=$convert_wall
  status_cpu=$convert_cpu
  time_file "$mb" running
  echo "| running status ÷ status on every event, $mb MB: $(ratio "$convert_wall" "$status_wall") ×" \
    "(processor $(ratio "$convert_cpu" "$status_cpu") ×) |"
done
echo
for encoding in status running; do
  small=$(peak_kb 1 "$encoding")
  large=$(peak_kb 128 "$encoding")
  label="status on every event"
  [ "$encoding" = running ] && label="running status"
  echo "peak memory of varnel-convert, $label: 1 MB file $small KB, 128 MB file $large KB," \
    "difference $(( large - small )) KB"
done
