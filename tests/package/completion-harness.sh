# What the bash completion tests share, sourced by them before their
# completion files: bash-completion's framework, then completing a command
# line as bash does and checking the reply, once they have set
# `program_name` (as typed, "varnel-convert") and `completion_function` (the
# function the completion file installs).
# shellcheck shell=bash

# The framework the completion files call; it expects an interactive
# shell's settings.
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "FAIL: $framework is missing (Debian package bash-completion)"
  exit 1
fi
# shellcheck disable=SC1090
source "$framework"

failures=0

# compopt works only while bash itself completes; here it notes the option,
# shown after the reply.
compopt() { completion_options+=" ${2:-}"; }

# complete_words WORD... : the reply for a cursor at the end of the last
# word, one sorted line, and "+ nospace" where no space is to follow (or
# "+ filenames" where bash is to treat the reply as file names). Bash splits
# the line at '=' as well as at blanks, and so does this.
complete_words() {
  completion_options=""
  COMP_LINE="$program_name $*"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=("$program_name")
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
  "$completion_function" "$program_name" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
  [ -z "$completion_options" ] || printf ' +%s' "$completion_options"
}

# expect REPLY WORD...: the completion of WORD... is REPLY.
expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" == "$wanted" ]; then
    echo "ok: $program_name $* -> $got"
  else
    echo "FAIL: $program_name $*"
    echo "  expected: $wanted"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

# knows_every_word PROGRAM COMPLETION_FILE...: every option that PROGRAM
# --help names, and the words of its choices ("--collisions
# CH=keep|shorten|merge") and of its scales (the indented lines after
# "音階:"), stand in one of the completion files.
knows_every_word() {
  local program=$1 usage words word
  shift
  if ! usage=$("$program" --help); then
    echo "FAIL: $program --help"
    failures=$((failures + 1))
  fi
  words=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
  words+=" $(grep -oP 'CH=\K[a-z_]+(\|[a-z_]+)+' <<<"$usage" | tr '|' ' ')"
  words+=" $(sed -n '/音階:$/,/^  --/p' <<<"$usage" | grep -v -- '--\|音階:')"
  for word in $words; do
    if grep -qw -- "$word" "$@"; then
      echo "ok: the completion knows $word"
    else
      echo "FAIL: $(basename "$program") --help names $word, the completion does not"
      failures=$((failures + 1))
    fi
  done
}
