#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end tests natively, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the
# benchmark's smoke run, the Windows build under Wine and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$(( jobs < 4 ? 2 : 4 ))"
done

if [ -x bench/run.sh ]; then
  echo "== benchmark smoke run"
  bench/run.sh --smoke
fi
if [ -x scripts/test-windows.sh ]; then
  echo "== windows"
  scripts/test-windows.sh
fi
echo "== pages unit tests"
node --test pages/test/*.test.mjs </dev/null
if [ -x tests/browser/run.sh ]; then
  echo "== browser"
  tests/browser/run.sh build/default/kalvori build/default
fi
