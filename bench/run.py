#!/usr/bin/env python3
"""Copy and token-reader benchmarks. Prints figures; asserts nothing.

Copies generated trees through the program's own file operations
(copy_tree_bench) and with `cp -r`, alternating the two, several runs each,
and prints the median ratio; then the growth of the per-file cost, and the
token reader on a 100 MiB script and a single 100 MiB word. With --wine it
also times the Windows build under Wine against Wine's xcopy.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_small_tree(path, count, size=1024):
    if os.path.isdir(path) and len(os.listdir(path)) > 0:
        return
    payload = os.urandom(size)
    per_dir = 100
    for i in range(count):
        d = os.path.join(path, f"d{i // (per_dir * 10):03}", f"s{(i // per_dir) % 10}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:06}.dat"), "wb") as f:
            f.write(payload)


def make_large_tree(path, count, mib):
    if os.path.isdir(path) and len(os.listdir(path)) == count:
        return
    os.makedirs(path, exist_ok=True)
    block = os.urandom(1 << 20)
    for i in range(count):
        with open(os.path.join(path, f"big{i}.bin"), "wb") as f:
            for _ in range(mib):
                f.write(block)


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def compare(name, src, work, ours, theirs, runs):
    """Alternates the two copies; returns (median ours, median theirs)."""
    dst = os.path.join(work, "dst")
    a, b = [], []
    for _ in range(runs):
        fresh(dst)
        a.append(ours(src, dst))
        fresh(dst)
        b.append(theirs(src, dst))
    shutil.rmtree(dst, ignore_errors=True)
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{name:<28} ours {ma:8.3f} s   reference {mb:8.3f} s   ratio {ma / mb:5.2f}")
    return ma, mb


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--large-mib", type=int, default=300)
    p.add_argument("--wine", action="store_true")
    p.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    args = p.parse_args()
    host = os.path.join(ROOT, "build", "host-release", "bench")
    copy_bench = os.path.join(host, "copy_tree_bench")
    token_bench = os.path.join(host, "token_bench")
    os.makedirs(args.data, exist_ok=True)
    log = os.path.join(args.data, "instal.log")

    def ours(src, dst):
        out = subprocess.run([copy_bench, win(src) + "\\*", win(dst) + "\\*", win(log)],
                             check=True, capture_output=True, text=True).stdout
        return float(out.split()[0])

    def cp(src, dst):
        return timed(["cp", "-r", src + "/.", dst])

    sizes = [1000, 10000] if args.quick else [1000, 10000, 100000]
    large_mib = 20 if args.quick else args.large_mib
    print(f"== host build against cp -r, median of {args.runs} alternating runs")
    small = os.path.join(args.data, f"small-{sizes[1]}")
    make_small_tree(small, sizes[1])
    compare(f"{sizes[1]} small files", small, args.data, ours, cp, args.runs)
    large = os.path.join(args.data, f"large-{large_mib}")
    make_large_tree(large, 3, large_mib)
    compare(f"3 files of {large_mib} MiB", large, args.data, ours, cp, args.runs)

    print("\n== growth: per-file cost of the host copy")
    print(f"{'files':>8} {'ours s':>9} {'ours us/file':>13} {'cp us/file':>11}")
    for n in sizes:
        tree = os.path.join(args.data, f"small-{n}")
        make_small_tree(tree, n)
        ma, mb = compare(f"  {n} files", tree, args.data, ours, cp, max(3, args.runs // 2))
        print(f"{n:>8} {ma:9.3f} {ma / n * 1e6:13.1f} {mb / n * 1e6:11.1f}")

    print("\n== token reader")
    script = os.path.join(args.data, "script-100mib.ini")
    word = os.path.join(args.data, "word-100mib.ini")
    mib = 10 if args.quick else 100
    if not os.path.exists(script):
        line = b"Copy Dms\\Library\\Set\\item.dat\r\nRenameLang a.htm b.htm\r\n"
        with open(script, "wb") as f:
            f.write(line * ((mib << 20) // len(line)))
        with open(word, "wb") as f:
            f.write(b"w" * (mib << 20))
    for path in (script, word):
        out = subprocess.run([token_bench, win(path)], check=True,
                             capture_output=True, text=True).stdout.strip()
        print(f"{os.path.basename(path):<22} {out}")

    if args.wine:
        wine_bench(args, sizes, small, large)


def wine_bench(args, sizes, small, large):
    exe = os.path.join(ROOT, "build", "windows", "bench", "copy_tree_bench.exe")
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", os.path.join(args.data, "wineprefix"))
    if not os.path.isdir(env["WINEPREFIX"]):
        subprocess.run(["wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    log = os.path.join(args.data, "instal-wine.log")

    def ours(src, dst):
        out = os.path.join(args.data, "wine-out.txt")
        with open(out, "w") as f:
            subprocess.run(["wine", exe, win(src) + "\\*", win(dst) + "\\*", win(log)],
                           env=env, check=True, stdout=f, stderr=subprocess.DEVNULL)
        with open(out) as f:
            return float(f.read().split()[0])

    def xcopy(src, dst):
        return timed(["wine", "xcopy", "/E", "/I", "/Y", "/Q", win(src), win(dst)],
                     env=env, stderr=subprocess.DEVNULL)

    print("\n== Windows build under Wine against xcopy /E /I /Y")
    compare(f"{sizes[1]} small files", small, args.data, ours, xcopy, args.runs)
    compare("3 large files", large, args.data, ours, xcopy, args.runs)
    subprocess.run(["wineserver", "-k"], env=env)


if __name__ == "__main__":
    sys.exit(main())
