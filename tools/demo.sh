#!/usr/bin/env bash
# Builds the Windows program and upgrades the sample installation under Wine.
# With a display and a terminal the window opens for you to press Proceed;
# otherwise (CI=true, no DISPLAY, or no terminal) it runs on a private
# display and is driven through its window. Everything lives in build/demo,
# remade on each run; the screenshot after the run is build/demo/after-run.png.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
DEMO=$ROOT/build/demo
T0=$SECONDS

interactive=
if [[ -n ${DISPLAY:-} && ${CI:-} != true && -t 0 ]]; then interactive=1; fi

echo "== dependencies"
tools/install-deps.sh
echo "== build (windows preset)"
cmake --preset windows --log-level=WARNING
cmake --build --preset windows
APP=$ROOT/build/windows/veltrana-upgrade.exe
DRIVER=$ROOT/build/windows/tests/e2e/e2e-driver.exe
SETUP=$ROOT/build/windows/tavosetup.exe

echo "== sample installation in $DEMO"
source "$ROOT/tools/wine-session.sh"
ws_stop_leftover "$DEMO"
rm -rf "$DEMO"
mkdir -p "$DEMO"
ws_init "$DEMO"
trap ws_cleanup EXIT
trap 'exit 130' INT TERM
python3 sample/make_sample.py "$DEMO/sample" --installer "$SETUP"
ENG=$DEMO/sample/Tavo
PKG=$DEMO/sample/Veltrana151
cp -a "$ENG" "$DEMO/Tavo.before"
WS_DRIVER=$DRIVER
WS_WINRECT=$DEMO/winrect.exe

if [[ -z $interactive ]]; then
  ws_start_display
  ws_winrect_build "$WS_WINRECT"
fi
echo "== wine prefix $WINEPREFIX (display $DISPLAY)"
ws_start_wine ${interactive:+no-}desktop

# The engine's open command, as its own setup registers it.
SCENARIO=$DEMO/scenario.txt
{
  echo 'timeout 60'
  echo 'reg-del tavo_file'
  echo 'reg-del tvm_auto_file'
  echo "reg-set tavo_file\\shell\\open\\command \"$(win "$ENG")\\tavo.exe\" \"%1\""
} >"$SCENARIO"

rc=0
if [[ -n $interactive ]]; then
  ws_drive "$SCENARIO" "$DEMO/register.txt"
  wait "$WS_DRIVER_PID" || rc=$?
  WS_DRIVER_PID=
  ((rc == 0)) || { cat "$DEMO/register.txt"; exit 1; }
  echo "== the window is open: press Proceed, wait for \"Done\", then Exit"
  (cd "$PKG" && wine "$APP" >"$DEMO/app.out" 2>&1) || rc=$?
  echo "veltrana-upgrade.exe ended with exit code $rc"
else
  echo "== headless run: Ready, Proceed, Done, screenshot, Exit"
  {
    echo "start $(win "$APP") $(win "$PKG")"
    echo 'wait-window'
    echo 'wait-status Ready'
    echo 'click 1006'
    echo 'wait-status Done'
    shot_lines after-run
    echo 'click 1011'
    echo 'wait-exit 0'
  } >>"$SCENARIO"
  ws_drive "$SCENARIO" "$DEMO/result.txt" LC_ALL=en_US.UTF-8
  ws_serve_shots "$DEMO" "after-run=Veltrana Upgrade to 1.51" || rc=$?
  sed 's/^/  /' "$DEMO/result.txt"
  if ((rc != 0)); then
    import -window root "$DEMO/failure-screen.png" 2>/dev/null || true
    echo "driver failed (exit code $rc); screen: $DEMO/failure-screen.png" >&2
    exit 1
  fi
  echo "screenshot: $DEMO/after-run.png"
fi

echo "== instal.log ($PKG/instal.log)"
if [[ -f $PKG/instal.log ]]; then
  iconv -f WINDOWS-1252 -t UTF-8 "$PKG/instal.log" | tr -d '\r' | sed 's/^/  /'
else
  echo "  (no log written)"
fi

echo "== the upgraded engine: $ENG"
show() {
  echo "-- ${1#"$ENG"/}"
  iconv -f WINDOWS-1252 -t UTF-8 "$1" | tr -d '\r' | sed 's/^/  /'
}
show "$ENG/vorx.ini"
show "$ENG/Partition/Dms/Wizard/veltrana.ver"
count() { find "$1" -type f | wc -l; }
changes=$(diff -rq "$DEMO/Tavo.before" "$ENG" || true)
echo "-- files: $(count "$DEMO/Tavo.before") before, $(count "$ENG") after;" \
  "$(grep -c ' differ$' <<<"$changes" || true) changed, " \
  "$(grep -c "^Only in $ENG" <<<"$changes" || true) new entries," \
  "$(grep -c "^Only in $DEMO/Tavo.before" <<<"$changes" || true) gone"
sed -e "s|$DEMO/Tavo.before|before|g" -e "s|$ENG|Tavo|g" <<<"$changes" |
  grep -v '^Only in Tavo/Partition/Dms/Library' | sed 's/^/  /'
echo "  (plus $(grep -c "^Only in $ENG/Partition/Dms/Library" <<<"$changes" || true)" \
  "new entries under Partition/Dms/Library)"
echo "== done in $((SECONDS - T0)) s"
exit "$rc"
