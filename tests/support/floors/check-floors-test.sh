#!/usr/bin/env bash
# The include-floor check on two small trees: the good one passes silently,
# the bad one fails naming every fault (file, line, include and why).
set -uo pipefail
check="$1"
here="$(cd "$(dirname "$0")" && pwd)"

out="$("$check" "$here/good/src" 2>&1)"; rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
    echo "the good tree was refused (status $rc):"; echo "$out"; exit 1
fi

out="$("$check" "$here/bad/src" 2>/dev/null)"; rc=$?
if [ "$rc" -ne 1 ]; then
    echo "the bad tree ended with status $rc, not 1"; exit 1
fi
if ! diff -u "$here/bad.expected" <(printf '%s\n' "$out"); then
    echo "the faults named differ from those expected"; exit 1
fi

# A tree that is not there is an error, never a pass.
"$check" "$here/missing/src" >/dev/null 2>&1; rc=$?
if [ "$rc" -ne 2 ]; then
    echo "a missing tree ended with status $rc, not 2"; exit 1
fi
echo "check-floors: good tree passed, bad tree's faults named"
