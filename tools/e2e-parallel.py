#!/usr/bin/python3
"""Runs the end-to-end suite (tests/e2e) in several pytest processes side by
side. Each process is a session of its own (its display, Wine prefixes and
work folder, see tests/e2e/conftest.py), so the tests of one never see
another's. The tests are dealt out by count, a file that shares a prefix of
its own (the DPI tests) kept in one process. Prints each process's output
once it ends and a closing count; exits non-zero when any test failed.

Usage: tools/e2e-parallel.py [--jobs N] [--build-dir DIR] [PYTEST_ARGS...]
  --jobs N       processes (default: VELTRANA_E2E_JOBS, else from the cores)
  --build-dir    the windows preset's build folder (default build/windows)
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
E2E = ROOT / "tests/e2e"  # node ids are relative to it
PYTHON = "/usr/bin/python3"  # Debian's, which python3-pytest belongs to
# Files whose tests share a session prefix that costs to make: kept together.
TOGETHER = ("test_dpi.py",)


def default_jobs():
    if os.environ.get("VELTRANA_E2E_JOBS"):
        return int(os.environ["VELTRANA_E2E_JOBS"])
    cores = len(os.sched_getaffinity(0))
    # Most of a scenario's time is Wine starting and the driver waiting on
    # the window, so more processes than cores still gain; past six the
    # display and Wine servers' start-up costs more than it saves.
    return max(2, min(6, cores + 1))


def collect(extra):
    # -qqq against the configuration's -vv: one node id a line.
    done = subprocess.run([PYTHON, "-m", "pytest", ".", "--collect-only", "-qqq",
                           "-p", "no:cacheprovider", *extra], cwd=E2E,
                          capture_output=True, text=True)
    ids = [line for line in done.stdout.splitlines() if "::" in line]
    if done.returncode != 0 or not ids:
        sys.stdout.write(done.stdout + done.stderr)
        sys.exit(done.returncode or 5)
    return ids


def deal(ids, jobs):
    """Groups of node ids, about as many tests each."""
    units = {}
    for node in ids:
        path = node.split("::")[0]
        key = path if path.endswith(TOGETHER) else node
        units.setdefault(key, []).append(node)
    groups = [[] for _ in range(min(jobs, len(units)))]
    for unit in sorted(units.values(), key=len, reverse=True):
        min(groups, key=len).extend(unit)
    # The collection's order within a group, as a serial run has it.
    order = {node: i for i, node in enumerate(ids)}
    return [sorted(group, key=order.get) for group in groups]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=default_jobs())
    parser.add_argument("--build-dir", default=str(ROOT / "build/windows"))
    args, extra = parser.parse_known_args()
    build = Path(args.build_dir).resolve()
    logs = build / "e2e-parallel"
    logs.mkdir(parents=True, exist_ok=True)
    groups = deal(collect(["--build-dir", str(build), *extra]), args.jobs)
    print(f"e2e: {sum(map(len, groups))} tests in {len(groups)} processes", flush=True)
    started = time.monotonic()
    procs = []
    try:
        for n, group in enumerate(groups):
            log = logs / f"process{n}.log"
            with open(log, "wb") as out:
                proc = subprocess.Popen(
                    [PYTHON, "-m", "pytest", "--build-dir", str(build), *extra, *group],
                    cwd=E2E, stdout=out, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL)
            procs.append((proc, log))
        codes = [proc.wait() for proc, _ in procs]
    except BaseException:
        # Interrupted: each session stops its display and Wine on SIGTERM.
        for proc, _ in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc, _ in procs:
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
        raise
    counts = {"passed": 0, "failed": 0, "skipped": 0, "error": 0}
    for n, ((_, log), code) in enumerate(zip(procs, codes)):
        text = log.read_text(errors="replace")
        print(f"\n######## e2e process {n} (exit {code}): {log}\n{text}", flush=True)
        closing = [line for line in text.splitlines() if re.match(r"^=+ .* in [0-9.]+s", line)]
        for number, word in re.findall(r"(\d+) (passed|failed|skipped|errors?)",
                                       closing[-1] if closing else ""):
            counts["error" if word.startswith("error") else word] += int(number)
    failed = counts["failed"] + counts["error"]
    bad = [n for n, code in enumerate(codes) if code != 0]
    print(f"\ne2e: {len(groups)} processes in {time.monotonic() - started:.0f} s"
          + (f"; processes {bad} failed" if bad else ""))
    print(f"{counts['passed']} passed, {failed} failed, {counts['skipped']} skipped")
    return 1 if bad or failed else 0


if __name__ == "__main__":
    sys.exit(main())
