#!/usr/bin/env bash
# Installs what building and testing need, by Debian package name, when missing.
# Usage: scripts/setup.sh [bench | extra-package ...]
#   bench   also what bench/run.sh needs: nginx, wrk, gnuplot, strace, perf and valgrind
set -euo pipefail

packages=(cmake ninja-build g++ libboost1.81-dev libgtest-dev googletest libbenchmark-dev iproute2 curl qemu-user)
nginx=0
for a in "$@"; do
  case "$a" in
    # perf counts system calls and samples profiles; strace counts system
    # calls where perf cannot; valgrind counts instructions where perf has
    # no hardware counters; procps has pgrep, util-linux taskset.
    bench) packages+=(wrk gnuplot-nox strace linux-perf valgrind procps util-linux); nginx=1 ;;
    *) packages+=("$a") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Node.js builds the pages; one that is already on PATH will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "$nginx" = 1 ] && ! command -v nginx >/dev/null 2>&1 && ! [ -x /usr/sbin/nginx ]; then
  # Newer Debian releases have only "nginx".
  if apt-cache show nginx-light >/dev/null 2>&1; then missing+=(nginx-light); else missing+=(nginx); fi
fi
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# Keep a package's own service (nginx on port 80) from starting.
blocker=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  blocker=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$blocker" >/dev/null
  "${as_root[@]}" chmod +x "$blocker"
fi
rc=0
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null || rc=$?
[ -z "$blocker" ] || "${as_root[@]}" rm -f "$blocker"
exit "$rc"
