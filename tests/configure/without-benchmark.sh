#!/usr/bin/env bash
# The project configures without Google Benchmark (libbenchmark-dev), as the
# docs/development.md says: CMake told not to look for it, the configure step succeeds and
# says which benchmarks it leaves out. Only configures (no build), without
# the desktop program and the tests, into a temporary folder.
#
#   without-benchmark.sh CMAKE SOURCE_DIR GENERATOR CXX_COMPILER
set -euo pipefail

cmake=$1
source_dir=$2
generator=$3
compiler=$4

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

status=0
output=$("$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DVARNEL_BUILD_GUI=OFF -DVARNEL_BUILD_TESTS=OFF 2>&1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || { echo "FAIL: the configure step failed without Google Benchmark (status $status)"; exit 1; }
grep -q 'Google Benchmark not found.*pass_benchmark, bench/report_benchmark and bench/live_benchmark are skipped' <<<"$output" ||
  { echo "FAIL: the configure step does not say that the benchmarks are left out"; exit 1; }
echo "ok: configured without Google Benchmark"
