#!/usr/bin/env bash
# Times the conversion with collisions repaired against the same conversion
# without repairs, on generated files of real-music density, and measures
# the converter's peak memory on a small and a large file for each.
#
#   bench/repair-speed.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each settings, taken
# in turn. Files go to a fresh folder in ${TMPDIR:-/tmp}, which is removed
# afterwards. Before each run its output file is removed, outside the
# timing; the input is in the page cache.
#
# Every channel has slope 0.5, so that neighbouring keys meet on one output
# key and collisions are many. A conversion with repairs reads the file
# once before the pass to plan them (twice where a channel keeps its
# register), and keeps one edit per repaired collision or note event left
# out: its memory may grow with those, and with nothing else.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
convert=$build/cli/varnel-convert
generate=$build/bench/generate-smf
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
need_programs "$convert" "$generate"
need_time
make_work_dir varnel-bench
out=$work/out.mid

names=(plain shorten shorten+register merge)
declare -A options=(
  [plain]="--slope all=0.5"
  [shorten]="--slope all=0.5 --collisions all=shorten"
  [shorten+register]="--slope all=0.5 --collisions all=shorten --keep-register all"
  [merge]="--slope all=0.5 --collisions all=merge"
)

# input MB: the generated file's path, made on first use.
input() {
  local path=$work/in-$1.mid
  [ -f "$path" ] || "$generate" --real-music "$1" "$path" >&2  # its summary line is not the path
  echo "$path"
}

# run NAME INPUT: converts with that settings, the log to standard output.
run() {
  # shellcheck disable=SC2086  # the options are words
  "$convert" ${options[$1]} "$2" "$out"
}

# repaired NAME INPUT: the collisions repaired, from the log's lines per channel.
repaired() {
  rm -f "$out"
  run "$1" "$2" | awk -F'衝突の修復 ' 'NF > 1 { split($2, words, " "); total += words[1] } END { print total + 0 }'
}

# peak_kb NAME INPUT: the converter's peak resident memory in KB.
peak_kb() {
  rm -f "$out"
  # shellcheck disable=SC2086
  /usr/bin/time -f '%M' -o "$work/peak" "$convert" ${options[$1]} "$2" "$out" >/dev/null
  cat "$work/peak"
}

large=$(input 128)
small=$(input 1)
cat "$large" >/dev/null  # into the page cache

echo "varnel-convert with and without repairs on real-music density, 128 MB: median of $runs runs," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
for name in "${names[@]}"; do
  rm -f "$out"
  run "$name" "$large" >/dev/null  # warm-up, and a check that it converts
  [ -s "$out" ] || { echo "conversion with $name failed" >&2; exit 1; }
  : >"$work/times-$name"
done
for _ in $(seq "$runs"); do
  for name in "${names[@]}"; do timed_us run "$name" "$large" >>"$work/times-$name"; done
done
rm -f "$out"

plain_wall=$(median 1 <"$work/times-plain")
plain_cpu=$(median 2 <"$work/times-plain")
echo '| settings | options | wall | processor | × plain (processor) | repaired | peak 1 MB | peak 128 MB |'
echo '|---|---|---|---|---|---|---|---|'
for name in "${names[@]}"; do
  wall=$(median 1 <"$work/times-$name")
  cpu=$(median 2 <"$work/times-$name")
  printf '| %s | `%s` | %s ms | %s ms | %s × (%s ×) | %s | %s KB | %s KB |\n' "$name" "${options[$name]}" \
    "$(ms "$wall")" "$(ms "$cpu")" "$(ratio "$wall" "$plain_wall")" "$(ratio "$cpu" "$plain_cpu")" \
    "$(repaired "$name" "$large")" "$(peak_kb "$name" "$small")" "$(peak_kb "$name" "$large")"
done
echo
echo "Target: repairs at most 3.5 × the plain conversion; peak memory flat but for the edits kept."
