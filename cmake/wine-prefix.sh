#!/bin/sh
# The Wine prefix of the Windows build's tests, made anew before them and
# booted once (the first start takes a while), its server ended after them.
# Usage: wine-prefix.sh start|stop PREFIX
set -eu
what=$1
export WINEPREFIX="$2" WINEDEBUG=-all

case $what in
start)
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  timeout 240 wine wineboot --init </dev/null >/dev/null 2>&1 || {
    echo "wineboot did not finish within 240 s" >&2
    exit 1
  }
  timeout 60 wineserver -w
  # Wine links Documents, Desktop and the like to the Unix home folder:
  # whatever the program under test saves must stay inside the prefix.
  for d in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$d" ]; then
      rm "$d"
      mkdir "$d"
    fi
  done
  # One server for all the tests, so that no start pays for its own; it
  # holds none of this script's output open.
  wineserver -p </dev/null >/dev/null 2>&1
  echo "Wine prefix ready: $WINEPREFIX"
  ;;
stop)
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop PREFIX" >&2
  exit 2
  ;;
esac
