"""Quiet mode and the package checker, as a deployment tool and a package
author start them: no window, read by their exit codes and the bytes on disk."""

import json
import re
import shutil
import sys

import pytest

from harness import ROOT, crlf, files_under, lines_of, run_logged, win

# Wine's own start-up sometimes dies before the program runs: exit 1 and
# nothing written. A quiet run never ends with 1.
STARTS = 3


def run_quiet(session, case, *switches, timeout=120):
    """veltrana-upgrade.exe with SWITCHES in the package folder; its exit
    code, or None when it did not end in TIMEOUT seconds (a box nobody can
    close would hold it)."""
    prefix = case.prefix
    argv = prefix.command(["wine", str(session.programs.app), *switches])
    for start in range(1, STARTS + 1):
        code = run_logged(argv, case.dir / "quiet.out", timeout, env=prefix.env(),
                          cwd=case.pkg)
        if code != 1 or start == STARTS:
            return code


def expect_quiet_exit(case, code, *switches):
    """The quiet run started by the driver, which reads the whole exit code
    (a Linux shell sees its low byte only) and fails when it does not end
    within its bound."""
    case.say(f"run {code} {win(case.session.programs.app)} {case.P} -- {' '.join(switches)}")
    case.drive()


def run_checker(session, case, *args, out="check.out"):
    """veltrana-check.exe with ARGS; its exit code and standard output."""
    argv = case.prefix.command(["wine", str(session.programs.checker), *args])
    for _ in range(STARTS):
        code = run_logged(argv, case.dir / out, 120, env=case.prefix.env(), cwd=case.dir,
                          errors=case.dir / (out + ".err"))
        if code != 1 or (case.dir / (out + ".err")).stat().st_size:
            break
    return code, (case.dir / out).read_bytes()


def tree(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in files_under(folder)}


def restore(case, saved):
    for name in ("eng", "pkg"):
        shutil.rmtree(getattr(case, name))
        shutil.copytree(saved / name, getattr(case, name))


