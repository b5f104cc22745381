#!/bin/bash
# Builds the optimised host build (and the Windows one with --wine) and runs
# the benchmarks. Prints figures only.
#   bench/run.sh [--quick] [--wine | --wine-only | --growth-only | --durable-only] [--runs N]
#                 [--growth-runs N] [--large-mib M]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
df -h /work /tmp | sed 's/^/# /'
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target copy_tree_bench token_bench durable_copy veltrana-check >/dev/null
if [[ " $* " == *" --wine"* || " $* " == *" --growth-only"* || " $* " == *" --durable-only"* ]]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target veltrana-upgrade veltrana-check copy_tree_bench gui_bench durable_copy_win32 >/dev/null
fi
exec python3 bench/run.py "$@"
