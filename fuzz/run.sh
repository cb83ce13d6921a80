#!/usr/bin/env bash
# Fuzzes the byte pass with libFuzzer (clang, AddressSanitizer, UBSan).
#
#   fuzz/run.sh SECONDS [PROCESSES] [MAX_LEN]
#                                     fuzz for SECONDS in PROCESSES parallel
#                                     processes (default 1) that share one
#                                     working corpus, with inputs of up to
#                                     MAX_LEN bytes (default: libFuzzer's
#                                     choice from the corpus; 70000 holds the
#                                     84-byte block and a track of several
#                                     of the converter's stretches), then
#                                     print the figures
#   fuzz/run.sh merge                 add the working corpus's inputs that
#                                     reach new code to fuzz/corpus/found
#   fuzz/run.sh minimize              keep in fuzz/corpus/found only the
#                                     inputs that reach code the seeds and
#                                     the edge cases do not (after the target
#                                     or the engine changed)
#   fuzz/run.sh coverage              replay both corpora in a coverage build
#                                     and report the engine's line coverage
#
# The committed corpus (fuzz/corpus) seeds every run and is never written by
# a run; new inputs go to build/fuzz/run/corpus, crashes to
# build/fuzz/run/artifacts. A crash input that is kept belongs in
# fuzz/corpus/found, so that the replay test under ctest runs it from then on.
set -euo pipefail

cd "$(dirname "$0")/.."
build=build/fuzz
run=$build/run
fuzzer=$build/fuzz/convert_stream_fuzzer

usage() {
  sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

# The fuzz preset of CMakePresets.json builds in $build.
build_fuzzer() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j 2
}

# The last coverage line and the final statistics of one process's log.
summarise() {
  local log=$1
  echo "== $log"
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E '^stat::' "$log" || true
  grep -E 'ERROR|broken:|SUMMARY|Test unit written' "$log" || true
}

# Source-based coverage of the engine, from a replay of every saved input.
report_coverage() {
  local cov=build/fuzz-coverage
  cmake -S . -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" -DVARNEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$cov" --target convert_stream_replay -j 2
  rm -f "$cov"/replay.profraw
  local corpora=(fuzz/corpus)
  [ -d "$run/corpus" ] && corpora+=("$run/corpus")
  LLVM_PROFILE_FILE="$cov/replay.profraw" "$cov/fuzz/convert_stream_replay" "${corpora[@]}" 2>/dev/null
  llvm-profdata-14 merge -o "$cov/replay.profdata" "$cov/replay.profraw"
  llvm-cov-14 report "$cov/fuzz/convert_stream_replay" -instr-profile="$cov/replay.profdata" \
    engine/ConvertStream.cpp engine/QuickWalk.cpp engine/ChannelSettings.cpp engine/NumberText.cpp
}

# add_reaching_new_code TARGET_FOLDER FOLDER...: copies into fuzz/corpus/found
# the inputs of the folders that reach code (edges, whatever their counts)
# that TARGET_FOLDER's inputs and those kept before them do not.
add_reaching_new_code() {
  local merged=$build/merged
  rm -rf "$merged"
  mkdir -p "$merged"
  find "$1" -type f ! -name '*.md' -exec cp {} "$merged" \;
  local before
  before=$(ls "$merged")
  shift
  "$fuzzer" -merge=1 -use_counters=0 "$merged" "$@"
  mkdir -p fuzz/corpus/found
  for input in "$merged"/*; do
    grep -qxF "$(basename "$input")" <<<"$before" || cp "$input" fuzz/corpus/found/
  done
}

case "${1:-}" in
  coverage)
    report_coverage
    ;;
  merge)
    build_fuzzer
    add_reaching_new_code fuzz/corpus "$run/corpus"
    ;;
  minimize)
    build_fuzzer
    kept=$build/kept
    rm -rf "$kept"
    mv fuzz/corpus/found "$kept"
    mkdir -p "$build/seeds-and-edge-cases"
    rm -rf "$build/seeds-and-edge-cases"/*
    cp fuzz/corpus/seeds/* fuzz/corpus/edge-cases/* "$build/seeds-and-edge-cases/"
    add_reaching_new_code "$build/seeds-and-edge-cases" "$kept"
    echo "kept $(ls fuzz/corpus/found | wc -l) of $(ls "$kept" | wc -l) inputs"
    ;;
  '' | *[!0-9]*)
    usage
    ;;
  *)
    seconds=$1
    processes=${2:-1}
    max_len=()
    [ -n "${3:-}" ] && max_len=(-max_len="$3")
    build_fuzzer
    mkdir -p "$run/corpus" "$run/artifacts"
    pids=()
    for i in $(seq 1 "$processes"); do
      "$fuzzer" "$run/corpus" fuzz/corpus -dict=fuzz/midi.dict -max_total_time="$seconds" -timeout=10 "${max_len[@]}" \
        -artifact_prefix="$run/artifacts/" -print_final_stats=1 >"$run/fuzz-$i.log" 2>&1 &
      pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    for i in $(seq 1 "$processes"); do summarise "$run/fuzz-$i.log"; done
    echo "== working corpus: $(find "$run/corpus" -type f | wc -l) inputs; artifacts:"
    ls "$run/artifacts"
    exit $status
    ;;
esac
