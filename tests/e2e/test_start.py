"""Starting the program: the checks before a run, and the ways it ends
without one."""

import pytest

from harness import crlf, lines_of, win


@pytest.mark.parametrize("ending", ["click 1011", "escape", "close"],
                         ids=["exit", "escape", "close"])
def test_ready_ending(cases, ending, request):
    """A clean start, then the program ends by Exit, Escape or its close box."""
    case = cases.new("ready-" + request.node.callspec.id)
    case.start_app()
    case.say("expect-caption Veltrana Upgrade to 1.51", "wait-status Ready",
             "expect-proceed enabled", ending, "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")


def test_not_registered(cases):
    """Without a registered engine no log is written, not even by About and Exit."""
    case = cases.new("not-registered")
    case.unregister()
    case.write(case.pkg / "instal.log", b"earlier run\r\n")
    case.start_app()
    case.say("wait-status Initialisation Failed. Unable to find Tavo path",
             "expect-proceed disabled", "click 1010", "wait-about", "click 1",
             "wait-about-closed", "click 1011", "wait-exit 0")
    case.drive()
    assert (case.pkg / "instal.log").read_bytes() == b"earlier run\r\n"


NOT_INSTALLED = "Initialisation Failed. Veltrana not properly installed"
FOUND = "Language found in lang.ndx : english"

# name, how the installation is spoilt, status, log lines after the folders
STARTUP_FAILURES = [
    ("no-lang-index", lambda c: (c.wiz / "Models/lang.ndx").unlink(),
     NOT_INSTALLED, ["lang.ndx not found"]),
    ("empty-lang-index", lambda c: c.write(c.wiz / "Models/lang.ndx", b" \t\r\n"),
     NOT_INSTALLED, ["Bad lang.ndx"]),
    ("lang-unavailable", lambda c: c.write(c.wiz / "Models/lang.ndx", b"italian\r\nenglish\r\n"),
     "Language not available in this upgrade",
     ["Language found in lang.ndx : italian", "Language italian not available"]),
    ("no-version-file", lambda c: (c.wiz / "veltrana.ver").unlink(),
     NOT_INSTALLED, [FOUND, "veltrana.ver not found"]),
    ("bad-version", lambda c: c.write(c.wiz / "veltrana.ver", b"Version 150\r\nversion -3\r\n"),
     NOT_INSTALLED, [FOUND, "Bad version number : 0"]),
    ("no-script", lambda c: (c.pkg / "setup.ini").unlink(),
     "Could not find Setup script file (setup.ini)",
     [FOUND, "Veltrana version found : 150", "Script not found"]),
]


@pytest.mark.parametrize("name, spoil, status, lines", STARTUP_FAILURES,
                         ids=[row[0] for row in STARTUP_FAILURES])
def test_startup_failure(cases, name, spoil, status, lines):
    """A start-up check fails: its status, Proceed disabled, the log up to the
    check, then the closing lines of Exit."""
    case = cases.new(name)
    spoil(case)
    case.start_app()
    case.say(f"wait-status {status}", "expect-proceed disabled", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_dirs(), *lines, "Files copied : 0", "Exit Requested")


def test_second_file_type(cases):
    """The engine registered under the second file type only is found as well."""
    case = cases.new("second-file-type")
    case.scenario = [line.replace("reg-set tavo_file", "reg-set tvm_auto_file")
                     for line in case.scenario]
    case.start_app()
    case.say("wait-status Ready", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")


def test_version_ok(cases):
    """Already upgraded: Proceed stays disabled and ignores a real click; the
    About click after it shows that the input got through."""
    case = cases.new("version-ok")
    case.write(case.wiz / "veltrana.ver", b"version 120\r\nversion 151\r\nversion 140\r\n")
    case.start_app()
    case.say("wait-status Installed version already ok", "expect-proceed disabled",
             "click 1006", "click 1010", "wait-about", "escape", "wait-about-closed",
             "wait-status Installed version already ok", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_head(),
                              "Veltrana version already ok : version found : 151",
                              "About Requested", "Files copied : 0", "Exit Requested")


def test_about(cases):
    """The About box closes by OK, Escape and its close box; each time the
    main window takes input again."""
    case = cases.new("about")
    case.start_app()
    case.say("wait-status Ready")
    for how in ("click 1", "escape", "close"):
        case.say("click 1010", "wait-about", how, "wait-about-closed")
    case.say("expect-proceed enabled", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), *["About Requested"] * 3,
                              "Files copied : 0", "Exit Requested")


