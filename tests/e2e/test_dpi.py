"""The main window and the About box at 144 and 192 DPI, and at 96 to
compare: with the system DPI set in a prefix of its own and Wine started
anew (as Windows takes a new DPI at sign-in), every control must lie inside
its dialog's client area, no two may overlap (in the main window, see
DIALOGS), each text must fit its control in the dialog's font, and the
dialog must have grown with the DPI.
Pictures of both dialogs at each DPI are left in the build folder's
dpi-screenshots/ for a human to look at."""

import threading
import time
from pathlib import Path

import pefile
import pytest

from harness import run_logged, win
from pe_resources import dialog_template, resource

DPIS = [96, 144, 192]
# name: caption, template, whether its controls are checked for overlap.
# The About box's template puts the icon's bottom under the OK button (by a
# dialog unit in its own numbers, more once the icon control takes the
# icon's size), at any DPI; that layout is left as it is, so there only the
# other checks are made.
DIALOGS = {"main": ("Veltrana Upgrade to 1.51", 102, True),
           "about": ("About", 103, False)}
# Wine's push button draws its text inside a two-pixel frame on each side.
BUTTON_FRAME = 2
# The dialog's size follows its font's, which grows in whole pixels.
SCALE_TOLERANCE = 0.1
SHOT_TIMEOUT_S = 60

measured = {}  # dpi: {dialog name: Layout}, shared by the tests


class Control:
    def __init__(self, ident, cls, style, rect, text):
        self.id, self.cls, self.style, self.rect, self.text = ident, cls, style, rect, text

    def __repr__(self):
        return f"control {self.id} ({self.cls}) at {self.rect}, text {self.text}"


class Layout:
    """What tools/winrect.cpp --layout wrote (see there)."""

    def __init__(self, text):
        self.controls = []
        for line in text.splitlines():
            word, *values = line.split()
            if word == "control":
                ident, cls, style, *numbers = values
                numbers = [int(v) for v in numbers]
                # Ids are 16 bits: -1 comes back as 65535.
                ident = (int(ident) + 0x8000) % 0x10000 - 0x8000
                self.controls.append(Control(ident, cls, int(style, 16),
                                             tuple(numbers[:4]), tuple(numbers[4:])))
            else:
                setattr(self, word, tuple(int(v) for v in values))


def set_dpi(prefix, folder, dpi):
    """The system DPI in both places Wine reads it from, then Wine anew."""
    reg = folder / "dpi.reg"
    value = f'"LogPixels"=dword:{dpi:08x}'
    lines = ["REGEDIT4", "", r"[HKEY_CURRENT_USER\Control Panel\Desktop]", value, "",
             r"[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current"
             r"\Software\Fonts]", value, ""]
    reg.write_bytes("\r\n".join(lines).encode())
    # Wine's start-up sometimes dies under load; the import is the same
    # when made again.
    for attempt in range(3):
        if prefix.run(["wine", "regedit", "/S", win(reg)], folder / "regedit.out", 60) == 0:
            break
    else:
        pytest.fail("regedit failed, see " + str(folder / "regedit.out"))
    prefix.restart()


class Shots(threading.Thread):
    """While the driver runs: on NAME.request, measures the dialog NAME with
    winrect, takes its picture and answers with NAME.taken."""

    def __init__(self, case, dpi, fonts, outdir):
        super().__init__(daemon=True)
        self.case, self.dpi, self.fonts, self.outdir = case, dpi, fonts, outdir
        self.layouts = {}
        self.errors = []
        self.stop = threading.Event()

    def paths(self, name):
        stem = self.case.dir / name
        return Path(f"{stem}.request"), Path(f"{stem}.taken")

    def run(self):
        pending = dict(DIALOGS)
        while pending and not self.stop.is_set():
            for name in list(pending):
                request, taken = self.paths(name)
                if request.exists():
                    try:
                        self.serve(name)
                    except Exception as error:  # reported by the test
                        self.errors.append(f"{name}: {error}")
                    taken.touch()
                    del pending[name]
            time.sleep(0.05)

    def serve(self, name):
        caption, _, _ = DIALOGS[name]
        face, points = self.fonts[name]
        out = self.case.dir / f"{name}-layout.txt"
        winrect = self.case.session.programs.build / "tests/e2e/winrect.exe"
        code = self.case.prefix.run(
            ["wine", str(winrect), caption, win(out), "--layout", face, str(points)],
            self.case.dir / f"{name}-winrect.out", SHOT_TIMEOUT_S)
        if code != 0:
            raise RuntimeError(f"winrect ended with {code}")
        layout = Layout(out.read_text())
        self.layouts[name] = layout
        left, top, right, bottom = layout.window
        picture = self.outdir / f"{name}-{self.dpi}dpi.png"
        geometry = f"{right - left}x{bottom - top}+{left}+{top}"
        code = run_logged(["import", "-window", "root", "-crop", geometry, "+repage",
                           str(picture)], self.case.dir / f"{name}-import.out", 30,
                          env=self.case.prefix.env())
        if code != 0:
            raise RuntimeError(f"no picture: import ended with {code}")


