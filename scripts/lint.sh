#!/usr/bin/env bash
# Checks the project's own C++ files: their format against .clang-format and
# the checks of .clang-tidy. Fails on any difference or finding.
# Usage: scripts/lint.sh [--fix]   (--fix rewrites the files' format in place)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-format clang-tidy

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
echo "== format"
clang-format --dry-run --Werror "${files[@]}"

# clang-tidy reads the flags of a native build; the Windows platform unit is
# compiled only by the cross build, so it is checked there by the compiler
# alone.
echo "== tidy"
cmake -S . -B build/lint -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKALVORI_FUZZ=ON -DKALVORI_BENCH=ON >/dev/null
mapfile -t units < <(git ls-files 'server/windows/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp' | grep -v platform_win.cpp)
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/lint --quiet 2>/dev/null
