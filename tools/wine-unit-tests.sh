#!/usr/bin/env bash
# Runs the Windows unit tests under Wine in a prefix of their own, made and
# removed here, and exits with their exit code.
# Usage: wine-unit-tests.sh UNIT_TESTS_EXE [GTEST_OPTIONS...]
set -uo pipefail
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrana-wine-unit-XXXXXX")
export WINEPREFIX=$work/prefix TMPDIR=$work/tmp WINEDEBUG=-all
mkdir -p "$TMPDIR"
# Wine's output goes to a file: its background processes would hold a pipe.
wine "$program" "$@" >"$work/out.txt" 2>&1
code=$?
wineserver -k 2>/dev/null
cat "$work/out.txt"
rm -rf "$work"
exit "$code"
