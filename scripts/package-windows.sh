#!/usr/bin/env bash
# Builds the Windows program and packs build/kalvori-windows.zip: a folder
# kalvori/ holding kalvori.exe and the three page files beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

scripts/setup.sh g++-mingw-w64-x86-64-posix zip

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)" --target kalvori

stage=build/package-windows
rm -rf "$stage" build/kalvori-windows.zip
mkdir -p "$stage/kalvori"
x86_64-w64-mingw32-strip -o "$stage/kalvori/kalvori.exe" build/mingw/kalvori.exe

# The page files, built afresh from their sources.
pages/build.sh "$stage/kalvori" >/dev/null

(cd "$stage" && zip -q -r -X ../kalvori-windows.zip kalvori)
echo "build/kalvori-windows.zip: kalvori.exe $(stat -c %s "$stage/kalvori/kalvori.exe") bytes"
x86_64-w64-mingw32-objdump -p "$stage/kalvori/kalvori.exe" | grep 'DLL Name' | sort -u
