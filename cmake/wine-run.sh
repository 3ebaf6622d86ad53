#!/bin/sh
# Runs one test whose Wine processes may outlive it. Wine's own services
# keep the standard output and error of the process that woke them, and
# CTest would wait for those to close: the test writes into a file
# instead, shown when it ends.
log=$(mktemp) || exit 1
"$@" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
