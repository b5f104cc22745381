#!/usr/bin/env bash
# The sample upgrade on Linux with the console stand-in, no Wine: builds the
# host-release preset, makes the sample in build/demo-host (remade on each
# run) and runs the upgrade in the package folder. In a terminal you press
# the keys (p Proceed, a About, x Exit); otherwise "p" then "x" are piped in.
# SAMPLE_MAKER=path runs another sample generator with the same arguments.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
DEMO=$ROOT/build/demo-host
T0=$SECONDS

echo "== dependencies"
tools/install-deps.sh
echo "== build (host-release preset)"
cmake --preset host-release --log-level=WARNING
cmake --build --preset host-release
APP=$ROOT/build/host-release/veltrana-upgrade

echo "== sample installation in $DEMO"
rm -rf "$DEMO"
mkdir -p "$DEMO"
python3 "${SAMPLE_MAKER:-sample/make_sample.py}" "$DEMO/sample" --host
ENG=$DEMO/sample/Tavo
PKG=$DEMO/sample/Veltrana151
cp -a "$ENG" "$DEMO/Tavo.before"

# The stand-in's registry: the engine's open command, as Wine would show it.
export VELTRANA_REGISTRY_FILE=$DEMO/registry.txt
printf 'tavo_file\\shell\\open\\command\t"Z:%s\\tavo.exe" "%%1"\n' \
  "${ENG//\//\\}" >"$VELTRANA_REGISTRY_FILE"
echo "registry: $(cat "$VELTRANA_REGISTRY_FILE")"

rc=0
if [[ -t 0 && -t 1 ]]; then
  echo "== press p (Proceed), wait for \"Done\", then x (Exit)"
  (cd "$PKG" && "$APP") || rc=$?
else
  # Exit pressed during the run would drop the run's later log lines, so x
  # goes in only once the log shows the run's end.
  echo "== keys piped: p, then x once the run has ended"
  mkfifo "$DEMO/keys"
  (cd "$PKG" && exec "$APP" <"$DEMO/keys") &
  app_pid=$!
  trap 'kill "$app_pid" 2>/dev/null || true' EXIT
  exec 3>"$DEMO/keys"
  printf p >&3
  for _ in $(seq 1200); do
    grep -qa '^ProcessScriptFile: ' "$PKG/instal.log" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  printf x >&3 2>/dev/null || true
  exec 3>&-
  wait "$app_pid" || rc=$?
  trap - EXIT
fi
echo "veltrana-upgrade ended with exit code $rc"

echo "== instal.log ($PKG/instal.log)"
if [[ -f $PKG/instal.log ]]; then
  iconv -f WINDOWS-1252 -t UTF-8 "$PKG/instal.log" | tr -d '\r' |
    grep -v '^copy file\|^make directory' | sed 's/^/  /'
  echo "  ($(grep -c '^copy file' "$PKG/instal.log") \"copy file\" and" \
    "$(grep -c '^make directory' "$PKG/instal.log") \"make directory\" lines left out)"
else
  echo "  (no log written)"
fi

echo "== the upgraded engine: $ENG"
for f in vorx.ini Partition/Dms/Wizard/veltrana.ver; do
  echo "-- $f"
  iconv -f WINDOWS-1252 -t UTF-8 "$ENG/$f" | tr -d '\r' | sed 's/^/  /'
done
changes=$(diff -rq "$DEMO/Tavo.before" "$ENG" || true)
echo "-- files: $(find "$DEMO/Tavo.before" -type f | wc -l) before," \
  "$(find "$ENG" -type f | wc -l) after;" \
  "$(grep -c ' differ$' <<<"$changes" || true) changed;" \
  "Start.bak: $([[ -f $ENG/Partition/Dms/Wizard/english/Start.bak ]] && echo yes || echo no);" \
  "english/Menu: $([[ -d $ENG/Partition/Dms/Wizard/english/Menu ]] && echo yes || echo no)"
done_line=$(tr -d '\r' <"$PKG/instal.log" 2>/dev/null | grep -c '^ProcessScriptFile: Done$' || true)
((rc == 0 && done_line == 1)) || rc=1
echo "== $( ((rc == 0)) && echo 'upgrade complete' || echo 'UPGRADE FAILED'), $((SECONDS - T0)) s"
exit "$rc"
