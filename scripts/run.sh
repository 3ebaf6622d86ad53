#!/usr/bin/env bash
# Installs what is missing, builds the server and its pages, and starts it.
# Arguments go to the server (the port, 8090 when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kalvori pages
exec build/default/kalvori "$@"
