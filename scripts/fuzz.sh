#!/usr/bin/env bash
# Builds the fuzz harnesses (the fuzz preset: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (60 unless
# given), every harness that fuzz/CMakeLists.txt names. Each starts from
# its seeds in fuzz/corpus/NAME and keeps what it learns in
# build/fuzz/corpus/NAME; an input that fails is saved under
# build/fuzz/found/NAME/ and makes the script fail once every harness ran.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
exec </dev/null

scripts/setup.sh clang-14 libclang-rt-14-dev

jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( jobs < 4 ? jobs : 4 ))"

failed=()
while read -r name exe dict; do
  [ -n "$name" ] || continue
  corpus="build/fuzz/corpus/$name" found="build/fuzz/found/$name"
  mkdir -p "$corpus" "$found"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
        -artifact_prefix="$found/")
  [ "$dict" = - ] || args+=(-dict="$dict")
  echo "== fuzz $name for ${seconds}s"
  # libFuzzer's own progress lines are many; its summary and any failure are kept.
  if ! "$exe" "${args[@]}" "$corpus" "fuzz/corpus/$name" > "build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 60 "build/fuzz/$name.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "build/fuzz/$name.log" || true
  fi
done < build/fuzz/fuzz/harnesses.txt

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing inputs in build/fuzz/found/ for: ${failed[*]}" >&2
  exit 1
fi
