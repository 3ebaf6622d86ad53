#!/usr/bin/env bash
# Checks the project's own files: the C++ against .clang-format and the checks
# of .clang-tidy, the JavaScript against Prettier (.prettierrc.json) and ESLint
# (eslint.config.mjs), both pinned by package-lock.json. Fails on any
# difference or finding.
# Usage: scripts/lint.sh [--fix]   (--fix rewrites the files' format in place)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-format clang-tidy

mapfile -t files < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.js' '*.mjs')

# The JavaScript tools are installed when missing or when the lock has changed
# since they were installed.
stamp=node_modules/.kalvori-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "lint: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error </dev/null
  cp package-lock.json "$stamp"
fi
prettier=node_modules/.bin/prettier
eslint=node_modules/.bin/eslint

if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  "$prettier" --log-level warn --write "${scripts[@]}"
  exit 0
fi
echo "== format"
clang-format --dry-run --Werror "${files[@]}"
"$prettier" --log-level warn --check "${scripts[@]}"
echo "== lint (JavaScript)"
"$eslint" --max-warnings 0 "${scripts[@]}" </dev/null

# clang-tidy reads the flags of a native build; the Windows platform unit is
# compiled only by the cross build, so it is checked there by the compiler
# alone.
echo "== tidy"
cmake -S . -B build/lint -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKALVORI_FUZZ=ON -DKALVORI_BENCH=ON >/dev/null
mapfile -t units < <(git ls-files 'server/windows/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp' | grep -v platform_win.cpp)
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/lint --quiet 2>/dev/null
