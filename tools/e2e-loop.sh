#!/usr/bin/env bash
# Runs the end-to-end suite (tests/e2e, under Wine) several times in a row
# and prints the figures: runs, failed runs and which tests failed, the
# slowest test across the runs, the restarts of a Wine start-up that died
# before the driver ran, and the times.
#
# Usage: tools/e2e-loop.sh [--runs N] [--load] [--fresh-wine] [--build-dir DIR]
#   --runs N       number of runs (default 20)
#   --load         keep every core busy during the runs (stopped at the end)
#   --fresh-wine   each run as on a machine where Wine has never run: a new
#                  empty HOME and XDG folders (no ~/.wine, no Wine or font
#                  caches)
#   --build-dir    the windows build to test; without it the windows preset
#                  is built first
# Each run's output and JUnit report are kept in build/e2e-loop/<start time>/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

runs=20 load= fresh= build=
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --load) load=1; shift ;;
    --fresh-wine) fresh=1; shift ;;
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive number" >&2; exit 2; }

if [[ -z $build ]]; then
  cmake --preset windows --log-level=WARNING >/dev/null
  cmake --build --preset windows >/dev/null
  build=$ROOT/build/windows
fi

OUT=$ROOT/build/e2e-loop/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$OUT"

LOAD_PIDS=()
FRESH_HOMES=()
stop_all() {
  local pid
  for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOAD_PIDS=()
  ((${#FRESH_HOMES[@]} == 0)) || rm -rf "${FRESH_HOMES[@]}"
  FRESH_HOMES=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

cores=$(nproc)
if [[ -n $load ]]; then
  for _ in $(seq "$cores"); do
    # A busy loop per core, at normal priority, like a parallel build.
    bash -c 'while :; do :; done' &
    LOAD_PIDS+=($!)
  done
fi

echo "e2e loop: $runs runs, $cores cores${load:+, every core loaded}${fresh:+, Wine never run before each}"
T0=$SECONDS
failed_runs=0
for i in $(seq "$runs"); do
  t=$SECONDS
  env_cmd=(env)
  if [[ -n $fresh ]]; then
    home=$(mktemp -d /tmp/e2e-fresh-home.XXXXXX)
    FRESH_HOMES+=("$home")
    env_cmd=(env -u WINEPREFIX -u WINEARCH -u XDG_RUNTIME_DIR HOME="$home"
      XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
      XDG_DATA_HOME="$home/.local/share")
  fi
  rc=0
  "${env_cmd[@]}" /usr/bin/python3 -m pytest tests/e2e --build-dir "$build" \
    --junitxml="$OUT/run-$i.xml" -o junit_duration_report=call \
    >"$OUT/run-$i.log" 2>&1 || rc=$?
  if [[ -n $fresh && -e $home/.wine ]]; then
    echo "run $i: Wine made $home/.wine; the suite must use its own prefixes" >>"$OUT/run-$i.log"
    rc=1
  fi
  if ((rc != 0)); then failed_runs=$((failed_runs + 1)); fi
  printf 'run %d: %s, %d s, %s\n' "$i" "$( ((rc == 0)) && echo pass || echo "FAIL (exit $rc)")" \
    $((SECONDS - t)) "$(tail -n 1 "$OUT/run-$i.log" | tr -d '=' | sed 's/^ *//; s/ *$//')"
  if [[ -n $fresh ]]; then rm -rf "$home"; fi
done
total=$((SECONDS - T0))
stop_all

/usr/bin/python3 - "$OUT" "$runs" <<'EOF'
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

out, runs = Path(sys.argv[1]), int(sys.argv[2])
failures, slowest, restarts, tests = [], (0.0, "", 0), 0, set()
for i in range(1, runs + 1):
    report = out / f"run-{i}.xml"
    if not report.exists():
        failures.append((i, "no report (the suite did not run)"))
        continue
    for case in ET.parse(report).iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        tests.add(name)
        seconds = float(case.get("time") or 0)
        if seconds > slowest[0]:
            slowest = (seconds, name, i)
        if case.find("failure") is not None or case.find("error") is not None:
            failures.append((i, name))
    log = (out / f"run-{i}.log").read_text(errors="replace")
    restarts += log.count("Wine start-up died before the driver ran")
failed_runs = len({i for i, _ in failures})
print(f"runs: {runs}, failed runs: {failed_runs}, tests per run: {len(tests)}")
for i, name in failures:
    print(f"  run {i}: {name}")
if slowest[1]:
    print(f"slowest test: {slowest[1]} {slowest[0]:.1f} s (run {slowest[2]})")
print(f"Wine start-ups restarted (died before the driver ran): {restarts}")
EOF
echo "total: $total s ($((total / runs)) s a run), output in $OUT"
((failed_runs == 0))
