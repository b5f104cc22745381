"""The parts of the end-to-end tests that are not scenarios: the private
display and Wine prefixes, an installed engine with an upgrade package on
disk, the Win32 driver that plays a scenario against the program through its
window, and the byte-level readings the checks compare."""

import contextlib
import ctypes
import hashlib
import os
import re
import select
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The unprivileged user: as root, Wine ignores read-only permissions.
NOBODY = 65534
DRIVER_TIMEOUT_S = 120
# Wine's own start-up sometimes dies under load before the driver's first
# line runs; only then is the driver started again.
DRIVER_STARTS = 3
# Wine's background services stay up between scenarios.
SERVICES = (
    "wineserver",
    "\\services.exe",
    "\\explorer.exe",
    "\\winedevice.exe",
    "\\plugplay.exe",
    "\\svchost.exe",
    "\\rpcss.exe",
)


# A copied file is written under a name of the program's own beside it,
# which it takes only once whole: "<name>.~vu-" and 8 random hex digits, or
# "~vu-" and up to 8 where that would pass MAX_PATH or 255 characters.
TEMPORARY = re.compile(r"(\.~vu-[0-9a-f]{8}|^~vu-[0-9a-f]{1,8})$")


def is_temporary_name(name):
    """Whether a file name has exactly the form of the program's temporary
    files."""
    return TEMPORARY.search(name) is not None


class _Temporary:
    """The file under which the program writes `path` while it copies it,
    found by looking, since part of its name is random."""

    def __init__(self, path):
        self.path = path

    def found(self):
        try:
            names = os.listdir(self.path.parent)
        except OSError:
            return None
        start = self.path.name + ".~vu-"
        for name in names:
            if name.startswith(start) and re.fullmatch(r"[0-9a-f]{8}", name[len(start):]):
                return self.path.parent / name
        return None

    def exists(self):
        return self.found() is not None

    def size(self):
        """Its size, or -1 when there is none (it may go at any moment)."""
        try:
            found = self.found()
            return found.stat().st_size if found else -1
        except OSError:
            return -1


def temporary(path):
    return _Temporary(path)


class FolderWatch:
    """Every name made, written, renamed into or removed in a folder, as
    inotify tells it (the program's temporary files may live for a few
    milliseconds only): events() gives what came since the last call, as
    (kind, name) pairs, kind being "made", "written", "moved in" or
    "removed"."""

    _KINDS = ((0x100, "made"), (0x2, "written"), (0x80, "moved in"), (0x200, "removed"))

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        # IN_NONBLOCK | IN_CLOEXEC
        self.fd = libc.inotify_init1(0o4000 | 0o2000000)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = sum(bit for bit, _ in self._KINDS)
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, f"inotify_add_watch {folder}")
        self.seen = []

    def events(self):
        found = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at + 16 <= len(data):
                mask = int.from_bytes(data[at + 4:at + 8], "little")
                length = int.from_bytes(data[at + 12:at + 16], "little")
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                at += 16 + length
                found += [(kind, name) for bit, kind in self._KINDS if mask & bit]
        self.seen += found
        return found

    def close(self):
        os.close(self.fd)


def win(path):
    """The Linux path as the program sees it (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def ansi(text):
    """The program's single bytes (Windows-1252) for a text."""
    return text.encode("cp1252")


def split_lines(data):
    """Bytes as a list of lines with their ends; joined, they give the bytes
    back, so two lists are equal exactly when the bytes are."""
    return data.splitlines(keepends=True)


def crlf(*lines):
    """Lines as a file written in Windows text mode holds them: every line
    feed, also one inside a line (a system text), becomes CR LF."""
    text = b"".join(ansi(line) + b"\n" for line in lines)
    return split_lines(text.replace(b"\n", b"\r\n"))


def lines_of(path):
    """The lines of a file, for comparison with crlf()."""
    return split_lines(Path(path).read_bytes())


def files_under(folder):
    return sorted(p for p in Path(folder).rglob("*") if p.is_file() and not p.is_symlink())


