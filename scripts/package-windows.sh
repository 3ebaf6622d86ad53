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

# The page files: as a build put them beside its program, else built here.
pages=(kalvori.html screen.html icon.png)
have() { for f in "${pages[@]}"; do [ -f "$1/$f" ] || return 1; done; }
from=
for dir in build/default build/mingw pages/dist; do
  if have "$dir"; then
    from=$dir
    break
  fi
done
if [ -z "$from" ] && [ -x pages/build.sh ]; then
  pages/build.sh "$stage/pages"
  from=$stage/pages
fi
if [ -z "$from" ] || ! have "$from"; then
  echo "package-windows.sh: the page files (${pages[*]}) were not found and could not be built" >&2
  exit 1
fi
for f in "${pages[@]}"; do cp "$from/$f" "$stage/kalvori/"; done

(cd "$stage" && zip -q -r -X ../kalvori-windows.zip kalvori)
echo "build/kalvori-windows.zip: kalvori.exe $(stat -c %s "$stage/kalvori/kalvori.exe") bytes, pages from $from"
x86_64-w64-mingw32-objdump -p "$stage/kalvori/kalvori.exe" | grep 'DLL Name' | sort -u
