#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end tests natively, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the format and lint
# checks, each fuzz harness for 20 seconds, then the benchmark's smoke run,
# the Windows build under Wine, the pages' unit tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Every suite of this run must be there: a lost file or run bit fails the run
# instead of leaving a suite out.
suite() {
  if [ ! -x "$1" ]; then
    echo "test.sh: $1 is missing or not executable" >&2
    exit 1
  fi
}
suite bench/run.sh
suite scripts/test-windows.sh
suite tests/browser/run.sh
suite scripts/lint.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$(( jobs < 4 ? 2 : 4 ))"
done

echo "== format and lint"
scripts/lint.sh
echo "== fuzz"
scripts/fuzz.sh 20
echo "== benchmark smoke run"
bench/run.sh --smoke
echo "== windows"
scripts/test-windows.sh
echo "== pages unit tests"
node --test pages/test/*.test.mjs </dev/null
echo "== browser"
tests/browser/run.sh build/default/kalvori build/default
