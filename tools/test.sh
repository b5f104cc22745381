#!/usr/bin/env bash
# The team's full check: dependencies, host build and unit tests, Windows
# build and its unit tests under Wine, end-to-end tests under Wine, and every
# fuzz target built and run a few seconds. Exits non-zero on any failure.
#
# Four lines of work run side by side, each with its output in
# build/check/LINE.log, printed once all have ended:
#   host     the Linux build (sanitizers) and every unit test, `system`
#            label included
#   tsan     the same tests built with ThreadSanitizer: a data race fails
#            them
#   windows  the Win32 build, its unit tests under Wine, the end-to-end
#            tests in several processes (tools/e2e-parallel.py)
#   fuzz     the libFuzzer targets (clang), each run FUZZ_SECONDS (3)
# The Windows line is the longest, so it starts first. On a machine with few
# cores the lines only share them: nothing waits on a clock but the fuzz
# runs, whose time is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cores=$(nproc)
# The builds share the cores, eight jobs at most each; at least two
# each, so that a build left alone keeps a small machine busy.
build_jobs=$((cores / 2))
((build_jobs > 8)) && build_jobs=8
((build_jobs < 2)) && build_jobs=2
export VELTRANA_BUILD_JOBS=$build_jobs
test_jobs=$((cores < 8 ? cores : 8))
((test_jobs < 2)) && test_jobs=2
FUZZ_SECONDS=${FUZZ_SECONDS:-3}

logs=build/check
rm -rf "$logs"
mkdir -p "$logs"

host() {
  cmake --preset host
  cmake --build --preset host -j"$build_jobs"
  ctest --preset host -j"$test_jobs"
}

windows() {
  cmake --preset windows
  cmake --build --preset windows -j"$build_jobs"
  # The unit tests that need no stand-in, on the real Win32 layer under Wine.
  ctest --preset windows
  tools/e2e-parallel.py --build-dir build/windows
}

tsan() {
  cmake --preset tsan
  cmake --build --preset tsan -j"$build_jobs"
  ctest --preset tsan -j"$test_jobs"
}

fuzz() {
  tools/fuzz.sh "$FUZZ_SECONDS"
}

declare -A pids
started=$SECONDS
for line in windows host tsan fuzz; do
  # Each line in a process group of its own, so that an interrupt ends it whole.
  set -m
  ("$line" >"$logs/$line.log" 2>&1) &
  pids[$line]=$!
  set +m
done
stop() {
  for line in "${!pids[@]}"; do kill -TERM -- "-${pids[$line]}" 2>/dev/null || true; done
  wait
  exit 130
}
trap stop INT TERM

status=0
declare -A result
for line in windows host tsan fuzz; do
  if wait "${pids[$line]}"; then
    result[$line]="passed"
  else
    result[$line]="FAILED"
    status=1
  fi
done
trap - INT TERM
echo "######## $((SECONDS - started)) s:" \
  "host ${result[host]}, tsan ${result[tsan]}, windows ${result[windows]}," \
  "fuzz ${result[fuzz]}"
# The end-to-end tests' count closes the output.
for line in fuzz tsan host windows; do
  echo "######## $line: ${result[$line]} ($logs/$line.log)"
  cat "$logs/$line.log"
done
exit $status