def wait_until(condition, seconds, step=0.05):
    """Polls condition until it holds or the time is up; returns its last value."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def run_logged(argv, log, timeout, while_running=None, errors=None, **kwargs):
    """Runs a command with its output in the file log (never a pipe: Wine's
    background processes would inherit it), its standard error there too or
    in the file ERRORS; returns its exit code, or None when it was killed
    after TIMEOUT seconds. while_running() is called about every 50 ms until
    it ends."""
    with open(log, "wb") as out, open(errors or os.devnull, "wb") as err:
        proc = subprocess.Popen(argv, stdout=out,
                                stderr=err if errors else subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        end = time.monotonic() + timeout
        try:
            while True:
                try:
                    return proc.wait(timeout=0.05 if while_running else timeout)
                except subprocess.TimeoutExpired:
                    if time.monotonic() >= end:
                        raise
                    while_running()
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return None
        except BaseException:
            # Interrupted: nothing started here may outlive the run.
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise


class Display:
    """A private Xvfb display; Xvfb picks a free number itself."""

    def __init__(self, work):
        read_end, write_end = os.pipe()
        log = open(work / "xvfb.log", "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        log.close()
        os.close(write_end)
        number = b""
        end = time.monotonic() + 30
        try:
            while not number.endswith(b"\n") and time.monotonic() < end:
                ready, _, _ = select.select([read_end], [], [], 0.5)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError(f"Xvfb did not start, see {work / 'xvfb.log'}")
        self.name = ":" + number.strip().decode()

    def screenshot(self, path):
        """The whole display as PATH (best effort, for a failure report)."""
        code = run_logged(["import", "-window", "root", str(path)], f"{path}.out", 30,
                          env=dict(os.environ, DISPLAY=self.name))
        return code == 0 and Path(path).exists()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Prefix:
    """A Wine prefix made by tools/wine-prefix.sh (the recipe shared with the
    demo and the screenshots) in WORK, run as root or as the unprivileged
    user, who then owns WORK."""

    def __init__(self, work, display, unprivileged=False):
        self.work = Path(work)
        self.path = self.work / "prefix"
        self.display = display
        self.unprivileged = unprivileged
        self.up = False

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("WINEARCH", None)
        env.update(DISPLAY=self.display.name, WINEDEBUG="-all",
                   TMPDIR=str(self.work / "tmp"), WINEPREFIX=str(self.path))
        if self.unprivileged:
            env["HOME"] = str(self.work)
        env.update(extra)
        return env

    def command(self, argv):
        if not self.unprivileged:
            return list(argv)
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                *argv]

    def run(self, argv, log, timeout, **env):
        return run_logged(self.command(argv), log, timeout, env=self.env(**env),
                          cwd=self.work)

    def make(self):
        self.work.mkdir(parents=True, exist_ok=True)
        (self.work / "tmp").mkdir(exist_ok=True)
        if self.unprivileged:
            chown_tree(self.work)
        self.up = True
        log = self.work / "wine-prefix.log"
        code = self.run(["bash", str(ROOT / "tools/wine-prefix.sh"), str(self.work), "desktop"],
                        log, 300)
        if code != 0:
            raise RuntimeError(f"Wine prefix not made (exit {code}), see {log} and "
                               f"{self.work}/wineboot.log")

    def stop(self):
        if not self.up:
            return
        self.run(["wineserver", "-k"], self.work / "wineserver-k.log", 20)
        self.run(["wineserver", "-w"], self.work / "wineserver-w.log", 20)
        self.up = False

    def restart(self):
        """Ends every process of the prefix, the desktop included, and keeps
        a new server running: what starts next starts as after a new
        sign-in, which is when Windows takes a new system DPI."""
        self.stop()
        self.up = True
        code = self.run(["wineserver", "-p"], self.work / "wineserver-p.log", 20)
        if code != 0:
            raise RuntimeError(f"wineserver -p ended with {code}")


def chown_tree(folder):
    os.lchown(folder, NOBODY, NOBODY)
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.lchown(os.path.join(parent, name), NOBODY, NOBODY)


def processes(prefixes, with_services=True):
    """Processes running in one of the prefixes, as 'PID command line'."""
    wanted = {f"WINEPREFIX={p.path}".encode() for p in prefixes}
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            if not wanted.intersection(environ):
                continue
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(
                errors="replace").strip()
        except OSError:
            continue
        if not command:
            continue
        if not with_services and any(s in command for s in SERVICES):
            continue
        found.append(f"{entry.name} {command}")
    return sorted(found, key=lambda line: int(line.split()[0]))


def leftovers(prefixes, with_services=True, seconds=5):
    """The processes of processes() still there after waiting SECONDS for
    them to end."""
    left = []

    def ended():
        nonlocal left
        left = processes(prefixes, with_services)
        return not left

    wait_until(ended, seconds)
    return left


class Programs:
    """The Windows build under test."""

    def __init__(self, build):
        self.build = Path(build).resolve()
        self.app = self.build / "veltrana-upgrade.exe"
        self.driver = self.build / "tests/e2e/e2e-driver.exe"
        self.installer = self.build / "tests/e2e/fake-installer.exe"
        self.tavosetup = self.build / "tavosetup.exe"
        self.checker = self.build / "veltrana-check.exe"

    def missing(self):
        return [p for p in (self.app, self.driver, self.installer, self.tavosetup, self.checker)
                if not p.is_file()]


class DriverRun:
    """One play of a scenario file by the driver."""

    def __init__(self, scenario, result):
        self.scenario = scenario
        self.result = result
        self.output = Path(f"{result}.out")
        self.code = None
        self.restarts = 0
        self.screenshot = None

    def result_text(self):
        try:
            return self.result.read_bytes().decode("cp1252", errors="replace")
        except OSError:
            return "(no result file)"

    def died_in_wine_startup(self):
        """Exit 1 with an empty result file: the driver opens the file and
        records its first command before it does anything, so nothing of the
        scenario ran."""
        return self.code == 1 and (not self.result.exists() or self.result.stat().st_size == 0)

    def describe(self):
        code = f"killed after {DRIVER_TIMEOUT_S} s" if self.code is None else self.code
        lines = self.result_text().splitlines()
        failed = [i for i, line in enumerate(lines) if line.startswith("FAIL")]
        where = lines[max(0, failed[0] - 3):failed[0] + 1] if failed else lines[-4:]
        text = f"driver exit code {code}, see {self.result}"
        text += "".join(f"\n    {line}" for line in where)
        if self.screenshot:
            text += f"\nscreenshot: {self.screenshot}"
        return text


class Case:
    """An installed engine (english, version 150) and an upgrade package with
    that language and an empty script, in a folder of their own, with the
    scenario the driver plays: the engine's registration first."""

    def __init__(self, session, prefix, folder, engine="eng", package="pkg", installed=True):
        self.session = session
        self.prefix = prefix
        self.dir = Path(folder)
        self.eng = self.dir / engine
        self.pkg = self.dir / package
        self.wiz = self.eng / "Partition/Dms/Wizard"
        # What the program sees of these folders.
        self.E = win(self.eng)
        self.P = win(self.pkg)
        self.runs = []
        self.before = None
        self.dir.mkdir(parents=True)
        if installed:
            self.write(self.eng / "tavo.exe", b"engine\r\n")
            self.write(self.wiz / "Models/lang.ndx", b"english\r\n")
            self.write(self.wiz / "veltrana.ver", b"version 150\r\n")
            (self.wiz / "english").mkdir()
            (self.pkg / "Dms/Wizard/english").mkdir(parents=True)
            self.write(self.pkg / "setup.ini", b"")
        self.scenario = self.registration()

    # ---- files -------------------------------------------------------------

    @staticmethod
    def write(path, data):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else ansi(data))

    def script(self, *words):
        """The package's setup.ini, one word a line."""
        self.write(self.pkg / "setup.ini", b"".join(crlf(*words)))

    def installer(self, *config, folder="Engine"):
        """The fake engine installer as <package>\\FOLDER\\setup.exe; its
        setup.cfg holds CONFIG (one command a line)."""
        target = self.pkg / folder
        target.mkdir(parents=True, exist_ok=True)
        (target / "setup.exe").write_bytes(self.session.programs.installer.read_bytes())
        self.write(target / "setup.cfg", b"".join(crlf(*config)))

    def user_can_write(self, path):
        """Whether the user who runs the program may write PATH."""
        return self.prefix.run(["test", "-w", str(path)], self.dir / "test-w.out", 10) == 0

    def log(self):
        """The lines of the package's instal.log."""
        return lines_of(self.pkg / "instal.log")

    def snapshot(self):
        """Checksums of every file of the engine and the package now."""
        self.before = self._checksums()

    def changed_since_snapshot(self, *replaced):
        """Files of the snapshot that are gone or changed, except the paths
        (relative to the case folder) that the scenario replaces or moves."""
        assert self.before is not None, "no snapshot taken"
        now = self._checksums()
        problems = []
        for path, digest in sorted(self.before.items()):
            if path in replaced:
                continue
            if path not in now:
                problems.append(f"{path}: gone")
            elif now[path] != digest:
                problems.append(f"{path}: changed")
        return problems

    def _checksums(self):
        sums = {}
        for top in (self.eng, self.pkg):
            for path in files_under(top):
                sums[str(path.relative_to(self.dir))] = hashlib.md5(path.read_bytes()).digest()
        return sums

    # ---- the scenario ----------------------------------------------------------

    def registration(self):
        """The engine's open command, as its own setup registers it."""
        return ["reg-del tavo_file", "reg-del tvm_auto_file",
                f'reg-set tavo_file\\shell\\open\\command "{self.E}\\tavo.exe" "%1"']

    def unregister(self):
        self.scenario = [line for line in self.scenario if not line.startswith("reg-set")]

    def say(self, *lines):
        self.scenario.extend(lines)

    def start_app(self):
        self.say(f"start {win(self.session.programs.app)} {self.P}", "wait-window")

    def drive(self, LC_ALL="en_US.UTF-8", while_running=None, **env):
        """Plays the scenario so far (the environment picks the interface
        language) and starts a new one; asserts that every command held.
        while_running(), when given, is called about every 50 ms while the
        driver runs (to act from Linux on what the program is doing)."""
        number = len(self.runs) + 1
        suffix = "" if number == 1 else f"-{number}"
        run = DriverRun(self.dir / f"scenario{suffix}.txt", self.dir / f"result{suffix}.txt")
        self.runs.append(run)
        run.scenario.write_bytes(b"".join(ansi(line) + b"\n" for line in self.scenario))
        self.scenario = self.registration()
        if self.prefix.unprivileged:
            chown_tree(self.dir)
        argv = ["wine", str(self.session.programs.driver), win(run.scenario), win(run.result)]
        # A driver that fails asks for a picture of the screen (STEM.request)
        # and waits for it (STEM.taken) before it ends the program.
        stem = self.dir / f"failure{suffix}"
        request, taken = Path(f"{stem}.request"), Path(f"{stem}.taken")
        picture = Path(f"{stem}.png")

        def serve_screenshot():
            if while_running is not None:
                while_running()
            if request.exists() and not taken.exists():
                if self.session.display.screenshot(picture):
                    run.screenshot = picture
                taken.touch()

        for start in range(1, DRIVER_STARTS + 1):
            if run.result.exists():
                run.result.unlink()
            run.code = run_logged(
                self.prefix.command(argv), run.output, DRIVER_TIMEOUT_S, serve_screenshot,
                env=self.prefix.env(LC_ALL=LC_ALL, E2E_FAILURE_SHOT=win(stem), **env),
                cwd=self.dir)
            if not run.died_in_wine_startup() or start == DRIVER_STARTS:
                break
            run.restarts += 1
            run.output.rename(f"{run.output}.died-{start}")
            self.session.note_restart(run)
            print(f"Wine died in its start-up before the driver ran ({run.scenario}); "
                  "started again")
        if run.code != 0 and run.screenshot is None:
            if self.session.display.screenshot(picture):
                run.screenshot = picture
        assert run.code == 0, run.describe()
        return run

    # ---- the log lines every start that finds the engine writes first --------

    def log_dirs(self):
        return [f"Répertoire d'installation de Tavo '{self.E}'",
                f"Répertoire de source de l'update '{self.P}'"]

    def log_head(self):
        return self.log_dirs() + ["Language found in lang.ndx : english"]

    def log_ready(self):
        return self.log_head() + ["Veltrana version found : 150", "Installation ready"]


def mount_tmpfs(folder, options):
    """A tmpfs with OPTIONS (for example size=64k) mounted on FOLDER; the
    test is skipped where none can be mounted."""
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    if mounted.returncode != 0:
        pytest.skip("a small tmpfs cannot be mounted here")


@contextlib.contextmanager
def small_volume(folder, options="size=64k"):
    """FOLDER as a tmpfs of its own while the block runs."""
    mount_tmpfs(folder, options)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)])
