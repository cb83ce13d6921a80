#!/usr/bin/env bash
# The bash completion of varnel-live, called as bash calls it (see
# completion-test.sh): its options, the settings options' values through
# varnel-convert's completion, and JACK's MIDI ports, on a dummy server of
# the test's own with varnel-live itself as the other client.
#
#   live-completion-test.sh LIVE_COMPLETION CONVERT_COMPLETION VARNEL_LIVE JACKD
set -uo pipefail

live_completion=$(realpath "$1")
harness=$(realpath "$(dirname "$0")")/completion-harness.sh
convert_completion=$(realpath "$2")
varnel_live=$(realpath "$3")
jackd=$4
# shellcheck source=completion-harness.sh
source "$harness"
# As installed, varnel-convert's completion is loaded on first use by name;
# here from the source tree.
# shellcheck disable=SC1090
source "$convert_completion"
# shellcheck disable=SC1090
source "$live_completion"

folder=$(mktemp -d)
server=varnel-completion-$$
jackd_pid=
live_pid=
cleanup() {
  [ -z "$live_pid" ] || { kill "$live_pid" 2>/dev/null; wait "$live_pid"; }
  [ -z "$jackd_pid" ] || { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid"; }
  rm -rf "$folder"
}
trap cleanup EXIT
cd "$folder" || exit 1
touch a.mid neg.json

program_name=varnel-live
completion_function=_varnel_live

# Its options; the settings options' words are varnel-convert's.
knows_every_word "$varnel_live" "$live_completion" "$convert_completion"

expect "--connect-in --connect-out" --con
expect "--base --channel-shift --collisions --connect-in --connect-out --diatonic-invert --diatonic-transpose --help --keep-register --mute --out-of-range --range --running-status --scale --server --settings --shift --shift-on --slope --snap --to-scale --version" -
expect "1=keep 1=merge 1=shorten" --collisions 1=
expect "all" --mute a
expect "neg.json + filenames" --settings ""
expect "" ""
expect "" --server ""

"$jackd" -n "$server" --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do
  jack_lsp -s "$server" >/dev/null 2>&1 && break
  sleep 0.1
done
"$varnel_live" --server "$server" 2>"$folder/live.txt" &
live_pid=$!
for _ in $(seq 100); do
  grep -q 'として接続しました' "$folder/live.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q 'として接続しました' "$folder/live.txt" || { echo "FAIL: varnel-live did not connect:"; cat "$folder/live.txt"; exit 1; }
expect "varnel:midi_out" --server "$server" --connect-in ""
expect "varnel:midi_in" --server "$server" --connect-out var

[ "$failures" -eq 0 ] || { echo "$failures completion case(s) failed"; exit 1; }