def test_nul_padded_language_index(cases):
    """lang.ndx as a fixed-size record, english and 25 NULs: the language is
    english, and its files are copied."""
    case = cases.new("nul-padded")
    E, P = case.E, case.P
    case.write(case.wiz / "Models/lang.ndx", b"english" + b"\0" * 25)
    case.write(case.pkg / "Dms/Wizard/english/start.wiz", b"start\r\n")
    case.script("CopyLang", ".wiz")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!",
        f"copy file {P}\\Dms\\Wizard\\english\\start.wiz to "
        f"{E}\\Partition\\Dms\\Wizard\\english\\start.wiz",
        "ProcessScriptFile: lastError = 126", "ProcessScriptFile: Done",
        "Files copied : 1", "Exit Requested")
    assert lines_of(case.wiz / "english/start.wiz") == crlf("start")


@pytest.mark.parametrize("word", [b"..", b"NUL", b"com1.txt", b"x" * 300],
                         ids=["dot-dot", "nul", "com1", "too-long"])
def test_language_that_is_no_folder_name(cases, word, request):
    """A language word that names no single folder is a bad lang.ndx: the
    Wizard folder is not touched and nothing can be started."""
    case = cases.new("language-" + request.node.callspec.id)
    case.write(case.wiz / "Menu/english/main.mnu", b"menu\r\n")
    case.write(case.wiz / "Models/lang.ndx", word + b"\r\n")
    case.script("MoveMenu", "SetVer")
    case.snapshot()
    case.start_app()
    case.say(f"wait-status {NOT_INSTALLED}", "expect-proceed disabled", "click 1006",
             "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_dirs(), "Bad lang.ndx", "Files copied : 0",
                              "Exit Requested")
    assert case.changed_since_snapshot("pkg/instal.log") == []


@pytest.mark.parametrize("same_package", [True, False], ids=["same-package", "same-engine"])
def test_second_start(cases, same_package, request):
    """A start while another runs on the same package folder or engine leaves
    its log alone, brings its window to the front and ends with 0."""
    case = cases.new("second-" + request.node.callspec.id)
    other = case.pkg
    if not same_package:
        other = case.dir / "pkg2"
        (other / "Dms/Wizard/english").mkdir(parents=True)
        case.write(other / "setup.ini", b"SetVer\r\n")
    log = f"{case.P}\\instal.log"
    case.start_app()
    case.say("wait-status Ready", f"expect-last-line {log} Installation ready", "cover",
             f"run 0 {win(case.session.programs.app)} {win(other)}", "expect-foreground",
             "wait-status Ready", f"expect-last-line {log} Installation ready",
             "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")
    assert not (case.dir / "pkg2/instal.log").exists()


# name, how the engine's open command is registered (E is the engine's folder)
OPEN_COMMANDS = [
    # As installers often write it; the variable comes from the environment.
    ("expandable", 'reg-set-expand tavo_file\\shell\\open\\command '
                   '"%VELTRANA_E2E_ENGINE%\\tavo.exe" "%1"'),
    # The arguments hold backslashes: the quoted program's folder counts.
    ("quoted-with-arguments", 'reg-set tavo_file\\shell\\open\\command '
                              '"{E}\\tavo.exe" "%1" /log=C:\\temp\\x.log'),
]


@pytest.mark.parametrize("name, registration", OPEN_COMMANDS,
                         ids=[row[0] for row in OPEN_COMMANDS])
def test_open_command_forms(cases, name, registration):
    """Open commands as real installations register them find the engine."""
    case = cases.new("command-" + name)
    case.unregister()
    case.say(registration.format(E=case.E))
    case.start_app()
    case.say("wait-status Ready", "click 1011", "wait-exit 0")
    case.drive(VELTRANA_E2E_ENGINE=case.E)
    assert case.log() == crlf(*case.log_ready(), "Files copied : 0", "Exit Requested")
