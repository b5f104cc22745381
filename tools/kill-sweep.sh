#!/usr/bin/env bash
# Kills the quiet run of the host build on a large package at N random
# instants. After each kill no engine file may be torn (each holds its old or
# its new content; a temporary file of ours may be left) and none may be
# missing, also files of others that look like ours; a resumed run must end
# in a clean run's tree. Prints the figures; exits 1 on a torn or missing
# file or a resumed run that does not end so.
#   tools/kill-sweep.sh [N] [FILES]     (default 40 kills, 3,000 extra files)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-40}
files=${2:-3000}
tools/install-deps.sh
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target veltrana-upgrade >/dev/null
work=$(mktemp -d /tmp/veltrana-kill-sweep.XXXXXX)
trap 'rm -rf "$work"' EXIT
exec python3 - "$PWD" "$work" "$kills" "$files" <<'EOF'
import hashlib, os, random, re, shutil, subprocess, sys, time

root, work, kills, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
program = os.path.join(root, "build/host-release/veltrana-upgrade")
# The program's temporary files: beside the file, or a short name.
TEMPORARY = re.compile(r"(\.~vu-[0-9a-f]{8}|^~vu-[0-9a-f]{1,8})$")
RUN_LIMIT = 600  # seconds a run may take at most

def win(path):
    return "Z:" + path.replace("/", "\\")

template = os.path.join(work, "template")
subprocess.run(["python3", os.path.join(root, "sample/make_sample.py"), template, "--host"],
               check=True, stdout=subprocess.DEVNULL)
# A large package: many small files and a few large ones in the library.
bulk = os.path.join(template, "Veltrana151/Dms/Library/Bulk")
payload = os.urandom(8192)
for i in range(files):
    d = os.path.join(bulk, f"d{i // 100:03}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:05}.dat"), "wb") as f:
        f.write(payload[:1024 * (1 + i % 8)])
for i in range(2):
    with open(os.path.join(bulk, f"large{i}.bin"), "wb") as f:
        for _ in range(32):
            f.write(os.urandom(1 << 20))

# Files of others in folders the copy writes to, named like ours but not of
# exactly our form: never removed.
library = os.path.join(template, "Tavo/Partition/Dms/Library/Bulk/d000")
os.makedirs(library, exist_ok=True)
theirs = []
for name in ("f00000.dat.~vu", "f00001.dat.~vu-zz", "f00002.dat.~vu-0123ABCD",
             "notes.txt"):
    with open(os.path.join(library, name), "wb") as f:
        f.write(name.encode())
    theirs.append(os.path.relpath(os.path.join(library, name),
                                  os.path.join(template, "Tavo")))

def site(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(template, path, symlinks=True)
    with open(os.path.join(path, "registry.txt"), "w") as f:
        f.write('tavo_file\\shell\\open\\command\t"%s\\tavo.exe" "%%1"\n'
                % win(os.path.join(path, "Tavo")))
    return path

def start(path):
    env = dict(os.environ, VELTRANA_REGISTRY_FILE=os.path.join(path, "registry.txt"),
               VELTRANA_STANDIN_NO_TERMINAL="1")
    return subprocess.Popen([program, "/quiet"], cwd=os.path.join(path, "Veltrana151"),
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

def run(path):
    child = start(path)
    try:
        return child.wait(RUN_LIMIT)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()

def engine(path):
    """Path -> digest of every engine file; the installer's added lines in
    vorx.ini set aside; temporary files counted apart."""
    found, temporary = {}, 0
    base = os.path.join(path, "Tavo")
    for parent, _, names in os.walk(base):
        for name in names:
            full = os.path.join(parent, name)
            if TEMPORARY.search(name):
                temporary += 1
                continue
            with open(full, "rb") as f:
                data = f.read()
            if name == "vorx.ini":
                data = data.replace(b"update 1.51\r\n", b"")
            found[os.path.relpath(full, base)] = hashlib.sha256(data).hexdigest()
    return found, temporary

old, _ = engine(template)
clean_site = site("clean")
began = time.monotonic()
code = run(clean_site)
clean_s = time.monotonic() - began
clean, _ = engine(clean_site)
if code != 0:
    sys.exit(f"kill-sweep: the clean run ended with {code}")
changed = sum(1 for p in clean if old.get(p) != clean[p])
print(f"package: {files + 2} extra files (2 of 32 MiB); clean quiet run {clean_s:.2f} s, "
      f"{changed} engine files new or changed")

rng = random.Random(int(os.environ.get("KILL_SWEEP_SEED", "16")))
torn_total = left_total = bad_resumes = ended_first = 0
for i in range(kills):
    path = site("killed")
    child = start(path)
    instant = rng.uniform(0.0, clean_s)
    try:
        child.wait(instant)
        ended_first += 1
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    now, left = engine(path)
    torn = [p for p, h in now.items() if h != old.get(p) and h != clean.get(p)]
    torn += [p + " (missing)" for p in theirs if now.get(p) != old[p]]
    torn_total += len(torn)
    left_total += left
    code = run(path)
    after, left_after = engine(path)
    gone = [p + " (missing after the resumed run)" for p in theirs
            if after.get(p) != old[p]]
    torn += gone
    torn_total += len(gone)
    if code != 0 or after != clean or left_after:
        bad_resumes += 1
        print(f"  kill {i + 1} at {instant:.3f} s: resumed run ended {code}, "
              f"tree {'as clean' if after == clean else 'NOT as clean'}, "
              f"{left_after} temporary files left")
    for p in torn[:5]:
        print(f"  kill {i + 1} at {instant:.3f} s: TORN {p}")
print(f"kills: {kills} ({ended_first} ran out before their instant), torn or missing engine files: "
      f"{torn_total}, temporary files left by the kills: {left_total}, "
      f"resumed runs not ending in the clean tree: {bad_resumes}")
sys.exit(1 if torn_total or bad_resumes else 0)
EOF
