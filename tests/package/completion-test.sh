#!/usr/bin/env bash
# The bash completion of varnel-convert, called as bash calls it: the words
# of a command line up to the cursor in COMP_WORDS, the reply read back from
# COMPREPLY. Needs the bash-completion package, as installed systems have it.
#
#   completion-test.sh COMPLETION_FILE [VARNEL_CONVERT]
#
# With the program, also checks that the completion knows every option and
# every word of a choice or a scale that its --help names.
set -uo pipefail

completion_file=$(realpath "$1")
program=${2:+$(realpath "$2")}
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

if [ -n "$program" ]; then
  if ! usage=$("$program" --help); then
    echo "FAIL: $program --help"
    failures=$((failures + 1))
  fi
  # The options, and the words of the choices ("--collisions CH=keep|shorten|merge") and of the scales (the
  # indented lines after "音階:").
  words=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
  words+=" $(grep -oP 'CH=\K[a-z_]+(\|[a-z_]+)+' <<<"$usage" | tr '|' ' ')"
  words+=" $(sed -n '/音階:$/,/^  --/p' <<<"$usage" | grep -v -- '--\|音階:')"
  for word in $words; do
    if grep -qw -- "$word" "$completion_file"; then
      echo "ok: the completion knows $word"
    else
      echo "FAIL: --help names $word, the completion does not"
      failures=$((failures + 1))
    fi
  done
fi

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
expect "--scale --settings --shift --shift-on --slope --snap" --s
expect "--base --channel-shift --collisions --diatonic-invert --diatonic-transpose --dry-run --force --help --keep-register --mute --out-dir --out-of-range --print-settings --range --report --report-format= --running-status --scale --settings --shift --shift-on --slope --snap --to-scale --version -j" -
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
# The scale options: channels, then a tonic and a scale's word; a pitch name for a channel's own table.
expect "all= + nospace" --scale al
expect "1=C#: 1=C: + nospace" --scale 1=C
expect "major major_pentatonic melodic_minor minor_pentatonic minyo mixolydian miyakobushi" --scale 1=C:m
expect "natural_minor" --to-scale 2,3=D:n
expect "3: + nospace" --channel-shift 3
expect "C#= C= + nospace" --channel-shift 3:C
expect "all=up" --snap all=u
expect "10= 11= 12= 13= 14= 15= 16= 1= + nospace" --diatonic-invert 1
expect "" --diatonic-transpose 1=

[ "$failures" -eq 0 ] || { echo "$failures completion case(s) failed"; exit 1; }
