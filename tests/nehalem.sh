#!/bin/sh
# Runs a test command on an emulated CPU without AVX2 (qemu's Nehalem
# model), as the older laptops are, so that the JSON scanners' SSE2 path
# runs in the real executable too.
#   nehalem.sh unit TESTS [ARGS...]     the unit test binary itself under qemu
#   nehalem.sh e2e EXE E2E [ARGS...]    the end-to-end tests, the server EXE under qemu
# Exits 77 (a skip) with the reason when qemu cannot run programs here.
set -eu
qemu="qemu-x86_64 -cpu Nehalem"
if ! command -v qemu-x86_64 >/dev/null 2>&1; then
  echo "skipped: qemu-x86_64 is not installed (Debian package qemu-user)"
  exit 77
fi
if ! out=$($qemu /bin/true 2>&1); then
  echo "skipped: qemu-x86_64 cannot run programs here: $out"
  exit 77
fi
kind=$1
shift
case $kind in
  unit) exec $qemu "$@" ;;
  e2e)
    exe=$1
    shift
    KALVORI_EXE=$exe KALVORI_RUNNER=$qemu exec "$@"
    ;;
esac
echo "nehalem.sh: unknown kind $kind" >&2
exit 2
