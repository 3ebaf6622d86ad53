#!/usr/bin/env bash
# Builds the Windows program and packs build/kalvori-VERSION-windows-x64.zip
# from the install rules: a folder kalvori/ holding kalvori.exe (stripped),
# the three page files and the host's quick-start.
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

scripts/setup.sh g++-mingw-w64-x86-64-posix imagemagick icoutils

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)" --target kalvori pages quick_start
cpack --config build/mingw/CPackConfig.cmake -B build >/dev/null
rm -rf build/_CPack_Packages
zip=$(ls -t build/kalvori-*-windows-x64.zip | head -n 1)
echo "$zip:"
cmake -E tar tvf "$zip"
