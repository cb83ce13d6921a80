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
harness=$(realpath "$(dirname "$0")")/completion-harness.sh
program=${2:+$(realpath "$2")}
# shellcheck source=completion-harness.sh
source "$harness"
# shellcheck disable=SC1090
source "$completion_file"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir songs out
touch a.mid b.MID notes.txt songs/c.mid neg.json songs/mine.JSON

program_name=varnel-convert
completion_function=_varnel_convert

[ -z "$program" ] || knows_every_word "$program" "$completion_file"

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
