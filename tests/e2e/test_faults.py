"""Bad input and faults: read-only files and folders (as the unprivileged
user, since Wine run as root ignores them), a file held open, Windows-1252
names, a path past the 260-character limit, binary garbage."""

import os
import random

import pytest

from harness import crlf, lines_of, win

UPGRADED = ["version 150", "version 151", "name Veltrana\\ v.\\ 1.51"]


def logs_written_by_the_user(case):
    """Every instal.log where the unprivileged user could write: its home
    and prefix, and this test's folder (not those of other tests)."""
    found = []
    for parent, dirs, files in os.walk(case.prefix.work):
        if parent == str(case.dir.parent):
            dirs[:] = [name for name in dirs if name == case.dir.name]
        found += [os.path.join(parent, name) for name in dirs + files
                  if name.lower() == "instal.log"]
    return found


def test_readonly_package(cases, unprivileged):
    """A read-only package folder: no log anywhere, the same statuses and run."""
    case = cases.new("readonly-package", unprivileged=True)
    case.write(case.pkg / "a.txt", b"doc\r\n")
    case.script("Copy", "a.txt", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1010",
             "wait-about", "click 1", "wait-about-closed", "click 1011", "wait-exit 0")
    case.snapshot()
    case.pkg.chmod(0o555)
    try:
        case.drive()
    finally:
        case.pkg.chmod(0o755)
    assert logs_written_by_the_user(case) == []
    assert lines_of(case.eng / "Partition/a.txt") == crlf("doc")
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)
    assert case.changed_since_snapshot("eng/Partition/Dms/Wizard/veltrana.ver") == []


def test_readonly_files(cases, unprivileged):
    """A read-only destination is overwritten and, like the copy of a
    read-only source, left with normal attributes; a read-only version file
    cannot take the new version."""
    case = cases.new("readonly-files", unprivileged=True)
    E, P = case.E, case.P
    docs = case.eng / "Partition/Docs"
    case.write(case.pkg / "Docs/a.txt", b"new a\r\n")
    case.write(case.pkg / "Docs/b.txt", b"new b\r\n")
    case.write(docs / "a.txt", b"old a\r\n")
    case.script("Copy", "Docs\\*", "SetVer")
    status = "Unable to set new version number SetVer  "
    d = f"{E}\\Partition\\Docs"
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}",
             f"expect-attr-clear {d}\\a.txt 0x7", f"expect-attr-clear {d}\\b.txt 0x7",
             "click 1011", "wait-exit 0")
    for path in (docs / "a.txt", case.pkg / "Docs/b.txt", case.wiz / "veltrana.ver"):
        path.chmod(0o444)
    case.snapshot()
    case.drive()
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", f"copy file {P}\\Docs\\a.txt to {d}\\a.txt",
        f"copy file {P}\\Docs\\b.txt to {d}\\b.txt", "veltrana.ver not found",
        "ProcessScriptFile: lastError = 127", f"ProcessScriptFile: {status}",
        "Files copied : 2", "Exit Requested")
    assert lines_of(docs / "a.txt") == crlf("new a")
    assert lines_of(docs / "b.txt") == crlf("new b")
    for name in ("a.txt", "b.txt"):
        assert case.user_can_write(docs / name), f"copied {name} is read-only"
    assert case.changed_since_snapshot("eng/Partition/Docs/a.txt") == []


def test_source_locked(cases):
    """A source file held open by another program without sharing cannot be
    read: the copy stops there with the system's text for the sharing
    violation."""
    case = cases.new("source-locked")
    E, P = case.E, case.P
    for name in "abc":
        case.write(case.pkg / f"Docs/{name}.txt", f"new {name}\r\n")
    case.write(case.eng / "Partition/Docs/b.txt", b"old b\r\n")
    case.script("Copy", "Docs\\*", "SetVer")
    status = "Could not copy file Copy Docs\\* "
    d = f"{E}\\Partition\\Docs"
    sys32 = case.dir / "sys32.txt"
    case.say(f"syserr 32 {win(sys32)}", f"hold-open {P}\\Docs\\b.txt")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.snapshot()
    case.drive()
    system_text = sys32.read_bytes()
    assert system_text, "no system text for code 32"
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", f"copy file {P}\\Docs\\a.txt to {d}\\a.txt",
        f"failed copy file {P}\\Docs\\b.txt to {d}\\b.txt - source file does not exist - "
        f"system returns : {system_text.decode('cp1252')}",
        "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
        "Files copied : 1", "Exit Requested")
    assert lines_of(case.eng / "Partition/Docs/a.txt") == crlf("new a")
    assert not (case.eng / "Partition/Docs/c.txt").exists()
    assert case.changed_since_snapshot() == []


