#!/usr/bin/env bash
# Times the whole converter against plain copies of the same file, with and
# without running status, on two kinds of files: the generator's files of
# real-music density (the same music in both encodings) and files made of
# the real tracks of the public MIDI files (generate-smf --from-tracks: as
# the tracks are, with every status byte, and with every repeated status
# left out, --fewest-status-bytes), and measures its peak memory
# on a small and a large file of each. cat (coreutils 9) copies inside the
# kernel with copy_file_range; dd with 256 KB blocks reads into the program
# and writes back, as the converter must: it is the floor the converter is
# held to. Figures per event compare files of different sizes per event.
#
#   bench/compare-with-copy.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/release) holds cli/varnel-convert and
# bench/generate-smf; RUNS (default 5) timed runs of each program per file.
# The tracks come from VARNEL_MIDI_SAMPLES (default tests/data/midi in the
# source tree). Files go to a fresh folder in ${TMPDIR:-/tmp}, which is
# removed afterwards. Before each run its output file is removed, outside
# the timing; the input is in the page cache. Every channel is mirrored, so
# that every note event is rewritten.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
convert=$build/cli/varnel-convert
generate=$build/bench/generate-smf
tracks=${VARNEL_MIDI_SAMPLES:-$root/tests/data/midi}
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
need_programs "$convert" "$generate"
need_time
[ -d "$tracks" ] || { echo "no folder of MIDI files at $tracks" >&2; exit 2; }

make_work_dir varnel-bench
out=$work/out.mid

settings=()
for ch in $(seq 1 16); do settings+=(--slope "$ch=-1"); done

# per_event MICROSECONDS EVENTS: nanoseconds per event.
per_event() { awk -v us="$1" -v n="$2" 'BEGIN { printf "%.2f", us * 1000 / n }'; }

# input KIND MB ENCODING: the file's path, made on first use, with its
# number of events in the file of the same name ending in .events. KIND is
# "generated" (generate-smf --real-music) or "tracks" (--from-tracks);
# ENCODING is "status" (a status byte on every event), "running" (the
# running status the tracks have) or "fewest" (tracks only: every repeated
# status left out).
input() {
  local path=$work/in-$1-$2-$3.mid options=()
  if [ ! -f "$path" ]; then
    if [ "$1" = tracks ]; then options=(--from-tracks "$tracks"); else options=(--real-music); fi
    [ "$3" = running ] && options+=(--running-status)
    [ "$3" = fewest ] && options+=(--fewest-status-bytes)
    "$generate" "${options[@]}" "$2" "$path" | awk '{ for (i = 1; i < NF; ++i) if ($(i + 1) == "events,") print $i }' \
      >"$path.events"
  fi
  echo "$path"
}

run_cat() { cat "$1" >"$out"; }
run_dd() { dd if="$1" of="$out" bs=256K status=none; }
# run_convert INPUT ENCODING
run_convert() {
  if [ "$2" != status ]; then
    "$convert" "${settings[@]}" --running-status "$1" "$out"
  else
    "$convert" "${settings[@]}" "$1" "$out"
  fi
}

