"""What the status box shows while a large file copies after small ones.
During a step the window answers no message (WM_GETTEXT waits until the step
ends), so the test reads the screen's pixels: while the large copy runs (from
when the files before it are written: several are copied at once), the
screen must come to show the large file's status and keep it, not an earlier
file's or the folder's."""

import os
import re
import signal
import subprocess
import threading
import time

from harness import crlf, temporary, win

# The large copy is held by stopping the program again and again (a slow
# disk, seen from the program): it runs for RUN_S out of every RUN_S + STOP_S.
RUN_S = 0.005
STOP_S = 0.045
# From the start of the large copy the status is due at once, or a quarter
# of a second after the last repaint, plus the 50 ms that the copy waits for
# its pool between looks at the box. A picture counts once the program has
# since moved the copy on MOVED_ON times (it ran, so it could paint: a
# repaint takes some 80 round trips to the wineserver, more than a few of
# its 5 ms turns on a busy machine), and no sooner than SETTLED_S, a wide
# margin for the display to show the paint: a machine too busy to run the
# program makes the test wait longer, not fail. The hold takes about 80
# turns, so most of the pictures still count.
DUE_S = 0.3
SETTLED_S = 0.6
MOVED_ON = 20
SCREEN = (1024, 768)  # the session's display
CAPTION = "Veltrana Upgrade to 1.51"
STATUS_BOX = 1001


