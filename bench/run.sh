#!/usr/bin/env bash
# The benchmark: kalvori under load beside nginx and a Node.js relay on
# 127.0.0.1, side by side with nginx on 2, 4 and 8 pinned CPUs with system
# calls, context switches and profiles, memory per idle connection,
# instructions per poll, the JSON micro benchmark, a soak, and what the
# pages cost slow devices in Chromium (pages: bench/pages.mjs).
#   bench/run.sh [SECTION...]   full run (about 35 minutes), or only the sections named:
#                               load pinned idle cost micro pages; writes bench/results/
#   bench/run.sh --soak MINUTES the soak alone; writes bench/results/
#   bench/run.sh --smoke        every part for a second or so; writes build/bench/results/,
#                               judges no figure, fails only when something is broken
# What is run is listed in bench/scenarios.json; bench/drive.mjs runs it and
# bench/report.mjs makes the tables and charts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$root/build/bench"
out="$here/results"
case "${1:-}" in
  --smoke) out="$build/results" ;;
  --soak) [[ "${2:-}" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "usage: $0 --soak MINUTES" >&2; exit 2; } ;;
  -*) echo "usage: $0 [--smoke | --soak MINUTES | SECTION...]" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh" bench chromium
# The pages' part drives Chromium with the browser tests' playwright-core.
browser="$root/tests/browser"
if [ ! -f "$browser/node_modules/.kalvori-lock" ] || ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.kalvori-lock"; then
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
  cp "$browser/package-lock.json" "$browser/node_modules/.kalvori-lock"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVORI_BENCH=ON -DKALVORI_TESTS=OFF >/dev/null
cmake --build "$build" -j 4
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec node "$here/drive.mjs" "$build" "$out" "$@"
