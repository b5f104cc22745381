"""A run of the upgrade script through Proceed: its commands, its failures,
and what the window does while a step runs."""

import pytest

from harness import crlf, lines_of, win

UPGRADED = ["version 150", "version 151", "name Veltrana\\ v.\\ 1.51"]
RUN_DONE = ["ProcessScriptFile: lastError = 126", "ProcessScriptFile: Done"]
EXIT = ["Files copied : 0", "Exit Requested"]


def test_upgrade(cases):
    """A complete upgrade with every command that does work, then a second start."""
    case = cases.new("upgrade")
    E, P, wiz = case.E, case.P, case.wiz
    case.write(wiz / "Menu/english/m.txt", b"menu\r\n")
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    case.write(case.pkg / "readme.txt", b"readme\r\n")
    case.write(case.pkg / "Dms/Extra/e1.txt", b"extra\r\n")
    case.write(case.pkg / "Dms/Wizard/english/guide.hlp", b"guide\r\n")
    case.write(case.pkg / "Dms/Wizard/english/w1.txt", b"wizard\r\n")
    case.installer(f"append {E}\\vorx.ini update 1.60")
    # Line breaks mean nothing to the script; blanks separate as well.
    case.write(case.pkg / "setup.ini",
               b"".join(crlf("Copy readme.txt", "Copy Dms\\*", "CopyLang .hlp",
                             "TavoInstall Engine\\setup.exe 1.51", "MoveMenu  RenameLang w1.txt",
                             "w2.txt SetVer")))
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "expect-proceed disabled",
             "click 1011", "wait-exit 0")
    case.drive()
    ps = f"{P}\\Dms\\Wizard\\english"
    pe = f"{E}\\Partition\\Dms\\Wizard\\english"
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!",
        f"copy file {P}\\readme.txt to {E}\\Partition\\readme.txt",
        f"make directory {E}\\Partition\\Dms\\Extra",
        f"copy file {P}\\Dms\\Extra\\e1.txt to {E}\\Partition\\Dms\\Extra\\e1.txt",
        f"copy file {ps}\\guide.hlp to {pe}\\guide.hlp",
        f"copy file {ps}\\w1.txt to {pe}\\w1.txt",
        f"copy file {ps}\\guide.hlp to {pe}\\guide.hlp",
        "begin exec Engine\\setup.exe", "end exec Engine\\setup.exe", "Tavo Engine updated",
        *RUN_DONE, "Files copied : 5", "Exit Requested")
    assert lines_of(case.pkg / "Engine/setup.ran") == crlf("nil", f"{P}\\Engine")
    assert lines_of(case.eng / "vorx.ini") == crlf("update 1.40", "update 1.60")
    assert lines_of(wiz / "veltrana.ver") == crlf(*UPGRADED)
    assert lines_of(case.eng / "Partition/readme.txt") == crlf("readme")
    assert lines_of(case.eng / "Partition/Dms/Extra/e1.txt") == crlf("extra")
    assert lines_of(wiz / "english/guide.hlp") == crlf("guide")
    assert lines_of(wiz / "english/w2.txt") == crlf("wizard")
    assert not (wiz / "english/w1.txt").exists()
    assert lines_of(wiz / "english/Menu/m.txt") == crlf("menu")
    assert not (wiz / "Menu/english").exists()

    # The next start finds the version just recorded.
    case.start_app()
    case.say("wait-status Installed version already ok", "expect-proceed disabled",
             "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_head(),
                              "Veltrana version already ok : version found : 151", *EXIT)


def test_copy_fails(cases):
    """A copy into a missing folder fails with the system's text in the log."""
    case = cases.new("copy-fails")
    E, P = case.E, case.P
    case.write(case.pkg / "Docs/a.txt", b"doc\r\n")
    case.write(case.pkg / "setup.ini", b"Copy Docs\\a.txt\r\nSetVer\r\n")
    sys3 = case.dir / "sys3.txt"
    case.say(f"syserr 3 {win(sys3)}")
    case.start_app()
    case.say("wait-status Ready", "click 1006",
             "wait-status Could not copy file Copy Docs\\a.txt ", "click 1011", "wait-exit 0")
    case.drive()
    system_text = sys3.read_bytes()
    assert system_text, "no system text for code 3"
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!",
        f"failed copy file {P}\\Docs\\a.txt to {E}\\Partition\\Docs\\a.txt - unknown error - "
        f"system returns {system_text.decode('cp1252')}",
        "ProcessScriptFile: lastError = 123",
        "ProcessScriptFile: Could not copy file Copy Docs\\a.txt ", *EXIT)
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


