"""A script path that Windows would take out of the package or out of the
engine, once it has taken its "." and "..": the run stops at that command
before anything is written, and the checker calls it an error. The package
lies a few folders deep, as one unpacked in Downloads does."""

import json

import pytest

from harness import crlf, lines_of, win
from test_quiet import run_checker

EXIT = ["Files copied : 0", "Exit Requested"]
LAYOUT = {"package": "a/b/c/pkg", "engine": "e/f/eng"}

# name, the script's first command, what it would reach (relative to the
# case folder, None: nothing to arrange), the final status, the log line's
# account after the spelled path.
ESCAPES = [
    # The case folder's a\x\evil.dll, and e\x, where the copy would land.
    ("copy_out", "Copy ..\\..\\..\\x\\evil.dll", "a/x/evil.dll",
     "Could not copy file Copy ..\\..\\..\\x\\evil.dll ",
     "failed copy {P}\\..\\..\\..\\x\\evil.dll - the source leads out of the package "
     "to {D}\\a\\x\\evil.dll"),
    # From the engine's language folder, five folders up is e\f.
    ("rename_from_outside", "RenameLang ..\\..\\..\\..\\..\\outside\\victim.ini gone.ini",
     "e/f/outside/victim.ini",
     "Cannot move or rename file or folder RenameLang "
     "..\\..\\..\\..\\..\\outside\\victim.ini gone.ini",
     "failed rename {E}\\Partition\\Dms\\Wizard\\english\\..\\..\\..\\..\\..\\outside\\"
     "victim.ini - the entry leads out of the engine to {D}\\e\\f\\outside\\victim.ini"),
]


@pytest.mark.parametrize("name,command,reached,status,line", ESCAPES,
                         ids=[row[0] for row in ESCAPES])
def test_run_stops_before_leaving(cases, name, command, reached, status, line):
    case = cases.new("contain_" + name, **LAYOUT)
    case.write(case.dir / reached, b"planted\r\n")
    (case.dir / "e/x").mkdir(parents=True)
    case.write(case.pkg / "setup.ini", b"".join(crlf(command, "SetVer")))
    case.snapshot()
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.drive()
    D = win(case.dir)
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", line.format(P=case.P, E=case.E, D=D),
        f"ProcessScriptFile: lastError = {123 if name == 'copy_out' else 128}",
        f"ProcessScriptFile: {status}", *EXIT)
    # Nothing outside changed, nor anything inside: not even the version.
    assert sorted(p.name for p in (case.dir / "e/x").iterdir()) == []
    assert lines_of(case.dir / reached) == crlf("planted")
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")
    assert case.changed_since_snapshot("a/b/c/pkg/instal.log") == []
    assert not (case.wiz / "english/gone.ini").exists()

    code, out = run_checker(case.session, case, "--json", win(case.pkg))
    report = json.loads(out)
    escapes = [f for f in report["findings"] if f["code"] == "VC210"]
    assert code == 2, report["findings"]
    assert [(f["severity"], f["line"]) for f in escapes] == [("error", 1)], escapes
    assert f"the run would stop here with \"{status.split(' ' + command.split()[0])[0]}\"" \
        in escapes[0]["message"]
    # Its dry run stops there, as the run does.
    assert report["operations"] == []


def test_run_goes_back_in(cases):
    """Out of the package and back in by its name, and likewise into the
    engine: copied as any other."""
    case = cases.new("contain_back_in", **LAYOUT)
    case.write(case.pkg / "Docs/a.txt", b"doc\r\n")
    (case.eng / "pkg/Docs").mkdir(parents=True)
    case.script("Copy", "..\\pkg\\Docs\\a.txt", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011", "wait-exit 0")
    case.drive()
    assert lines_of(case.eng / "pkg/Docs/a.txt") == crlf("doc")
    assert not [line for line in case.log() if line.startswith(b"failed")]
    code, out = run_checker(case.session, case, "--json", win(case.pkg))
    findings = json.loads(out)["findings"]
    assert code in (0, 1) and not [f for f in findings if f["code"] == "VC210"], findings