def test_names_1252(cases):
    """Names with Windows-1252 letters: the Linux names are UTF-8, the program
    and its log see single bytes (é is 0xE9)."""
    case = cases.new("names-1252", engine="Tavo é", package="Mise à jour")
    E, P, wiz, pkg = case.E, case.P, case.wiz, case.pkg
    lang = "français"
    wl = wiz / lang
    pl = pkg / "Dms/Wizard" / lang
    case.write(wiz / "Models/lang.ndx", f"{lang}\r\n")
    case.write(pkg / "Données/café.txt", "café\r\n")
    case.write(pkg / "Données/Thé/thé.txt", "thé\r\n")
    case.write(pl / "Aidé.htm", b"aide\r\n")
    case.write(wl / "Début.wiz", b"old\r\n")
    case.script("Copy", "Données", "CopyLang", "é.htm", "RenameLang", "Début.wiz",
                "Départ.wiz", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011",
             "wait-exit 0")
    case.snapshot()
    # Wine takes file names as UTF-8 only under an installed UTF-8 locale.
    case.drive(LC_ALL="C.UTF-8")
    log = case.log()
    assert log == crlf(
        f"Répertoire d'installation de Tavo '{E}'", f"Répertoire de source de l'update '{P}'",
        f"Language found in lang.ndx : {lang}", "Veltrana version found : 150",
        "Installation ready", "Proceed !!!",
        f"make directory {E}\\Partition\\Données",
        f"copy file {P}\\Données\\café.txt to {E}\\Partition\\Données\\café.txt",
        f"make directory {E}\\Partition\\Données\\Thé",
        f"copy file {P}\\Données\\Thé\\thé.txt to {E}\\Partition\\Données\\Thé\\thé.txt",
        f"copy file {P}\\Dms\\Wizard\\{lang}\\Aidé.htm to "
        f"{E}\\Partition\\Dms\\Wizard\\{lang}\\Aidé.htm",
        "ProcessScriptFile: lastError = 126", "ProcessScriptFile: Done",
        "Files copied : 3", "Exit Requested")
    assert b"\xe9" in b"".join(log)
    copied = case.eng / "Partition/Données"
    assert (copied / "café.txt").read_bytes() == (pkg / "Données/café.txt").read_bytes()
    assert (copied / "Thé/thé.txt").read_bytes() == (pkg / "Données/Thé/thé.txt").read_bytes()
    assert lines_of(wl / "Aidé.htm") == crlf("aide")
    assert lines_of(wl / "Départ.wiz") == crlf("old")
    assert not (wl / "Début.wiz").exists()
    assert case.changed_since_snapshot(f"Tavo é/Partition/Dms/Wizard/{lang}/Début.wiz",
                                       "Tavo é/Partition/Dms/Wizard/veltrana.ver") == []


def test_long_path(cases):
    """A package tree nested past the 260-character path limit: the folder
    that does not fit cannot be made, and the run stops there with its status."""
    case = cases.new("long-path")
    E, P = case.E, case.P
    part = "n" * 40
    src = case.pkg / "Deep"
    dst = f"{E}\\Partition\\Deep"
    case.write(src / "a.txt", b"first\r\n")
    made = []
    while True:
        src = src / part
        dst += "\\" + part
        if len(dst) < 248:
            made.append(f"make directory {dst}")
        elif len(dst) > 259:
            break
        else:
            pytest.fail(f"fixture path of {len(dst)} characters is near the limit")
    case.write(src / "deep.txt", b"deep\r\n")
    case.script("Copy", "Deep", "SetVer")
    status = "Could not copy file Copy Deep "
    sys206 = case.dir / "sys206.txt"
    case.say(f"syserr 206 {win(sys206)}")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.snapshot()
    case.drive()
    system_text = sys206.read_bytes()
    assert system_text, "no system text for code 206"
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", f"make directory {E}\\Partition\\Deep",
        f"copy file {P}\\Deep\\a.txt to {E}\\Partition\\Deep\\a.txt", *made,
        f"failed make directory {dst} - system returns {system_text.decode('cp1252')}",
        "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
        "Files copied : 1", "Exit Requested")
    assert lines_of(case.eng / "Partition/Deep/a.txt") == crlf("first")
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")
    assert case.changed_since_snapshot() == []


def garbage(seed, count):
    """COUNT bytes of fixed pseudo-random garbage."""
    return random.Random(seed).randbytes(count)


def version_amid_garbage():
    # A version entry amid garbage still counts, up to the byte 0x1A that
    # ends the file.
    return (garbage(9, 2048).replace(b"\x1a", b"") + b" version 42 " + garbage(10, 512)
            + b"\x1a version 149 ")