CANNOT_EXECUTE = "Cannot execute external program  TavoInstall Engine\\setup.exe 1.51"
# name, the fake installer's behaviour, final status, its message id, log
# lines after "begin exec"
INSTALLER_OUTCOMES = [
    ("installer-fails", lambda E: "exit 1", CANNOT_EXECUTE, 125, []),
    ("installer-crashes", lambda E: "crash", CANNOT_EXECUTE, 125, []),
    ("engine-too-old", lambda E: f"append {E}\\vorx.ini update 1.5",
     "The Tavo Engine was not properly updated TavoInstall Engine\\setup.exe 1.51", 130,
     ["end exec Engine\\setup.exe"]),
]


@pytest.mark.parametrize("name, behaviour, status, id, lines", INSTALLER_OUTCOMES,
                         ids=[row[0] for row in INSTALLER_OUTCOMES])
def test_installer_outcome(cases, name, behaviour, status, id, lines):
    """The engine installer fails, crashes, or leaves the engine too old."""
    case = cases.new(name)
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    case.installer(behaviour(case.E))
    case.write(case.pkg / "setup.ini", b"TavoInstall Engine\\setup.exe 1.51 SetVer\r\n")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Proceed !!!", "begin exec Engine\\setup.exe",
                              *lines, f"ProcessScriptFile: lastError = {id}",
                              f"ProcessScriptFile: {status}", *EXIT)
    assert lines_of(case.pkg / "Engine/setup.ran") == crlf("nil", f"{case.P}\\Engine")
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


# name, the batch file, its exit code (None: never started), the package
# folder (a blank and parentheses need the quotes the interpreter is given;
# %PATH% would be expanded if the folder reached its command line)
BATCH_INSTALLERS = [
    ("bat-done", "setup.bat", 0, "pkg"),
    ("cmd-done", "setup.cmd", 0, "pkg (2)"),
    ("bat-fails", "setup.bat", 3, "pkg (2)"),
    ("cmd-fails", "setup.cmd", 1, "pkg"),
    ("bat-variable-folder", "setup.bat", 0, "pkg %PATH% & (x)"),
    ("cmd-variable-folder", "setup.cmd", 0, "%windir%"),
    # The interpreter expands these in the name even inside quotes.
    ("bat-variable-name", "set%PATH%up.bat", None, "pkg"),
    ("cmd-percent-name", "100%.cmd", None, "pkg"),
    ("bat-bang-name", "go!.bat", None, "pkg"),
]


@pytest.mark.parametrize("name, batch, code, package", BATCH_INSTALLERS,
                         ids=[row[0] for row in BATCH_INSTALLERS])
def test_batch_installer(cases, name, batch, code, package):
    """A .bat or .cmd installer runs in the command interpreter, in its own
    folder by its name alone with the argument nil, and its exit code counts;
    a name that holds % or ! fails the step without being started."""
    case = cases.new("batch-" + name, package=package)
    E, P = case.E, case.P
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    # Records how it was started and where, then updates the engine.
    case.write(case.pkg / "Engine" / batch, b"".join(crlf(
        "@echo off",
        "echo %0 %1> ran.txt",
        "cd>> ran.txt",
        'if not "%1"=="nil" exit /b 99',
        # The blank keeps the 0 from being read as a handle number.
        f'echo update 1.60 >> "{E}\\vorx.ini"',
        f"exit /b {code or 0}")))
    word = "Engine\\" + batch.rsplit(".", 1)[0]
    case.script("TavoInstall", word, "1.51", "SetVer")
    status = ("Done" if code == 0 else
              f"Cannot execute external program  TavoInstall {word} 1.51")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.drive()
    if code is None:
        assert not (case.pkg / "Engine/ran.txt").exists()
        assert lines_of(case.eng / "vorx.ini") == crlf("update 1.40")
    else:
        assert lines_of(case.pkg / "Engine/ran.txt") == crlf(f'".\\{batch}" nil',
                                                             f"{P}\\Engine")
        assert lines_of(case.eng / "vorx.ini") == crlf("update 1.40", "update 1.60 ")
    ran = [f"begin exec {word}"]
    if code == 0:
        ran += [f"end exec {word}", "Tavo Engine updated"]
    assert case.log() == crlf(*case.log_ready(), "Proceed !!!", *ran,
                              *(RUN_DONE if code == 0 else
                                ["ProcessScriptFile: lastError = 125",
                                 f"ProcessScriptFile: {status}"]), *EXIT)
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*(UPGRADED if code == 0 else
                                                         ["version 150"]))


