#!/usr/bin/env bash
# The bash completion of varnel-live, called as bash calls it (see
# completion-test.sh): its options, the settings options' values through
# varnel-convert's completion, and JACK's MIDI ports, on a dummy server of
# the test's own with varnel-live itself as the other client.
#
#   live-completion-test.sh LIVE_COMPLETION CONVERT_COMPLETION VARNEL_LIVE JACKD
set -uo pipefail

live_completion=$1
convert_completion=$2
varnel_live=$3
jackd=$4
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "FAIL: $framework is missing (Debian package bash-completion)"
  exit 1
fi
# shellcheck disable=SC1090
source "$framework"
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

failures=0
compopt() { :; }

# complete WORD...: the sorted reply for a cursor at the end of the last word.
complete_words() {
  COMP_LINE="varnel-live $*"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(varnel-live)
  local word
  for word in "$@"; do
    while [[ $word == *=* ]]; do
      [ -z "${word%%=*}" ] || COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ -z $word && ${COMP_WORDS[-1]} == "=" ]] || COMP_WORDS+=("$word")
  done
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _varnel_live varnel-live "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" == "$wanted" ]; then
    echo "ok: varnel-live $* -> $got"
  else
    echo "FAIL: varnel-live $*"
    echo "  expected: $wanted"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

expect "--connect-in --connect-out" --con
expect "--base --collisions --connect-in --connect-out --help --keep-register --mute --out-of-range --range --server --settings --shift --shift-on --slope --version" -
expect "1=keep 1=merge 1=shorten" --collisions 1=
expect "all" --mute a
expect "neg.json" --settings ""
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