# time_file KIND MB ENCODING: one table row; sets convert_wall,
# convert_cpu and events for the caller.
time_file() {
  local kind=$1 mb=$2 encoding=$3 path
  path=$(input "$kind" "$mb" "$encoding")
  events=$(cat "$path.events")
  cat "$path" >/dev/null  # into the page cache
  rm -f "$out"
  run_convert "$path" "$encoding" >/dev/null  # warm-up, and a check that it converts
  [ "$(stat -c %s "$out")" = "$(stat -c %s "$path")" ] || { echo "conversion of $path failed" >&2; exit 1; }
  : >"$work/cat" && : >"$work/dd" && : >"$work/convert"
  for _ in $(seq "$runs"); do
    timed_us run_cat "$path" >>"$work/cat"
    timed_us run_dd "$path" >>"$work/dd"
    timed_us run_convert "$path" "$encoding" >>"$work/convert"
  done
  rm -f "$out"
  local cat_wall dd_wall dd_cpu label
  cat_wall=$(median 1 <"$work/cat")
  dd_wall=$(median 1 <"$work/dd")
  dd_cpu=$(median 2 <"$work/dd")
  convert_wall=$(median 1 <"$work/convert")
  convert_cpu=$(median 2 <"$work/convert")
  label="$kind $mb MB, status on every event"
  [ "$encoding" = running ] && label="$kind $mb MB, running status"
  [ "$encoding" = fewest ] && label="$kind $mb MB, fewest status bytes"
  printf '| %-40s | %5.1f MB | %5.2f | %6s ms | %6s ms (%5s ms) | %6s ms (%5s ms) | %5s × (%5s ×) | %5s ns (%5s ns) |\n' \
    "$label" "$(awk -v b="$(stat -c %s "$path")" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v b="$(stat -c %s "$path")" -v n="$events" 'BEGIN { print b / n }')" "$(ms "$cat_wall")" \
    "$(ms "$dd_wall")" "$(ms "$dd_cpu")" "$(ms "$convert_wall")" "$(ms "$convert_cpu")" \
    "$(ratio "$convert_wall" "$dd_wall")" "$(ratio "$convert_cpu" "$dd_cpu")" \
    "$(per_event "$convert_wall" "$events")" "$(per_event "$convert_cpu" "$events")"
}

# peak_kb KIND MB ENCODING [--dry-run]: the converter's peak resident memory
# in KB, converting or (with --dry-run) reporting.
peak_kb() {
  local path options=()
  path=$(input "$1" "$2" "$3")
  [ "$3" != status ] && options=(--running-status)
  rm -f "$out"
  if [ "${4:-}" = --dry-run ]; then
    /usr/bin/time -f '%M' -o "$work/peak" "$convert" "${settings[@]}" "${options[@]}" --dry-run "$path" >/dev/null
  else
    /usr/bin/time -f '%M' -o "$work/peak" "$convert" "${settings[@]}" "${options[@]}" "$path" "$out" >/dev/null
  fi
  cat "$work/peak"
}

echo "varnel-convert against cat and dd: median of $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Times are wall-clock medians; in brackets the median processor time (user and system)."
echo
echo '| file                                     | size     | B/event | cat       | dd bs=256K           | varnel-convert       | × dd (processor)  | per event (processor) |'
echo '|------------------------------------------|----------|---------|-----------|----------------------|----------------------|-------------------|-----------------------|'
summary=()
for kind in generated tracks; do
  for mb in 16 128; do
    time_file "$kind" "$mb" status
    status_wall=$(per_event "$convert_wall" "$events")
    status_cpu=$(per_event "$convert_cpu" "$events")
    time_file "$kind" "$mb" running
    running_wall=$(per_event "$convert_wall" "$events")
    running_cpu=$(per_event "$convert_cpu" "$events")
    summary+=("$kind $mb MB: running status costs $(ratio "$running_wall" "$status_wall") × per event what every status byte costs (processor $(ratio "$running_cpu" "$status_cpu") ×)")
    if [ "$kind" = tracks ]; then
      time_file "$kind" "$mb" fewest
      summary+=("$kind $mb MB, fewest status bytes: running status costs $(ratio "$(per_event "$convert_wall" "$events")" "$status_wall") × per event what every status byte costs (processor $(ratio "$(per_event "$convert_cpu" "$events")" "$status_cpu") ×)")
    fi
  done
done
echo
printf '%s\n' "${summary[@]}"
echo
for kind in generated tracks; do
  encodings=(status running)
  [ "$kind" = tracks ] && encodings+=(fewest)
  for encoding in "${encodings[@]}"; do
    for mode in convert --dry-run; do
      small=$(peak_kb "$kind" 1 "$encoding" "$mode")
      large=$(peak_kb "$kind" 128 "$encoding" "$mode")
      label="status on every event"
      [ "$encoding" = running ] && label="running status"
      [ "$encoding" = fewest ] && label="fewest status bytes"
      [ "$mode" = convert ] && what=conversion || what=report
      echo "peak memory, $what, $kind, $label: 1 MB file $small KB, 128 MB file $large KB," \
        "difference $(( large - small )) KB"
    done
  done
done
