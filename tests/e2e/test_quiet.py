"""Quiet mode and the package checker, as a deployment tool and a package
author start them: no window, read by their exit codes and the bytes on disk."""

import json
import shutil
import sys

import pytest

from harness import ROOT, crlf, files_under, run_logged, win

# Wine's own start-up sometimes dies before the program runs: exit 1 and
# nothing written. The quiet run gives 1 only for an unknown switch.
STARTS = 3


def run_quiet(session, case, *switches):
    """veltrana-upgrade.exe with SWITCHES in the package folder; its exit code."""
    argv = session.prefix.command(["wine", str(session.programs.app), *switches])
    for start in range(1, STARTS + 1):
        code = run_logged(argv, case.dir / "quiet.out", 120, env=session.prefix.env(),
                          cwd=case.pkg)
        if code != 1 or (case.pkg / "instal.log").exists() or start == STARTS:
            return code


def tree(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in files_under(folder)}


def restore(case, saved):
    for name in ("eng", "pkg"):
        shutil.rmtree(getattr(case, name))
        shutil.copytree(saved / name, getattr(case, name))


QUIET_CASES = [
    # name, installed version, script, status the window ends on, exit code
    ("complete", "version 150", ["Copy Dms\\*", "MoveMenu", "SetVer"], "Done", 0),
    ("failed_startup_check", "version 151", ["SetVer"], "Installed version already ok", 124),
    ("failed_command", "version 150",
     ["Copy Dms\\*", "TavoInstall Engine\\nosuch.exe 1.51", "SetVer"],
     "Cannot execute external program", 125),
]


@pytest.mark.parametrize("name,versions,script,status,code", QUIET_CASES,
                         ids=[c[0] for c in QUIET_CASES])
def test_quiet_run_leaves_what_the_window_run_leaves(cases, session, name, versions, script,
                                                     status, code):
    """/quiet: the same instal.log and engine as a window run in which the
    user pressed Proceed at "Ready" and Exit after the run (at once after a
    failed start-up check), and the id of the last status as exit code."""
    case = cases.new(name)
    case.write(case.wiz / "veltrana.ver", f"{versions}\r\n")
    case.write(case.pkg / "Dms/Extra/e1.txt", b"extra\r\n")
    case.write(case.wiz / "Menu/english/m.txt", b"menu\r\n")
    case.script(*script)
    saved = case.dir / "saved"
    for folder in ("eng", "pkg"):
        shutil.copytree(case.dir / folder, saved / folder)

    case.start_app()
    if code == 124:
        case.say(f"wait-status {status}", "click 1011", "wait-exit 0")
    else:
        case.say("wait-status Ready", "click 1006", f"wait-status-prefix {status}",
                 "click 1011", "wait-exit 0")
    case.drive()
    window_log, window_engine = case.log(), tree(case.eng)

    restore(case, saved)
    assert run_quiet(session, case, "/quiet") == code
    assert case.log() == window_log
    assert tree(case.eng) == window_engine


def test_quiet_unknown_switch_changes_nothing(cases, session):
    """An unknown switch in a quiet run ends with 1 and writes nothing (no box:
    nobody is at the screen to close it)."""
    case = cases.new("unknown_switch")
    case.script("SetVer")
    case.snapshot()
    assert run_quiet(session, case, "/quiet", "/norestart") == 1
    assert not (case.pkg / "instal.log").exists()
    assert case.changed_since_snapshot() == []


def test_checker_reports_the_sample_as_the_upgrade_then_does_it(cases, session):
    """veltrana-check.exe on the sample: exit 0, nothing written, and the
    files it would copy are what /quiet then copies, with exit code 0."""
    case = cases.new("checker_sample", engine="out/Tavo", package="out/Veltrana151",
                     installed=False)
    made = run_logged([sys.executable, str(ROOT / "sample/make_sample.py"), str(case.dir / "out"),
                       "--installer", str(session.programs.tavosetup)],
                      case.dir / "make.out", 120)
    assert made == 0, (case.dir / "make.out").read_text()[-500:]
    case.drive()  # registers the sample engine
    case.snapshot()
    report_file = case.dir / "report.json"
    argv = session.prefix.command(["wine", str(session.programs.checker), "--json"])
    code = None
    for _ in range(STARTS):
        code = run_logged(argv, report_file, 120, env=session.prefix.env(), cwd=case.pkg)
        if report_file.stat().st_size:
            break
    assert code == 0, report_file.read_bytes()[-2000:]
    assert case.changed_since_snapshot() == []
    assert not (case.pkg / "instal.log").exists()
    report = json.loads(report_file.read_bytes())
    assert report["findings"] == [] and report["engine"] == case.E
    copies = [f"copy file {op['target']} to {op['path']}" for op in report["operations"]
              if op["kind"].endswith("file")]
    made_dirs = [f"make directory {op['path']}" for op in report["operations"]
                 if op["kind"] == "make directory"]

    assert run_quiet(session, case, "/quiet") == 0
    log = [line.decode("cp1252").rstrip("\r\n") for line in case.log()]
    assert [line for line in log if line.startswith("copy file ")] == copies
    assert [line for line in log if line.startswith("make directory ")] == made_dirs
    assert f"Files copied : {report['totals']['filesCopied']}" in log
    assert log[-1] == "Exit Requested"
