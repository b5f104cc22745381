#!/usr/bin/env bash
# The checker against the real run on many generated cases (default 3000,
# and half as many on nearly full volumes when run as root),
# with the figures: how often the run ends "Done", the checker's exit codes,
# and how often it was wrong. Usage: tools/property.sh [CASES]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host > /dev/null
cmake --build --preset host --target unit_tests > /dev/null
VELTRANA_PROPERTY_CASES="${1:-3000}" VELTRANA_STANDIN_NO_TERMINAL=1 \
  build/host/tests/unit/unit_tests --gtest_filter='Property.*'