NOT_INSTALLED = "Initialisation Failed. Veltrana not properly installed"


@pytest.mark.parametrize("name", ["script", "version-file", "version-amid"])
def test_garbage(cases, name):
    """Binary garbage as the script and as the version file: the statuses of
    the rules, no crash."""
    case = cases.new(f"garbage-{name}")
    start, lines = "Ready", []
    if name == "script":
        case.write(case.pkg / "setup.ini", garbage(7, 4096))
    elif name == "version-file":
        case.write(case.wiz / "veltrana.ver", garbage(8, 4096))
        start, lines = NOT_INSTALLED, ["Bad version number : 0"]
    else:
        case.write(case.wiz / "veltrana.ver", version_amid_garbage())
        lines = ["Veltrana version found : 42", "Installation ready"]
    case.start_app()
    case.say(f"wait-status {start}")
    if name == "script":
        case.say("click 1006", "wait-status-prefix Unknown command ")
    case.say("click 1011", "wait-exit 0")
    case.drive()
    log = case.log()
    if name == "script":
        assert b"ProcessScriptFile: lastError = 120\r\n" in log
        assert log[-3].startswith(b"ProcessScriptFile: Unknown command "), "no closing status"
        assert log[-2:] == crlf("Files copied : 0", "Exit Requested")
    else:
        assert log == crlf(*case.log_head(), *lines, "Files copied : 0", "Exit Requested")


def test_package_in_a_deep_folder(cases):
    """A package folder so deep that a folder of its tree cannot be searched
    (the pattern passes 260 characters): the copy fails with the system's
    reason, where it once reported nothing to copy and ran to Done."""
    case = cases.new("deep-package", engine="e", package="p" * 70)
    E, P = case.E, case.P
    part = "n" * 30
    src, dst, folder = f"{P}\\Deep", f"{E}\\Partition\\Deep", case.pkg / "Deep"
    case.write(folder / "a.txt", b"first\r\n")
    made = []
    while len(src + "\\*") <= 259:
        src, dst, folder = src + "\\" + part, dst + "\\" + part, folder / part
        assert len(dst) < 248, "fixture path too long for its destination"
        made.append(f"make directory {dst}")
    case.write(folder / "deep.txt", b"deep\r\n")
    case.script("Copy", "Deep", "SetVer")
    status = "Could not copy file Copy Deep "
    sys206 = case.dir / "sys206.txt"
    case.say(f"syserr 206 {win(sys206)}")
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.drive()
    system_text = sys206.read_bytes().decode("cp1252")
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", f"make directory {E}\\Partition\\Deep",
        f"copy file {P}\\Deep\\a.txt to {E}\\Partition\\Deep\\a.txt", *made,
        f"failed find files {src}\\* - system returns {system_text}",
        "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
        "Files copied : 1", "Exit Requested")
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


def test_stopped_upgrade_completes_when_started_again(cases, unprivileged):
    """A read-only veltrana.ver stops the run after MoveMenu; made writable,
    the package is started again and completes the upgrade."""
    case = cases.new("resumed", unprivileged=True)
    E, P, wiz = case.E, case.P, case.wiz
    case.write(wiz / "Menu/english/main.mnu", b"menu\r\n")
    case.write(case.pkg / "Docs/a.txt", b"doc\r\n")
    (case.eng / "Partition/Docs").mkdir(parents=True)
    case.script("Copy", "Docs\\*", "MoveMenu", "SetVer")
    stopped = "Unable to set new version number SetVer  "
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {stopped}", "click 1011",
             "wait-exit 0")
    (wiz / "veltrana.ver").chmod(0o444)
    case.drive()
    assert lines_of(wiz / "veltrana.ver") == crlf("version 150")
    assert lines_of(wiz / "english/Menu/main.mnu") == crlf("menu")

    (wiz / "veltrana.ver").chmod(0o644)
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!",
        f"copy file {P}\\Docs\\a.txt to {E}\\Partition\\Docs\\a.txt",
        f"MoveMenu: {E}\\Partition\\Dms\\Wizard\\Menu\\english already moved to "
        f"{E}\\Partition\\Dms\\Wizard\\english\\Menu",
        "ProcessScriptFile: lastError = 126", "ProcessScriptFile: Done",
        "Files copied : 1", "Exit Requested")
    assert lines_of(wiz / "veltrana.ver") == crlf(*UPGRADED)
    assert lines_of(wiz / "english/Menu/main.mnu") == crlf("menu")
    assert not (wiz / "Menu/english").exists()
    assert lines_of(case.eng / "Partition/Docs/a.txt") == crlf("doc")
