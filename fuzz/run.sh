#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) with CMake and
# runs each for a fixed time from the corpus kept in fuzz/corpus/<target>.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=${FUZZ_OUT:-build-fuzz}
cmake -S . -B "$out" -DFYLDRA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j4 --target fuzz_argument_file fuzz_pair fuzz_parser fuzz_quote
for target in fuzz_argument_file fuzz_pair fuzz_parser fuzz_quote; do
  mkdir -p "$out/corpus-$target"
  "$out/fuzz/$target" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    "$out/corpus-$target" "fuzz/corpus/$target" 2>"$out/$target.log" ||
    { tail -40 "$out/$target.log"; exit 1; }
  grep -E '^Done' "$out/$target.log" | tail -1 || true
  echo "$target: ran ${seconds}s without a finding"
done
