#!/usr/bin/env bash
# The bash completion of varnel-convert, called as bash calls it: the words
# of a command line up to the cursor in COMP_WORDS, the reply read back from
# COMPREPLY. Needs the bash-completion package, as installed systems have it.
#
#   completion-test.sh COMPLETION_FILE
set -uo pipefail

completion_file=$1
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "FAIL: $framework is missing (Debian package bash-completion)"
  exit 1
fi
# The framework expects an interactive shell's settings.
# shellcheck disable=SC1090
source "$framework"
source "$completion_file"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir songs out
touch a.mid b.MID notes.txt songs/c.mid neg.json songs/mine.JSON

failures=0

# compopt works only while bash itself completes; here it notes the option,
# shown after the reply.
compopt() { completion_options+=" ${2:-}"; }

# complete WORD... : the reply for a cursor at the end of the last word, one
# sorted line, and "+ nospace" where no space is to follow (or "+ filenames"
# where bash is to treat the reply as file names). Bash splits the line at
# '=' as well as at blanks, and so does this.
complete_words() {
  completion_options=""
  COMP_LINE="varnel-convert $*"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(varnel-convert)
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
  _varnel_convert varnel-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
  [ -z "$completion_options" ] || printf ' +%s' "$completion_options"
}

expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" == "$wanted" ]; then
    echo "ok: varnel-convert $* -> $got"
  else
    echo "FAIL: varnel-convert $*"
    echo "  expected: $wanted"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

expect "--base" --b
expect "--settings --shift --shift-on --slope" --s
expect "--base --collisions --dry-run --force --help --keep-register --mute --out-dir --out-of-range --print-settings --range --report --report-format= --running-status --settings --shift --shift-on --slope --version -j" -
expect "--report-format= + nospace" --report-f
expect "json" --report-format=j
expect "json text" --report-format=
expect "a.mid b.MID out songs + filenames" ""
expect "a.mid b.MID out songs + filenames" --slope 1=-1 ""
expect "songs/c.mid + filenames" songs/
expect "out songs + filenames" --out-dir ""
expect "10= 11= 12= 13= 14= 15= 16= 1= + nospace" --slope 1
expect "C#= C= + nospace" --shift C
expect "all= + nospace" --base a
expect "1,10= 1,11= 1,12= 1,13= 1,14= 1,15= 1,16= 1,1= + nospace" --slope 1,1
expect "all" --mute a
expect "2,5" --mute 2,5
expect "1=keep 1=merge 1=shorten" --collisions 1=
expect "all=fold" --out-of-range all=f
expect "all= + nospace" --range a
expect "3,16" --keep-register 3,16
expect "3-4,6" --shift-on 3-4,6
expect "neg.json out songs + filenames" --settings ""
expect "songs/mine.JSON + filenames" --print-settings --settings songs/
expect "5" --mute 5
expect "1 10 11 12 13 14 15 16" -j 2 --shift-on 1
expect "" --base 1=6

[ "$failures" -eq 0 ] || { echo "$failures completion case(s) failed"; exit 1; }
