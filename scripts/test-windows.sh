#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 and runs its tests under Wine:
# the unit tests as a Windows program, then the native end-to-end tests
# (built by the default preset) against kalvori.exe. Reads no input, is
# bounded in time, and ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
export CI="${CI:-true}"
exec </dev/null

scripts/setup.sh g++-mingw-w64-x86-64-posix wine wine64 imagemagick icoutils

jobs=$(nproc)
# Whatever happens, no Wine server of these tests is left behind.
trap 'WINEPREFIX="$PWD/build/mingw/wine-prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target kalvori_e2e kalvori_wine_test kalvori_package_test
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
timeout 1800 ctest --preset mingw -j "$(( jobs < 4 ? 2 : 4 ))"
