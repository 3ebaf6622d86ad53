#!/usr/bin/env bash
# Runs the browser tests against a built server and built pages.
#   tests/browser/run.sh EXE PAGESDIR [test files or node --test options...]
# Installs what is missing first: Debian's chromium, WebKitGTK's WebDriver
# with Xvfb (for the WebKit run), node/npm, the npm packages of this folder. Screenshots go to $ARTIFACTS_DIR, or to
# tests/browser/artifacts/.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 EXE PAGESDIR [node --test arguments...]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$(realpath "$1")"
pages="$(realpath "$2")"
shift 2

[ -x "$exe" ] || { echo "run.sh: $exe is not an executable" >&2; exit 2; }
for f in kalvori.html screen.html icon.png; do
  [ -f "$pages/$f" ] || { echo "run.sh: $pages/$f is missing (build the pages first: pages/build.sh DIR)" >&2; exit 2; }
done

apt_install() {
  if [ "$(id -u)" != 0 ]; then
    echo "run.sh: '$*' is missing and installing it needs root (apt-get install -y $*)" >&2
    exit 1
  fi
  echo "run.sh: installing $* with apt-get"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null >/dev/null
  apt-get install -y -qq "$@" </dev/null >/dev/null
}

command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || apt_install nodejs npm
command -v chromium >/dev/null 2>&1 || apt_install chromium
command -v WebKitWebDriver >/dev/null 2>&1 || apt_install webkit2gtk-driver
command -v Xvfb >/dev/null 2>&1 || apt_install xvfb
command -v pdftotext >/dev/null 2>&1 || apt_install poppler-utils

stamp="$here/node_modules/.kalvori-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$here/package-lock.json" "$stamp"; then
  echo "run.sh: installing npm packages"
  (
    cd "$here"
    npm ci --no-audit --no-fund --loglevel=error </dev/null ||
      npm install --no-audit --no-fund --loglevel=error </dev/null
  )
  cp "$here/package-lock.json" "$stamp"
fi

export KALVORI_EXE="$exe" KALVORI_PAGES="$pages"
cd "$here"
if [ $# -eq 0 ]; then set -- ./*.test.mjs; fi
# The tests mostly wait on browsers and timers: run a few files at a time
# even on a machine with two cores (the option exists from Node 20.10).
# Each test sets its own time limit; a whole file of them, run beside three
# others on a busy machine, may take longer than any one.
opts=(--test --test-timeout=300000)
if node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=10)?0:1)'; then
  opts+=(--test-concurrency=4)
fi
exec node "${opts[@]}" "$@" </dev/null
