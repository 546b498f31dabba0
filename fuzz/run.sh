#!/usr/bin/env bash
# Builds each fuzz target with clang's libFuzzer, ASan and UBSan, and runs it
# for a fixed time from the corpus kept in fuzz/corpus/<target>.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=${FUZZ_OUT:-build-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -pthread -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc)
present=(src/present/quote.cpp src/present/utf8.cpp src/present/pair.cpp)
declare -A sources=(
  [fuzz_parser]="src/cli/command_line.cpp src/cli/usage.cpp src/sys/error_text.cpp src/sys/out_stream.cpp src/sys/status_line.cpp ${present[*]}"
  [fuzz_quote]="${present[*]}"
  [fuzz_pair]="${present[*]}"
  [fuzz_argument_file]="src/cli/argument_file.cpp src/sys/error_text.cpp ${present[*]}"
)
for target in fuzz_parser fuzz_quote fuzz_pair fuzz_argument_file; do
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "fuzz/$target.cpp" ${sources[$target]} -o "$out/$target"
  mkdir -p "fuzz/corpus/$target" "$out/corpus-$target"
  "$out/$target" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    "$out/corpus-$target" "fuzz/corpus/$target" 2>"$out/$target.log" ||
    { tail -40 "$out/$target.log"; exit 1; }
  grep -E '^Done|stat::number_of_executed_units' "$out/$target.log" | tail -1 || true
  echo "$target: ran ${seconds}s without a finding"
done
