#!/usr/bin/env bash
# The Wine prefix of tools/wine-session.sh for a harness in another language:
# makes WORK/prefix (Wine's temporary folder WORK/tmp) on the display in
# DISPLAY and leaves one wineserver running for it (stop it with
# `wineserver -k` under the same WINEPREFIX and TMPDIR).
# Usage: wine-prefix.sh WORK [desktop]
set -euo pipefail
source "$(dirname "$0")/wine-session.sh"
ws_init "$1"
ws_start_wine "${2:-}"
