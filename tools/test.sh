#!/usr/bin/env bash
# The team's full check: dependencies, host build and unit tests, Windows
# build and its unit tests under Wine, end-to-end tests under Wine. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset host
cmake --build --preset host
ctest --preset host
cmake --preset windows
cmake --build --preset windows
# The unit tests that need no stand-in, on the real Win32 layer under Wine.
ctest --preset windows
# Debian's interpreter, which python3-pytest belongs to.
/usr/bin/python3 -m pytest tests/e2e --build-dir build/windows
