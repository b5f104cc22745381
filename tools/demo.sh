#!/usr/bin/env bash
# Builds the Windows program and upgrades the sample installation under Wine.
# With a display and a terminal the window opens for you to press Proceed;
# otherwise (CI=true, no DISPLAY, or no terminal) it runs on a private
# display and is driven through its window. Everything lives in build/demo,
# remade on each run; the screenshot after the run is build/demo/after-run.png.
# SAMPLE_MAKER=path runs another sample generator with the same arguments.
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
python3 "${SAMPLE_MAKER:-sample/make_sample.py}" "$DEMO/sample" --installer "$SETUP"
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
    echo 'timeout 30'
    echo 'wait-status Done'
    shot_lines after-run
    echo 'click 1011'
    echo 'wait-exit 0'
  } >>"$SCENARIO"
  ws_drive "$SCENARIO" "$DEMO/result.txt" LC_ALL=en_US.UTF-8
  ws_serve_shots "$DEMO" "after-run=Veltrana Upgrade to 1.51" || rc=$?
  sed 's/^/  /' "$DEMO/result.txt"
  if ((rc == 0)); then
    echo "screenshot: $DEMO/after-run.png"
  else
    echo "driver failed (exit code $rc); the log below says where" >&2
  fi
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
changes=$(diff -rq "$DEMO/Tavo.before" "$ENG" | sed -e "s|$DEMO/Tavo.before|before|g" -e "s|$ENG|Tavo|g" || true)
echo "-- files: $(count "$DEMO/Tavo.before") before, $(count "$ENG") after"
# One line per folder: what is new there, what is gone, what changed.
awk '
  /^Only in / { dir = $3; sub(/:$/, "", dir); name = $4
    side = (dir ~ /^before/) ? "gone" : "new"; sub(/^(before|Tavo)/, "", dir)
    key = side " in Tavo" dir; n[key]++
    if (n[key] <= 3) list[key] = list[key] (n[key] > 1 ? ", " : "") name
    next }
  / differ$/ { f = $4; sub(/^Tavo/, "", f); print "  changed Tavo" f; next }
  END { for (k in n) printf "  %s: %d (%s%s)\n", k, n[k], list[k], (n[k] > 3 ? ", ..." : "") }
' <<<"$changes" | sort

# What a complete upgrade of the sample leaves behind.
echo "== checks"
bad=0
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "  ok   $what"; else echo "  FAIL $what"; bad=1; fi
}
WIZ=$ENG/Partition/Dms/Wizard
lines() { iconv -f WINDOWS-1252 -t UTF-8 "$1" | tr -d '\r'; }
check "Library copied (245 files beside the 20 there)" test "$(find "$ENG/Partition/Dms/Library" -type f | wc -l)" -eq 265
check "Images copied into Partition\\Dms\\Images" test -f "$ENG/Partition/Dms/Images/Icons/app.ico"
check "tavo.cfg copied" test -f "$ENG/Partition/Dms/tavo.cfg"
check "english .wiz and .htm copied" test -f "$WIZ/english/Finish.wiz" -a -f "$WIZ/english/Pages.wiz/page1.htm" -a -f "$WIZ/english/Options.htm"
check "readme.txt of the language not copied" test ! -e "$WIZ/english/readme.txt"
check "vorx.ini has update 1.51" grep -qx 'update 1.51' <(lines "$ENG/vorx.ini")
check "veltrana.ver ends with version 151 and the name" \
  test "$(lines "$WIZ/veltrana.ver" | tail -2 | paste -sd'|')" = 'version 151|name Veltrana\ v.\ 1.51'
check "Menu moved to english\\Menu" test -f "$WIZ/english/Menu/main.mnu" -a ! -e "$WIZ/Menu/english"
check "Start.old renamed to Start.bak" test -f "$WIZ/english/Start.bak" -a ! -e "$WIZ/english/Start.old"
check "instal.log ends with Done, Exit" \
  test "$(lines "$PKG/instal.log" | tail -3 | paste -sd'|')" = "ProcessScriptFile: Done|Files copied : $(grep -c '^copy file' "$PKG/instal.log")|Exit Requested"
((rc == 0 && bad == 0)) || rc=1
echo "== $( ((rc == 0)) && echo 'upgrade complete' || echo 'UPGRADE FAILED'), $((SECONDS - T0)) s"
exit "$rc"