def program_pids(prefix):
    """The Linux processes of veltrana-upgrade.exe in PREFIX."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if (b"veltrana-upgrade.exe" in cmdline
                and f"WINEPREFIX={prefix.path}".encode() in environ):
            pids.append(int(entry))
    return pids


def grab(display, path):
    """The whole screen's pixels (RGB, SCREEN), or None."""
    done = subprocess.run(["import", "-window", "root", "-depth", "8", f"rgb:{path}"],
                          env=dict(os.environ, DISPLAY=display.name),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    if done.returncode != 0 or not path.exists():
        return None
    pixels = path.read_bytes()
    return pixels if len(pixels) == SCREEN[0] * SCREEN[1] * 3 else None


def cut(pixels, rect):
    """The rectangle (W, H, X, Y) of a screen's pixels."""
    w, h, x, y = rect
    row = SCREEN[0] * 3
    return b"".join(pixels[(y + i) * row + x * 3:(y + i) * row + (x + w) * 3]
                    for i in range(h))


class Hold(threading.Thread):
    """Holds the large copy from when its file appears (under the temporary
    name it is written to) until it is whole, taking pictures of the screen
    meanwhile; then, while the
    installer waits, a picture of the box showing the large file's status;
    then lets the installer go."""

    def __init__(self, case, destination, size, release, before=()):
        super().__init__(daemon=True)
        self.case, self.size, self.release = case, size, release
        self.destination = temporary(destination)
        # The files copied before it (path, size): several are copied at
        # once, and the large one is the one being copied once they are
        # written.
        self.before = list(before)
        self.samples = []  # (seconds since the large copy began, pixels)
        self.progress = []  # (seconds since the large copy began, bytes written)
        self.reference = None
        self.rect = None
        self.held_s = 0.0
        self.error = None
        self.stop = threading.Event()
        self.copying = threading.Event()

    def run(self):
        try:
            self.hold()
        except Exception as error:  # reported by the test
            self.error = error
        finally:
            self.release.touch()

    def locate(self):
        """Where the status box is (asks the program nothing)."""
        prefix = self.case.prefix
        exe = self.case.session.programs.build / "tests/e2e/winrect.exe"
        out = self.case.dir / "status-rect.txt"
        code = prefix.run(["wine", str(exe), CAPTION, win(out), str(STATUS_BOX)],
                          self.case.dir / "winrect.out", 60)
        if code == 0:
            # WxH+X+Y
            self.rect = tuple(int(v) for v in re.split(r"[x+]", out.read_text().strip()))

    def hold(self):
        locating = threading.Thread(target=self.locate, daemon=True)
        locating.start()
        shots = self.case.dir / "shots"
        shots.mkdir()
        end = time.monotonic() + 90
        def written(path, size):
            return path.exists() or temporary(path).size() == size

        while not (self.destination.exists()
                   and all(written(path, size) for path, size in self.before)):
            if time.monotonic() > end or self.stop.is_set():
                raise RuntimeError("the large copy never began")
            time.sleep(0.002)
        began = time.monotonic()
        pids = program_pids(self.case.prefix)
        if not pids:
            raise RuntimeError("no program process")
        self.copying.set()
        pictures = threading.Thread(target=self.take_pictures, args=(shots, began),
                                    daemon=True)
        pictures.start()
        try:
            while time.monotonic() < end:
                size = self.destination.size()
                if size < 0:
                    break
                self.progress.append((time.monotonic() - began, size))
                if size >= self.size:
                    break
                for pid in pids:
                    os.kill(pid, signal.SIGSTOP)
                time.sleep(STOP_S)
                for pid in pids:
                    os.kill(pid, signal.SIGCONT)
                time.sleep(RUN_S)
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
            self.copying.clear()
            pictures.join()
        self.held_s = time.monotonic() - began
        ran = self.case.pkg / "Engine/setup.ran"
        while not ran.exists():
            if time.monotonic() > end:
                raise RuntimeError("the installer never started")
            time.sleep(0.02)
        locating.join(60)
        self.reference = self.settled_picture(shots, time.monotonic() + 10)

    def settled_picture(self, shots, until):
        """A picture of the screen once the box looks the same in two in a
        row (the last paint has reached the display), or the last one taken
        when UNTIL comes first."""
        last, n = None, 0
        while True:
            pixels = grab(self.case.session.display, shots / f"installer{n}.rgb")
            n += 1
            if pixels is not None and last is not None and (
                    self.rect is None or cut(pixels, self.rect) == cut(last, self.rect)):
                return pixels
            last = pixels or last
            if time.monotonic() > until:
                return last
            time.sleep(0.1)

    def take_pictures(self, shots, began):
        n = 0
        while self.copying.is_set():
            at = time.monotonic() - began
            pixels = grab(self.case.session.display, shots / f"{n}.rgb")
            if pixels is not None and self.copying.is_set():
                self.samples.append((at, pixels))
            n += 1


def moved_on(progress, since, until):
    """How often the copy grew between the two times: the program ran."""
    sizes = [size for at, size in progress if since <= at <= until]
    return sum(1 for a, b in zip(sizes, sizes[1:]) if b > a)


def test_status_of_a_long_copy_reaches_the_screen(cases):
    case = cases.new("status-screen")
    for i in range(20):
        case.write(case.pkg / f"Tree/A/f{i:02}.dat", b"x" * 3000)
    size = 512 << 20
    with open(case.pkg / "Tree/Z.dat", "wb") as f:
        f.truncate(size)  # sparse: quick to make and to read
    (case.eng / "Partition/Tree").mkdir(parents=True)
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    release = case.dir / "release"
    case.installer(f"wait-for {win(release)}", f"append {case.E}\\vorx.ini update 1.51")
    case.script("Copy", "Tree\\*", "TavoInstall", "Engine\\setup.exe", "1.51")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "timeout 120", "wait-status Done",
             "timeout 20", "click 1011", "wait-exit 0")
    destination = case.eng / "Partition/Tree/Z.dat"
    small = [(case.eng / f"Partition/Tree/A/f{i:02}.dat", 3000) for i in range(20)]
    hold = Hold(case, destination, size, release, small)
    hold.start()
    try:
        case.drive()
    finally:
        hold.stop.set()
        hold.join(120)
    assert hold.error is None, hold.error
    large = f"copy file {case.P}\\Tree\\Z.dat to {case.E}\\Partition\\Tree\\Z.dat"
    assert crlf(large)[0] in case.log()
    assert hold.rect is not None, "the status box was not found on the screen"
    assert hold.reference is not None, "no picture of the screen during the installer"
    assert hold.held_s >= 2 * SETTLED_S, f"the copy was held {hold.held_s:.2f} s only"
    # During the installer the box shows the large file's status: the step
    # that copied it ended with it.
    shown = cut(hold.reference, hold.rect)
    settled = [(at, cut(pixels, hold.rect)) for at, pixels in hold.samples
               if at >= SETTLED_S and moved_on(hold.progress, DUE_S, at) >= MOVED_ON]
    assert len(settled) >= 2, f"{len(hold.samples)} pictures, {len(settled)} settled"
    wrong = [f"{at:.2f} s ({moved_on(hold.progress, DUE_S, at)} turns)"
             for at, box in settled if box != shown]
    assert not wrong, ("the screen did not show the large file's status at "
                       + ", ".join(wrong[:5]) + f" ({len(wrong)} of {len(settled)}"
                       f" pictures) of a copy held {hold.held_s:.2f} s")
