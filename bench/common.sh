# shellcheck shell=bash
# What the measuring scripts share: their checks, their work folder and
# their arithmetic. Sourced after `build` is set; timed_us removes `out`.
# shellcheck disable=SC2154  # build and out are the sourcing script's

# need_programs PROGRAM...: each is there to run, or the script stops and
# says to build first.
need_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "missing $program: build first (cmake --build $build)" >&2; exit 2; }
  done
}

# need_time: /usr/bin/time, for the processor time and peak memory of a run.
need_time() {
  [ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 2; }
}

# make_work_dir NAME: a fresh folder in ${TMPDIR:-/tmp}, as $work, removed
# when the script ends.
make_work_dir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# median [COLUMN]: the median of that column (1 by default) of the numbers
# on standard input; of an even count, the upper of the middle two.
median() {
  local column=${1:-1}
  sort -n -k "$column,$column" | awk -v column="$column" '{ values[NR] = $column } END { print values[int(NR / 2) + 1] }'
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# timed_us COMMAND...: runs it with $out removed first, outside the timing;
# prints its wall time and its processor time (user and system) in
# microseconds. On a machine shared with other work the processor time
# shows what the program costs when the wall time is stretched by waiting.
timed_us() {
  rm -f "$out"
  local times TIMEFORMAT='%3R %3U %3S'
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6 }' <<<"$times"
}