QUIET_CASES = [
    # name, installed version, script, status the window ends on, exit code
    ("complete", "version 150", ["Copy Dms\\*", "MoveMenu", "SetVer"], "Done", 0),
    # Upgraded before: where the machine should be, so a re-run succeeds.
    ("already_upgraded", "version 151", ["SetVer"], "Installed version already ok", 0),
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
    if versions == "version 151":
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


# What deployment systems and other installers' habits type.
SWITCH_FORMS = [["/qn"], ["/VERYSILENT", "/SUPPRESSMSGBOXES"], ["-quiet"], ["--silent"],
                ["/q", "/norestart"], ["/S", "C:\\dropped\\file.txt"]]


def test_every_quiet_switch_form_runs_as_the_window_does(cases, session):
    """Each form: no window, exit 0, and the log and engine a window run leaves."""
    case = cases.new("switch_forms")
    case.write(case.pkg / "Dms/Extra/e1.txt", b"extra\r\n")
    case.script("Copy Dms\\*", "SetVer")
    saved = case.dir / "saved"
    for folder in ("eng", "pkg"):
        shutil.copytree(case.dir / folder, saved / folder)
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011", "wait-exit 0")
    case.drive()
    window_log, window_engine = case.log(), tree(case.eng)
    for form in SWITCH_FORMS:
        restore(case, saved)
        assert run_quiet(session, case, *form, timeout=60) == 0, form
        assert case.log() == window_log, form
        assert tree(case.eng) == window_engine, form


@pytest.mark.parametrize("switches", [["/quiet", "/?"], ["/quiet", "/bogus"],
                                      ["/qn", "/log"]],
                         ids=["usage", "unknown", "log-without-path"])
def test_quiet_command_line_not_understood_changes_nothing(cases, session, switches, request):
    """1639 at once, no box (nobody is at the screen to close one), no log."""
    case = cases.new("bad_line_" + request.node.callspec.id)
    case.script("SetVer")
    case.snapshot()
    expect_quiet_exit(case, 1639, *switches)
    assert not (case.pkg / "instal.log").exists()
    assert case.changed_since_snapshot() == []


def test_a_file_name_as_only_argument_opens_the_window(cases):
    """A word that is no switch (what a drop or a shortcut passes) is ignored."""
    case = cases.new("file_argument")
    case.script("SetVer")
    case.say(f"start {win(case.session.programs.app)} {case.P} -- C:\\x\\setup.ini",
             "wait-window", "wait-status Ready", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")


def test_quiet_beside_a_running_window_is_told_to_retry(cases, session):
    """1618 (deployment systems retry it) and the window's log untouched."""
    case = cases.new("beside_window")
    case.script("SetVer")
    log = f"{case.P}\\instal.log"
    case.start_app()
    case.say("wait-status Ready", f"run 1618 {win(session.programs.app)} {case.P} -- /quiet",
             f"expect-last-line {log} Installation ready", "wait-status Ready",
             "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")


def blocks_of(copy):
    """The runs recorded in an administrator's log: (header, lines, exit line)."""
    lines = [line.decode("cp1252").rstrip("\r\n") for line in lines_of(copy)]
    blocks, current = [], None
    for line in lines:
        if line.startswith("==== ") and " command line " in line:
            current = [line, []]
        elif line.startswith("==== exit code "):
            blocks.append((current[0], current[1], line))
            current = None
        else:
            current[1].append(line)
    assert current is None, "a run without its exit line"
    return blocks


def test_log_switch_appends_each_run(cases, session):
    """/log=PATH: per run a header, instal.log's lines byte for byte, the
    exit code; a second run appends, and instal.log is written as always."""
    case = cases.new("log_switch")
    case.script("SetVer")
    case.drive()
    copy = case.dir / "logs" / "veltrana.log"
    copy.parent.mkdir()
    assert run_quiet(session, case, "/quiet", f"/log={win(copy)}") == 0
    first = case.log()
    assert run_quiet(session, case, "/quiet", "/log", win(copy)) == 0
    second = case.log()
    blocks = blocks_of(copy)
    assert len(blocks) == 2
    assert [crlf(*lines) for _, lines, _ in blocks] == [first, second]
    assert [exit_line for _, _, exit_line in blocks] == ["==== exit code 0"] * 2
    header = blocks[0][0]
    assert re.match(r"==== \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d computer \S+ user ",
                    header), header
    assert header.endswith(f"/log={win(copy)}")
    assert any(line.startswith(b"Veltrana version already ok") for line in second)


def test_log_switch_with_a_read_only_package_folder(cases, session, unprivileged):
    """No instal.log can be written there; the whole run still goes to PATH."""
    case = cases.new("log_readonly_package", unprivileged=True)
    case.write(case.pkg / "a.txt", b"doc\r\n")
    case.script("Copy", "a.txt", "SetVer")
    case.drive()
    copy = case.dir / "veltrana.log"
    case.pkg.chmod(0o555)
    try:
        code = run_quiet(session, case, "/quiet", f"/log={win(copy)}")
    finally:
        case.pkg.chmod(0o755)
    assert code == 0
    assert not (case.pkg / "instal.log").exists()
    [(_, lines, exit_line)] = blocks_of(copy)
    assert lines[0].startswith("R\xe9pertoire d'installation de Tavo")
    assert "copy file " + f"{case.P}\\a.txt to {case.E}\\Partition\\a.txt" in lines
    assert lines[-3:] == ["ProcessScriptFile: Done", "Files copied : 1", "Exit Requested"]
    assert exit_line == "==== exit code 0"


def test_log_that_cannot_be_opened_stops_before_anything(cases, session):
    case = cases.new("log_unavailable")
    case.script("SetVer")
    case.drive()
    case.snapshot()
    expect_quiet_exit(case, 1622, "/quiet", "/log=Z:\\no\\such\\folder\\x.log")
    assert not (case.pkg / "instal.log").exists()
    assert case.changed_since_snapshot() == []


def test_installed_detection(cases, session):
    """--installed: one line and 0 once upgraded, else nothing on standard
    output and 1; from the registry or --engine, with no package."""
    case = cases.new("detection")
    case.write(case.wiz / "veltrana.ver", b"version 150\r\n")
    case.drive()
    code, out = run_checker(session, case, "--installed", out="o1")
    assert (code, out) == (1, b"")
    assert b"below 151" in (case.dir / "o1.err").read_bytes()
    case.write(case.wiz / "veltrana.ver", b"version 150\r\nversion 151\r\n")
    expected = f"Veltrana 1.51 is installed in {case.E}".encode("cp1252")
    for args in (["--installed"], ["--installed", "--engine", case.E]):
        code, out = run_checker(session, case, *args, out="o2")
        assert code == 0, args
        assert out.rstrip(b"\r\n") == expected, args
    code, out = run_checker(session, case, "--installed", "--engine", win(case.dir), out="o3")
    assert (code, out) == (1, b"")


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