def measure(cases, prefix, dpi):
    """Both dialogs at DPI, once per run."""
    if dpi in measured:
        if measured[dpi] is None:
            pytest.fail(f"measuring at {dpi} DPI failed in an earlier test", pytrace=False)
        return measured[dpi]
    measured[dpi] = None
    case = cases.new(f"dpi-{dpi}", prefix=prefix)
    set_dpi(prefix, case.dir, dpi)
    pe = pefile.PE(str(case.session.programs.app))
    templates = {name: dialog_template(resource(pe, pefile.RESOURCE_TYPE["RT_DIALOG"], ident))
                 for name, (_, ident, _) in DIALOGS.items()}
    fonts = {name: font for name, (font, _) in templates.items()}
    outdir = case.session.programs.build / "dpi-screenshots"
    outdir.mkdir(exist_ok=True)
    shots = Shots(case, dpi, fonts, outdir)

    def shot(name):
        request, taken = shots.paths(name)
        return [f"touch {win(request)}", f"wait-file {win(taken)}"]

    case.say(f"timeout {SHOT_TIMEOUT_S}")
    case.start_app()
    case.say("wait-status Ready", *shot("main"), "click 1010", "wait-about", *shot("about"),
             "click 1", "wait-about-closed", "click 1011", "wait-exit 0")
    shots.start()
    try:
        case.drive()
    finally:
        shots.stop.set()
        shots.join(SHOT_TIMEOUT_S * 2)
    assert not shots.errors, shots.errors
    for name, layout in shots.layouts.items():
        assert layout.dpi == (dpi,), f"{name}: the system DPI is {layout.dpi}, not {dpi}"
        # The dialog is the one of the template, in template order.
        _, controls = templates[name]
        assert [c.id for c in layout.controls] == [c["id"] for c in controls], name
    measured[dpi] = shots.layouts
    return measured[dpi]


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def clipped(layout, overlaps):
    """What of the dialog would not be seen whole; with OVERLAPS, also the
    controls that cover each other."""
    found = []
    width, height = layout.screen
    if not inside(layout.window, (0, 0, width, height)):
        found.append(f"the dialog {layout.window} leaves the screen {layout.screen}")
    controls = layout.controls
    for c in controls:
        if not inside(c.rect, layout.client):
            found.append(f"{c} leaves the client area {layout.client}")
        left, top, right, bottom = c.rect
        frame = 2 * BUTTON_FRAME if c.cls.lower() == "button" else 0
        text_width, text_height = c.text
        if text_width + frame > right - left or text_height + frame > bottom - top:
            found.append(f"{c}: the text does not fit")
    for i, a in enumerate(controls):
        for b in controls[i + 1:]:
            if overlaps and overlap(a.rect, b.rect):
                found.append(f"{a} overlaps {b}")
    return found


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


@pytest.mark.parametrize("dpi", DPIS, ids=[f"{d}dpi" for d in DPIS])
@pytest.mark.parametrize("dialog", list(DIALOGS))
def test_nothing_clipped(cases, dpi_prefix, dpi, dialog):
    layout = measure(cases, dpi_prefix, dpi)[dialog]
    # Something of each kind was measured: a check with no text to fit
    # would hold for any font.
    assert any(c.text[0] > 0 for c in layout.controls)
    problems = clipped(layout, DIALOGS[dialog][2])
    assert not problems, f"at {dpi} DPI:\n" + "\n".join(problems)
    if dpi != 96:
        # The dialog grew with the DPI: the DPI was taken.
        base = size(measure(cases, dpi_prefix, 96)[dialog].client)
        now = size(layout.client)
        for axis, b, n in zip("xy", base, now):
            assert abs(n / b - dpi / 96) <= SCALE_TOLERANCE * dpi / 96, \
                f"client {axis}: {n} px at {dpi} DPI, {b} px at 96 DPI"
