#!/bin/bash
# Builds the optimised host build (and the Windows one with --wine) and runs
# the benchmarks. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target copy_tree_bench token_bench
if [[ " $* " == *" --wine "* ]]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target copy_tree_bench
fi
exec python3 bench/run.py "$@"
