"""The sample installation upgraded through the window, as a user would."""

import fnmatch
import sys

from harness import ROOT, crlf, files_under, lines_of, run_logged, win


def test_sample(cases, session):
    case = cases.new("sample", engine="out/Tavo", package="out/Veltrana151", installed=False)
    eng, pkg, wiz = case.eng, case.pkg, case.wiz
    made = run_logged([sys.executable, str(ROOT / "sample/make_sample.py"), str(case.dir / "out"),
                       "--installer", str(session.programs.tavosetup)],
                      case.dir / "make.out", 120)
    assert made == 0, "make_sample.py failed: " + (case.dir / "make.out").read_text()[-500:]
    # The files the script's patterns select, and the engine's own.
    lang_files = pkg / "Dms/Wizard/english"
    selected = (len(files_under(pkg / "Dms/Library")) + len(files_under(pkg / "Dms/Images")) + 1
                + sum(len(files_under(entry)) if entry.is_dir() else 1
                      for entry in lang_files.iterdir()
                      if fnmatch.fnmatchcase(entry.name, "*.wiz")
                      or fnmatch.fnmatchcase(entry.name, "*.htm")))
    library_before = len(files_under(eng / "Partition/Dms/Library"))
    case.start_app()
    case.say("wait-status Ready", "click 1006", "timeout 60", "wait-status Done", "timeout 20",
             "click 1011", "wait-exit 0")
    case.snapshot()
    case.drive()
    log = case.log()
    copies = sum(line.startswith(b"copy file ") for line in log)
    totals = [line for line in log if line.startswith(b"Files copied : ")]
    assert totals == crlf(f"Files copied : {selected}") and copies == selected, \
        f"{totals}, {copies} copy lines, {selected} files selected"
    # The only failure: renaming an entry that English lacks, logged and passed.
    english = f"{win(eng)}\\Partition\\Dms\\Wizard\\english"
    failures = [line for line in log if b"failed" in line]
    assert len(failures) == 1 and failures[0].startswith(
        f"failed rename {english}\\Aide.htm to {english}\\Help.htm - system returns ".encode()), \
        failures
    library = pkg / "Dms/Library"
    not_copied = [str(f.relative_to(library)) for f in files_under(library)
                  if (eng / "Partition/Dms/Library" / f.relative_to(library)).read_bytes()
                  != f.read_bytes()]
    assert not_copied == []
    assert len(files_under(eng / "Partition/Dms/Library")) == (library_before
                                                               + len(files_under(library)))
    assert lines_of(eng / "vorx.ini") == crlf("[engine]", "name Tavo", "update 1.40",
                                              "update 1.51")
    assert lines_of(wiz / "veltrana.ver") == crlf("version 140", "name Veltrana\\ v.\\ 1.40",
                                                  "version 151", "name Veltrana\\ v.\\ 1.51")
    for name in ("main", "tools", "help"):
        assert lines_of(wiz / f"english/Menu/{name}.mnu") == crlf(f"menu {name}.mnu")
    assert not (wiz / "Menu/english").exists()
    assert lines_of(wiz / "english/Start.bak") == crlf("old start page")
    assert not (wiz / "english/Start.old").exists()
    assert lines_of(wiz / "english/Welcome.wiz") == crlf("english Welcome 1.51")
    w = "out/Tavo/Partition/Dms/Wizard"
    assert case.changed_since_snapshot(
        "out/Tavo/vorx.ini", f"{w}/veltrana.ver", f"{w}/english/Welcome.wiz",
        f"{w}/english/Start.old", f"{w}/Menu/english/main.mnu", f"{w}/Menu/english/tools.mnu",
        f"{w}/Menu/english/help.mnu") == []
