#!/usr/bin/env bash
# Builds the two pages into OUTDIR: kalvori.html (operator), screen.html
# (screens) and icon.png. Every script and style is inlined, because the
# server hands out these three files and nothing else.
#   pages/build.sh OUTDIR
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
src="${BASH_SOURCE[0]}"
case "$src" in */*) here="${src%/*}" ;; *) here=. ;; esac
here="$(cd "$here" && pwd)"
out="$1"

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "pages/build.sh: '$tool' was not found on PATH." >&2
    echo "The pages need Node.js 18 or newer with npm (Debian: apt-get install -y nodejs npm)." >&2
    exit 1
  fi
done
if ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 18 ? 0 : 1)'; then
  echo "pages/build.sh: Node.js 18 or newer is needed, found $(node --version)." >&2
  exit 1
fi

# Install the build's packages when they are missing or the lock has changed
# since they were installed.
stamp="$here/node_modules/.kalvori-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$here/package-lock.json" "$stamp"; then
  echo "pages: installing npm packages"
  (
    cd "$here"
    export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
    npm ci --no-audit --no-fund --loglevel=error </dev/null ||
      npm install --no-audit --no-fund --loglevel=error </dev/null
  )
  cp "$here/package-lock.json" "$stamp"
fi

mkdir -p "$out"
node "$here/build.mjs" "$out" </dev/null
