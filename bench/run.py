#!/usr/bin/env python3
"""Copy and token-reader benchmarks. Prints figures; asserts nothing.

Host: copies generated trees through the program's own file operations
(copy_tree_bench, log written as in a real run) and with `cp -r`, alternating
the two, several runs each, and prints median times and their ratio; the
per-file cost at 1,000, 10,000 and 100,000 files; the token reader over
scripts and single words of 10 and 100 MiB.
With --wine: the Windows build under Wine against `wine xcopy /E /I /Y`, both
the file operations alone (copy_tree_bench.exe) and the real program through
its window (gui_bench.exe: Proceed click to the status "Done"), and against
the least copy as durable as ours (durable_copy_win32.exe).
Both: writing and verifying manifest.sha256 of the 10,000-file tree with
veltrana-check, against sha256sum.
Data lives under build/bench-data and is reused between runs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_small_tree(path, count):
    """count files of 1 to 8 KiB, 100 a folder, folders nested two deep."""
    stamp = os.path.join(path + ".ok")
    if os.path.exists(stamp):
        return
    shutil.rmtree(path, ignore_errors=True)
    payload = os.urandom(8192)
    per_dir = 100
    for i in range(count):
        d = os.path.join(path, f"d{i // (per_dir * 10):03}", f"s{(i // per_dir) % 10}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:06}.dat"), "wb") as f:
            f.write(payload[:1024 * (1 + i % 8)])
    open(stamp, "w").close()


def make_large_tree(path, count, mib):
    stamp = os.path.join(path + ".ok")
    if os.path.exists(stamp):
        return
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    block = os.urandom(1 << 20)
    for i in range(count):
        with open(os.path.join(path, f"big{i}.bin"), "wb") as f:
            for _ in range(mib):
                f.write(block)
    open(stamp, "w").close()


def timed(cmd, stdout=subprocess.DEVNULL, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=stdout, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def fresh(path):
    # rm is several times quicker than rmtree on 100,000 files.
    subprocess.run(["rm", "-rf", path], check=True)
    os.makedirs(path)
    # What the removal left unwritten would otherwise go to the disk with
    # the next copy's first flush, and be counted against it.
    os.sync()


def compare(name, src, dst, ours, theirs, runs, labels=("ours", "reference"),
            files=None, target=None):
    """Alternates the two copies into a fresh dst; prints and returns the
    medians, with the per-file cost and the target when given."""
    a, b = [], []
    for _ in range(runs):
        fresh(dst)
        a.append(ours(src, dst))
        fresh(dst)
        b.append(theirs(src, dst))
    shutil.rmtree(dst, ignore_errors=True)
    ma, mb = statistics.median(a), statistics.median(b)
    # Less its start, a reference shorter than the start's own spread says
    # nothing: no ratio, and no target met on it.
    ratio = ma / mb if mb > 0 else float("inf")
    line = f"{name:<26} {labels[0]} {ma:8.3f} s"
    if files:
        line += f" ({ma / files * 1e6:7.1f} us/file)"
    line += f"   {labels[1]} {mb:8.3f} s"
    if files:
        line += f" ({mb / files * 1e6:7.1f} us/file)"
    line += f"   ratio {ratio:5.2f}" if mb > 0 else "   ratio  none (reference within its start's noise)"
    if target is not None:
        line += f"   target <= {target:.2f} {'met' if ratio <= target else 'NOT MET'}"
    print(line + f"   (median of {runs})", flush=True)
    return ma, mb


def compare_all(name, src, dst, contenders, runs, files, targets):
    """Runs the contenders in turn into a fresh dst, `runs` rounds; prints
    each median and the first's ratio to the others, beside its target
    (`targets`: (label, most)). The first is ours."""
    times = {label: [] for label, _ in contenders}
    for _ in range(runs):
        for label, copy in contenders:
            fresh(dst)
            times[label].append(copy(src, dst))
    shutil.rmtree(dst, ignore_errors=True)
    medians = {label: statistics.median(times[label]) for label, _ in contenders}
    ours_label = contenders[0][0]
    ours = medians[ours_label]
    print(f"{name} (median of {runs}, contenders alternating):", flush=True)
    for label, _ in contenders:
        line = f"    {label:<28} {medians[label]:8.3f} s ({medians[label] / files * 1e6:8.1f} us/file)"
        rounds = " ".join(f"{t:.2f}" for t in times[label])
        if label != ours_label and medians[label] > 0:
            ratio = ours / medians[label]
            line += f"   ours / this {ratio:5.2f}"
            for target_label, most in targets:
                if target_label == label:
                    line += f"   target <= {most:.2f} {'met' if ratio <= most else 'NOT MET'}"
        print(line + f"   [rounds: {rounds}]", flush=True)
    return medians


def host_bench(args, sizes, large_mib):
    host = os.path.join(ROOT, "build", "host-release", "bench")
    copy_bench = os.path.join(host, "copy_tree_bench")
    log = os.path.join(args.data, "instal.log")
    dst = os.path.join(args.data, "dst")

    def ours(src, dst, threads=None, flush=True):
        env = dict(os.environ)
        if threads is not None:
            env["VELTRANA_COPY_THREADS"] = str(threads)
        with tempfile.TemporaryFile("w+") as f:
            child = subprocess.Popen([copy_bench, win(src) + "\\*", win(dst) + "\\*",
                                      win(log)] + ([] if flush else ["--no-flush"]),
                                     stdout=f, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                raise RuntimeError(f"copy_tree_bench exited {child.returncode}")
            peak[src] = max(peak.get(src, 0), usage.ru_maxrss)
            f.seek(0)
            return float(f.read().split()[0])

    def cp(src, dst):
        return timed(["cp", "-r", src + "/.", dst])

    def cp_sync(src, dst):
        # The durable contender: what cp wrote, on the disk.
        return timed(["sh", "-c", 'cp -r "$1"/. "$2" && sync', "sh", src, dst])

    minimal = os.path.join(host, "durable_copy")

    def durable(src, dst):
        # The least copy as durable as ours (bench/durable_copy.cpp).
        out = subprocess.run([minimal, src, dst], check=True, capture_output=True,
                             text=True).stdout
        return float(out.split()[0])

    peak = {}  # KiB, the largest of the runs on each tree
    print(f"== host build (copy_tree_bench, log on) against cp -r && sync, and "
          f"against the least durable copy (bench/durable_copy), median of "
          f"alternating runs; the machine is shared, so figures are noisy")
    small = os.path.join(args.data, f"tree-{sizes[1]}")
    make_small_tree(small, sizes[1])
    large = os.path.join(args.data, f"large-{large_mib}")
    make_large_tree(large, 3, large_mib)
    for name, src, n, goal in ((f"{sizes[1]} files of 1-8 KiB", small, sizes[1], 1.2),
                               (f"3 files of {large_mib} MiB", large, 3, 1.0)):
        compare_all(name, src, dst, [("ours", ours), ("cp -r && sync", cp_sync),
                                     ("least durable", durable)], args.runs, n,
                    [("cp -r && sync", goal), ("least durable", 1.1)])

    print("\n== the pool: threads, with every file flushed to the disk before it "
          "takes its name, and without (what the copy costs apart from the disk)")
    for threads in (1, 2, 4, 8, 16):
        for flush in (True, False):
            compare(f"  {threads} thread(s){'' if flush else ', no flush'}", small, dst,
                    lambda s_, d_: ours(s_, d_, threads, flush),
                    cp_sync if flush else cp, args.runs,
                    ("ours", "cp -r && sync" if flush else "cp -r"), sizes[1])

    print("\n== growth: per-file cost of the host copy (files of 1-8 KiB, "
          "100 a folder)")
    rows = []
    for n in sizes:
        tree = os.path.join(args.data, f"tree-{n}")
        make_small_tree(tree, n)
        runs = args.runs if n <= 10000 else max(3, args.runs // 2)
        rows.append((n,) + compare(f"  {n} files", tree, dst, ours, cp_sync, runs,
                                   ("ours", "cp -r && sync")))
    print(f"{'files':>8} {'ours s':>9} {'ours us/file':>13} {'cp+sync us/f':>11} "
          f"{'ratio':>6} {'peak MiB':>9}")
    for n, ma, mb in rows:
        tree = os.path.join(args.data, f"tree-{n}")
        print(f"{n:>8} {ma:9.3f} {ma / n * 1e6:13.1f} {mb / n * 1e6:11.1f} "
              f"{ma / mb:6.2f} {peak.get(tree, 0) / 1024:9.1f}")
    costs = [ma / n for n, ma, _ in rows]
    spread = max(costs) / min(costs) - 1
    print(f"per-file cost spread {spread * 100:.0f} %   target <= 20 % "
          f"{'met' if spread <= 0.2 else 'NOT MET'}")
    return small, large


def token_bench(args):
    exe = os.path.join(ROOT, "build", "host-release", "bench", "token_bench")
    print("\n== token reader (ReadToken to the end of the file)")
    line = b"Copy Dms\\Library\\Set\\item.dat\r\nRenameLang a.htm b.htm\r\n"
    for mib in ([1, 10] if args.quick else [10, 100]):
        script = os.path.join(args.data, f"script-{mib}mib.ini")
        word = os.path.join(args.data, f"word-{mib}mib.ini")
        if not os.path.exists(script):
            with open(script, "wb") as f:
                f.write(line * ((mib << 20) // len(line)))
        if not os.path.exists(word):
            with open(word, "wb") as f:
                f.write(b"w" * (mib << 20))
        for kind, path in (("script", script), ("single word", word)):
            out = subprocess.run([exe, win(path)], check=True,
                                 capture_output=True, text=True).stdout.strip()
            seconds = float(out.split()[0])
            print(f"{mib:>4} MiB {kind:<12} {out}   ({seconds / mib * 1e3:.1f} ms/MiB)")


class Wine:
    """A private prefix, one kept wineserver and a private X display."""

    def __init__(self, data):
        self.work = tempfile.mkdtemp(prefix="veltrana-bench-")
        self.env = dict(os.environ, WINEDEBUG="-all", LC_ALL="en_US.UTF-8",
                        TMPDIR=os.path.join(self.work, "tmp"),
                        WINEPREFIX=os.path.join(self.work, "prefix"))
        self.env.pop("WINEARCH", None)
        os.makedirs(self.env["TMPDIR"])
        self.xvfb = None
        self.server = False

    def start(self):
        for n in range(90, 250):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            log = open(os.path.join(self.work, "xvfb.log"), "w")
            self.xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"], stdout=log, stderr=log)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{n}") or self.xvfb.poll() is not None:
                    break
                time.sleep(0.05)
            if self.xvfb.poll() is None and os.path.exists(f"/tmp/.X11-unix/X{n}"):
                self.env["DISPLAY"] = f":{n}"
                break
            self.xvfb.wait()
            self.xvfb = None
        if self.xvfb is None:
            raise RuntimeError("no free X display")
        self.server = True
        with open(os.path.join(self.work, "wineboot.log"), "w") as f:
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=f,
                           stderr=f, timeout=300)
        # One server kept for the whole run: a program start is cheaper then.
        subprocess.run(["wineserver", "-k"], env=self.env)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-p"], env=self.env)

    def stop(self):
        if self.server:
            subprocess.run(["wineserver", "-k"], env=self.env)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def run(self, args, out_name, **extra):
        """Runs a Wine program, its output to a file (never a pipe)."""
        out = os.path.join(self.work, out_name)
        for attempt in range(3):
            with open(out, "w") as f:
                start = time.perf_counter()
                done = subprocess.run(["wine"] + args, env=dict(self.env, **extra), stdout=f,
                                      stderr=subprocess.STDOUT, timeout=1800)
                took = time.perf_counter() - start
            # Under load Wine sometimes dies in its own start-up, before the
            # program runs: exit 1 at once. Starting it again is harmless.
            if done.returncode == 0 or took > 1.0 or attempt == 2:
                break
            print(f"# {args[0]} died in Wine's start-up, started again", flush=True)
        done.check_returncode()
        with open(out, errors="replace") as f:
            return took, f.read()


def manifest_package(args, count):
    """A package of COUNT small files (the copy benchmark's tree) with a
    script and a language folder, so that the checker finds nothing else."""
    pkg = os.path.join(args.data, f"manifest-pkg-{count}")
    if not os.path.exists(pkg + ".ok"):
        tree = os.path.join(args.data, f"tree-{count}")
        make_small_tree(tree, count)
        subprocess.run(["rm", "-rf", pkg], check=True)
        subprocess.run(["cp", "-r", tree, pkg], check=True)
        os.makedirs(os.path.join(pkg, "Dms", "Wizard", "english"))
        with open(os.path.join(pkg, "setup.ini"), "w") as f:
            f.write("SetVer\n")
        open(pkg + ".ok", "w").close()
    return pkg


def manifest_figures(label, count, runs, start, write, verify, reference_write,
                     reference_verify, verify_target):
    """Median times of writing and verifying, less a start of the program."""
    def median(run):
        return statistics.median(run() for _ in range(runs))
    fixed = median(start)
    print(f"-- {label}: {count} files of 1-8 KiB, median of {runs}; a start of the "
          f"program alone (--version): {fixed:.3f} s")
    print(f"{'':<22} {'ours s':>8} {'us/file':>9} {'less the start':>15} "
          f"{'sha256sum s':>12} {'ratio':>6}")
    for name, ours, theirs in (("write manifest", write, reference_write),
                               ("verify manifest", verify, reference_verify)):
        a = median(ours)
        b = median(theirs)
        line = (f"{name:<22} {a:8.3f} {a / count * 1e6:9.1f} "
                f"{(a - fixed) / count * 1e6:15.1f} {b:12.3f} {a / b:6.2f}")
        if name == "verify manifest":
            kind, most = verify_target
            if kind == "ms/file":
                figure = (a - fixed) / count * 1e3
                line += f"   {figure:.3f} ms/file less the start, target <= {most}"
            else:
                figure = a / b
                line += f"   ratio to sha256sum -c, target <= {most}"
            line += f" {'met' if figure <= most else 'NOT MET'}"
        print(line, flush=True)


def sha256sum_timers(pkg):
    listing = os.path.join(os.path.dirname(pkg), "manifest-reference.sha256")

    def write():
        start = time.perf_counter()
        with open(listing, "w") as out:
            files = subprocess.run(["find", ".", "-type", "f", "!", "-name", "manifest.sha256",
                                    "-print0"], cwd=pkg, check=True,
                                   stdout=subprocess.PIPE).stdout
            subprocess.run(["xargs", "-0", "sha256sum"], input=files, cwd=pkg, check=True,
                           stdout=out)
        return time.perf_counter() - start

    def verify():
        return timed(["sha256sum", "--quiet", "-c", "manifest.sha256"], cwd=pkg)
    return write, verify


def manifest_bench(args, count):
    """What manifest.sha256 costs: writing it, and verifying it as every
    start of a package that holds one does."""
    pkg = manifest_package(args, count)
    check = os.path.join(ROOT, "build", "host-release", "veltrana-check")
    registry = os.path.join(args.data, "no-engine.txt")
    open(registry, "w").close()
    env = dict(os.environ, VELTRANA_REGISTRY_FILE=registry)
    timed([check, "--write-manifest", pkg], env=env)
    ref_write, ref_verify = sha256sum_timers(pkg)
    print("\n== manifest.sha256 (host build, libcrypto) against sha256sum")
    manifest_figures("host", count, args.runs,
                     lambda: timed([check, "--version"], env=env),
                     lambda: timed([check, "--write-manifest", pkg], env=env),
                     lambda: timed([check, "--json", pkg], env=env),
                     ref_write, ref_verify, ("ratio", 1.0))


def wine_manifest(args, wine, count):
    pkg = manifest_package(args, count)
    check = os.path.join(ROOT, "build", "windows", "veltrana-check.exe")
    # The window's runs registered an engine that is gone now: the checker
    # would warn of it (exit 2), and the package is to be checked alone.
    subprocess.run(["wine", "reg", "delete", "HKCR\\tavo_file", "/f"], env=wine.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine.run([check, "--write-manifest", win(pkg)], "manifest.out")
    ref_write, ref_verify = sha256sum_timers(pkg)
    print("\n-- manifest.sha256 under Wine (Windows build, BCrypt) against Linux sha256sum")
    manifest_figures("Wine", count, args.runs,
                     lambda: wine.run([check, "--version"], "version.out")[0],
                     lambda: wine.run([check, "--write-manifest", win(pkg)], "manifest.out")[0],
                     lambda: wine.run([check, "--json", win(pkg)], "verify.out")[0],
                     ref_write, ref_verify, ("ms/file", 0.2))


class GuiSite:
    """A package whose script is "Copy Tree\\*", over an installed engine;
    one for each tree, which the package holds (a link out of it is
    refused), kept between runs. gui() times the real program through its
    window (gui_bench.exe): the Proceed click to the status "Done"."""

    def __init__(self, data, wine, gui_exe, app):
        self.data, self.wine, self.gui_exe, self.app = data, wine, gui_exe, app
        self.site = os.path.join(data, "gui-site")
        eng = os.path.join(self.site, "eng")
        wiz = os.path.join(eng, "Partition", "Dms", "Wizard")
        shutil.rmtree(self.site, ignore_errors=True)
        os.makedirs(os.path.join(wiz, "Models"))
        for path, text in ((os.path.join(eng, "tavo.exe"), b"engine\r\n"),
                           (os.path.join(wiz, "Models", "lang.ndx"), b"english\r\n"),
                           (os.path.join(wiz, "veltrana.ver"), b"version 150\r\n")):
            with open(path, "wb") as f:
                f.write(text)
        self.command = f'"{win(eng)}\\tavo.exe" "%1"'
        self.target = os.path.join(eng, "Partition", "Tree")
        self.result = os.path.join(self.site, "gui-result.txt")
        self.last_pkg = None

    def package_of(self, src):
        pkg = os.path.join(self.data, "gui-pkg-" + os.path.basename(os.path.abspath(src)))
        if not os.path.exists(pkg + ".ok"):
            subprocess.run(["rm", "-rf", pkg], check=True)
            os.makedirs(os.path.join(pkg, "Dms", "Wizard", "english"))
            with open(os.path.join(pkg, "setup.ini"), "wb") as f:
                f.write(b"Copy Tree\\*\r\n")
            subprocess.run(["cp", "-r", os.path.abspath(src), os.path.join(pkg, "Tree")],
                           check=True)
            open(pkg + ".ok", "w").close()
        return pkg

    def gui(self, src, dst=None, build=None, **env):
        """The seconds from the click to "Done"; `dst` is unused (the engine's
        folder is the destination); `build`: another build folder's program
        (a baseline); `env` goes to the program's Wine."""
        pkg = self.package_of(src)
        self.last_pkg = pkg
        fresh(self.target)
        gui_exe, app = self.gui_exe, self.app
        if build is not None:
            gui_exe = os.path.join(build, "bench", "gui_bench.exe")
            app = os.path.join(build, "veltrana-upgrade.exe")
        self.wine.run([gui_exe, win(app), win(pkg), self.command,
                       win(self.result)], "gui.out", **env)
        with open(self.result) as f:
            text = f.read()
        if text.startswith("FAIL"):
            raise RuntimeError("gui_bench: " + text)
        return float(text.split()[0])

    def copied_in_last_run(self):
        with open(os.path.join(self.last_pkg, "instal.log"), "rb") as f:
            return sum(1 for l in f if l.startswith(b"copy file "))

    def remove(self):
        shutil.rmtree(self.site, ignore_errors=True)


def wine_bench(args, sizes, large, large_mib):
    build = os.path.join(ROOT, "build", "windows")
    copy_exe = os.path.join(build, "bench", "copy_tree_bench.exe")
    gui_exe = os.path.join(build, "bench", "gui_bench.exe")
    app = os.path.join(build, "veltrana-upgrade.exe")
    wine = Wine(args.data)
    try:
        wine.start()
        args.runs = args.wine_runs
        wine_parts(args, wine, copy_exe, gui_exe, app, sizes, large, large_mib)
        if not args.growth_only and not args.durable_only:
            wine_manifest(args, wine, args.small_wine)
    finally:
        wine.stop()


def wine_parts(args, wine, copy_exe, gui_exe, app, sizes, large, large_mib):
    log = os.path.join(args.data, "instal-wine.log")
    dst = os.path.join(args.data, "dst")

    def xcopy_whole(src, dst):
        return wine.run(["xcopy", "/E", "/I", "/Y", win(src), win(dst)], "xcopy.out")[0]

    empty = os.path.join(args.data, "empty")
    fresh(empty)
    starts = []
    for _ in range(5):
        fresh(dst)
        starts.append(xcopy_whole(empty, dst))
    start_cost = statistics.median(starts)

    def xcopy(src, dst):
        return xcopy_whole(src, dst) - start_cost

    def xcopy_flushed(src, dst):
        # The durable contender: xcopy, then a flush of the volume it wrote.
        start = time.perf_counter()
        xcopy_whole(src, dst)
        subprocess.run(["sync", "-f", dst], check=True)
        return time.perf_counter() - start - start_cost

    def ours_inside(src, dst, threads=None):
        env = {} if threads is None else {"VELTRANA_COPY_THREADS": str(threads)}
        _, out = wine.run([copy_exe, win(src) + "\\*", win(dst) + "\\*", win(log)],
                          "copy.out", **env)
        return float(out.split()[0])

    minimal = os.path.join(os.path.dirname(copy_exe), "durable_copy_win32.exe")
    least_how = set()
    least_flush = []  # the share of its time spent in the batches' flushes

    def least_durable(src, dst):
        # The least copy as durable as ours (bench/durable_copy_win32.cpp);
        # its own time, as ours is.
        _, out = wine.run([minimal, win(src), win(dst)], "least.out")
        seconds, how, flushing = out.split()[:3]
        least_how.add(how)
        least_flush.append(float(flushing) / float(seconds))
        return float(seconds)

    print("\n== Windows build under Wine against wine xcopy /E /I /Y "
          "(output to a file), median of alternating runs")
    print(f"start of a wine program (xcopy of an empty folder, median of 5): "
          f"{start_cost:.3f} s; xcopy figures below are less this start")

    site = GuiSite(args.data, wine, gui_exe, app)
    gui = site.gui
    copied_in_last_run = site.copied_in_last_run

    if args.growth_only:
        growth(args, sizes, empty, dst, gui, xcopy)
        site.remove()
        return

    print("-- the real program through its window (Proceed click to \"Done\") "
          "against xcopy:")
    trees = []
    for n in ([args.small_wine] if args.durable_only
              else [sizes[0], sizes[1]] if args.quick else [2000, 10000]):
        tree = os.path.join(args.data, f"tree-{n}")
        make_small_tree(tree, n)
        trees.append((f"{n} files of 1-8 KiB", tree, n, 0.4))
    if not args.durable_only:
        trees.append((f"3 files of {large_mib} MiB", large, 3, 0.5))
    def ops_alone(src, dst):
        # The file operations of the same package's copy, its links checked
        # as the run checks them, without the window.
        pkg = site.package_of(src)
        _, out = wine.run([copy_exe, win(os.path.join(pkg, "Tree")) + "\\*",
                           win(dst) + "\\*", win(log)], "copy.out",
                          VELTRANA_BENCH_PACKAGE=win(pkg))
        return float(out.split()[0])

    for name, src, n, goal in trees:
        if n == args.small_wine:
            contenders = [("ours", gui)]
            if args.baseline:
                contenders.append(("ours, baseline build",
                                   lambda s_, d_: site.gui(s_, d_, build=args.baseline)))
            contenders += [("xcopy", xcopy), ("xcopy, flush of the volume", xcopy_flushed),
                           ("least durable", least_durable)]
            if args.durable_only:
                contenders.append(("file operations alone", ops_alone))
            print(f"# load average {os.getloadavg()[0]:.1f} before", flush=True)
            compare_all(name, src, dst, contenders,
                        args.runs, n, [("xcopy", 0.6), ("xcopy, flush of the volume", 0.6),
                                       ("least durable", 1.1)])
            print(f"# load average {os.getloadavg()[0]:.1f} after", flush=True)
            print(f"    (least durable: bench/durable_copy_win32, one thread, flushed by "
                  f"{' and '.join(sorted(least_how))}, {statistics.median(least_flush) * 100:.0f} % "
                  f"of its time in those flushes; ours within 1.1x of it counts as the "
                  f"0.6x target met)", flush=True)
        else:
            compare(name, src, dst, gui, xcopy, args.runs, ("ours", "xcopy"), n, goal)
        copied = copied_in_last_run()
        if copied != n:
            print(f"{'':<26} FILES LOGGED AS COPIED: {copied}, not {n}")

    if args.durable_only:
        site.remove()
        return

    growth(args, sizes, empty, dst, gui, xcopy)

    print("\n-- file operations alone (copy_tree_bench.exe, copy time inside "
          "the process) against xcopy:")
    for name, src, n, _ in trees:
        compare(name, src, dst, ours_inside, xcopy, args.runs, ("ours", "xcopy"), n)
    name, src, n, _ = trees[1]
    compare(name, src, dst, ours_inside, least_durable, args.runs,
            ("ours", "least durable"), n, 1.1)
    print("\n-- the pool under Wine: file operations alone, by threads, against xcopy:")
    name, src, n, _ = trees[1]
    for threads in (1, 2, 4, 8, 12, 16):
        compare(f"  {threads} thread(s), {n} files", src, dst,
                lambda s_, d_: ours_inside(s_, d_, threads), xcopy, args.runs,
                ("ours", "xcopy"), n)
    site.remove()


def growth(args, sizes, empty, dst, gui, xcopy):
    """The cost per file through the window at each size. Under Wine a copy's
    speed follows the machine's load (an idle machine answers the wineserver's
    round trips more slowly), so the sizes take turns, run after run, and the
    empty run's cost, which is no cost per file, is taken off."""
    print("\n-- growth under Wine: per-file cost through the window, the sizes "
          "taking turns (target: flat within 20 %)")
    trees = []
    for n in sizes:
        tree = os.path.join(args.data, f"tree-{n}")
        make_small_tree(tree, n)
        trees.append((n, tree))
    ours = {n: [] for n in sizes}
    theirs = {n: [] for n in sizes}
    empty_runs = []
    for _ in range(args.growth_runs):
        fresh(dst)
        empty_runs.append(gui(empty, dst))
        for n, tree in trees:
            fresh(dst)
            ours[n].append(gui(tree, dst))
            fresh(dst)
            theirs[n].append(xcopy(tree, dst))
    shutil.rmtree(dst, ignore_errors=True)
    fixed = statistics.median(empty_runs)
    print(f"the program's run of an empty tree: {fixed:.3f} s")
    print(f"{'files':>8} {'ours s':>8} {'ours us/file':>13} {'less the empty run':>19} "
          f"{'xcopy us/file':>14} {'ratio':>6}")
    costs = []
    for n, _ in trees:
        ma, mb = statistics.median(ours[n]), statistics.median(theirs[n])
        cost = (ma - fixed) / n
        costs.append(cost)
        print(f"{n:>8} {ma:8.3f} {ma / n * 1e6:13.1f} {cost * 1e6:19.1f} "
              f"{mb / n * 1e6:14.1f} {ma / mb:6.2f}")
    spread = max(costs) / min(costs) - 1
    print(f"per-file cost (less the empty run) spread {spread * 100:.0f} %   "
          f"target <= 20 % {'met' if spread <= 0.2 else 'NOT MET'}   "
          f"(median of {args.growth_runs})", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--wine-runs", type=int, default=5)
    p.add_argument("--growth-runs", type=int, default=5,
                   help="runs of each size for the growth under Wine")
    p.add_argument("--growth-only", action="store_true",
                   help="under Wine, only the growth")
    p.add_argument("--large-mib", type=int, default=300)
    p.add_argument("--durable-only", action="store_true",
                   help="under Wine, only the 10,000 files: through the window "
                        "against xcopy, the least durable copy and the file operations "
                        "alone")
    p.add_argument("--baseline", metavar="BUILD_DIR",
                   help="under Wine, also another Windows build's program through the "
                        "window (e.g. an older commit's build/windows), alternating")
    p.add_argument("--wine", action="store_true", help="also the Windows build under Wine")
    p.add_argument("--wine-only", action="store_true", help="skip the host figures")
    p.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    args = p.parse_args()
    args.wine_only = args.wine_only or args.growth_only or args.durable_only
    os.makedirs(args.data, exist_ok=True)
    sizes = [1000, 3000, 10000] if args.quick else [1000, 10000, 100000]
    large_mib = 20 if args.quick else args.large_mib
    args.small_wine = sizes[1]
    small = os.path.join(args.data, f"tree-{sizes[1]}")
    large = os.path.join(args.data, f"large-{large_mib}")
    if not args.wine_only:
        host_bench(args, sizes, large_mib)
        token_bench(args)
        manifest_bench(args, sizes[1])
    if not args.durable_only:
        make_large_tree(large, 3, large_mib)
    if args.wine or args.wine_only:
        wine_bench(args, sizes, large, large_mib)


if __name__ == "__main__":
    sys.exit(main())