def test_installer_along_a_quoted_path_folder(cases):
    """An installer found along PATH in a folder written in double quotes,
    as the runtime's own search takes it."""
    case = cases.new("quoted-path")
    E, P = case.E, case.P
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    folder = case.dir / "on path (1)"
    folder.mkdir()
    (folder / "pathsetup.exe").write_bytes(case.session.programs.installer.read_bytes())
    case.write(folder / "pathsetup.cfg", b"".join(crlf(f"append {E}\\vorx.ini update 1.60")))
    (case.pkg / "Engine").mkdir()
    case.script("TavoInstall", "Engine\\pathsetup", "1.51", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011", "wait-exit 0")
    # Wine puts WINEPATH before the system folders of PATH.
    case.drive(WINEPATH=f'"{win(folder)}"')
    assert lines_of(folder / "pathsetup.ran") == crlf("nil", f"{P}\\Engine")
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)


def a_run_held_by_the_installer(case, *after):
    """A package whose installer waits for <package>\\go, then SetVer; the
    scenario clicks Proceed and waits until the installer runs."""
    case.write(case.eng / "vorx.ini", b"update 1.60\r\n")
    case.installer(f"wait-for {case.P}\\go")
    case.script("TavoInstall", "Engine\\setup.exe", "1.51", *after, "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-file {case.P}\\Engine\\setup.ran",
             "expect-busy")


INSTALLED = ["Proceed !!!", "begin exec Engine\\setup.exe", "end exec Engine\\setup.exe",
             "Tavo Engine updated"]


def test_exit_during_run(cases):
    """Exit pressed while the installer runs: the run goes on to its end, its
    lines after Exit are dropped, and the program ends with 0."""
    case = cases.new("exit-during-run")
    a_run_held_by_the_installer(case)
    case.write(case.pkg / "setup.ini", b"TavoInstall Engine\\setup.exe 1.51\r\nSetVer\r\n")
    case.say("click 1011", f"touch {case.P}\\go", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), *INSTALLED, *EXIT)
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)


def test_about_during_run(cases):
    """About pressed while the installer runs opens after that step and holds
    the run: no later command acts until the box is closed."""
    case = cases.new("about-during-run")
    E, P = case.E, case.P
    case.write(case.pkg / "a.txt", b"doc\r\n")
    a_run_held_by_the_installer(case, "Copy", "a.txt")
    case.say("click 1010", f"touch {P}\\go", "wait-about",
             f"expect-last-line {P}\\instal.log About Requested",
             f"hold-still 600 {P}\\instal.log", f"expect-missing {E}\\Partition\\a.txt",
             "click 1", "wait-about-closed", "wait-status Done", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), *INSTALLED, "About Requested",
                              f"copy file {P}\\a.txt to {E}\\Partition\\a.txt",
                              *RUN_DONE, "Files copied : 1", "Exit Requested")
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)


# name, scenario lines once the installer runs (GO touches its go file),
# whether the run's closing lines are in the log
RUN_ENDINGS = [
    # The run's pump applies no dialog keys: the program stays open; Exit ends it.
    ("escape-during", ["escape", "GO", "wait-status Done", "expect-proceed disabled",
                       "expect-last-line {P}\\instal.log ProcessScriptFile: Done",
                       "click 1011"], True),
    # No button has the focus during a run, so Space does nothing; after the
    # run Escape reaches the window.
    ("space-during", ["space", "GO", "wait-status Done", "expect-proceed disabled",
                      "expect-last-line {P}\\instal.log ProcessScriptFile: Done",
                      "escape"], True),
    # The close box acts like Exit.
    ("close-during", ["close", "GO"], False),
    # After the run both end the program.
    ("escape-after", ["GO", "wait-status Done", "escape"], True),
    ("close-after", ["GO", "wait-status Done", "close"], True),
]


@pytest.mark.parametrize("name, lines, run_done", RUN_ENDINGS,
                         ids=[row[0] for row in RUN_ENDINGS])
def test_run_ending(cases, name, lines, run_done):
    """Escape and the close box, during a run and after it."""
    case = cases.new("ending-" + name)
    a_run_held_by_the_installer(case)
    go = f"touch {case.P}\\go"
    # Every wait ends on the program's own event (its status, its log line,
    # its exit); the bounds are only there for a program that never gets
    # there, wide enough for a machine busy with other tests.
    case.say("timeout 60")
    case.say(*[go if line == "GO" else line.format(P=case.P) for line in lines])
    case.say("wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), *INSTALLED, *(RUN_DONE if run_done else []),
                              *EXIT)
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)
