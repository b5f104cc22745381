#!/usr/bin/env bash
# Remakes the pictures in docs/ from the Windows program under Wine on a
# private display: the English window ready to upgrade, the French window
# after a complete run, the status of an engine already upgraded, and the
# About box. Each picture is cut to its window. Work folder: build/screenshots.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
WORK=$ROOT/build/screenshots
T0=$SECONDS

tools/install-deps.sh
cmake --preset windows --log-level=WARNING >/dev/null
cmake --build --preset windows
APP=$ROOT/build/windows/veltrana-upgrade.exe

source "$ROOT/tools/wine-session.sh"
ws_stop_leftover "$WORK"
rm -rf "$WORK"
mkdir -p "$WORK"
ws_init "$WORK"
trap ws_cleanup EXIT
trap 'exit 130' INT TERM
python3 sample/make_sample.py "$WORK/sample" \
  --installer "$ROOT/build/windows/tavosetup.exe"
ENG=$WORK/sample/Tavo
PKG=$WORK/sample/Veltrana151
WS_DRIVER=$ROOT/build/windows/tests/e2e/e2e-driver.exe
WS_WINRECT=$WORK/winrect.exe
ws_winrect_build "$WS_WINRECT"
ws_start_display
ws_start_wine desktop

EN_CAPTION='Veltrana Upgrade to 1.51'
FR_CAPTION='Mise à jour Veltrana 1.51'
# The driver compares Windows-1252 bytes.
E_CIRC=$'\xea' E_ACUTE=$'\xe9'

# play NAME LOCALE SHOT=CAPTION...: runs the scenario on standard input, with
# the registration and the start before it, in the given interface language.
play() {
  local name=$1 locale=$2
  shift 2
  {
    echo 'timeout 60'
    echo 'reg-del tavo_file'
    echo 'reg-del tvm_auto_file'
    echo "reg-set tavo_file\\shell\\open\\command \"$(win "$ENG")\\tavo.exe\" \"%1\""
    echo "start $(win "$APP") $(win "$PKG")"
    echo 'wait-window'
    cat
  } >"$WORK/$name.txt"
  ws_drive "$WORK/$name.txt" "$WORK/$name.result" "LC_ALL=$locale"
  if ! ws_serve_shots "$ROOT/docs" "$@"; then
    echo "scenario $name failed:" >&2
    sed 's/^/  /' "$WORK/$name.result" >&2
    exit 1
  fi
}

echo "== English, ready; the About box"
play ready en_US.UTF-8 "ready-en=$EN_CAPTION" "about=About" <<EOF
wait-status Ready
$(shot_lines ready-en)
click 1010
wait-about
$(shot_lines about)
click 1
wait-about-closed
click 1011
wait-exit 0
EOF

echo "== French, after a complete run"
play done-fr fr_FR.UTF-8 "done-fr=$FR_CAPTION" <<EOF
wait-status Pr${E_CIRC}t
click 1006
timeout 30
wait-status Termin${E_ACUTE}
$(shot_lines done-fr)
click 1011
wait-exit 0
EOF

echo "== English, the engine already upgraded"
play failure en_US.UTF-8 "failure=$EN_CAPTION" <<EOF
wait-status Installed version already ok
expect-proceed disabled
$(shot_lines failure)
click 1011
wait-exit 0
EOF

for f in ready-en done-fr failure about; do
  echo "docs/$f.png $(identify -format '%wx%h' "docs/$f.png")"
done
echo "== done in $((SECONDS - T0)) s"
