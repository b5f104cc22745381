#!/usr/bin/env bash
# The checker against the real run on many generated cases (default 3000,
# and half as many on nearly full volumes when run as root), from case
# FIRST on (default 1), with the figures: how often the run ends "Done", the
# checker's exit codes, and how often it was wrong, by shape.
# Usage: tools/property.sh [CASES [FIRST]]
# One case again: tools/property.sh 1 972
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host > /dev/null
cmake --build --preset host --target unit_tests > /dev/null
VELTRANA_PROPERTY_CASES="${1:-3000}" VELTRANA_PROPERTY_FIRST="${2:-1}" \
  VELTRANA_STANDIN_NO_TERMINAL=1 \
  build/host/tests/unit/unit_tests --gtest_filter='Property.*'
