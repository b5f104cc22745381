"""A package that proves it is whole: manifest.sha256 written by
veltrana-check.exe and verified by sha256sum, and a damaged package refused
by both the checker and the window, which then touches nothing."""

import json
import subprocess

import pytest

from harness import ansi, crlf, lines_of, win
from test_languages import LOCALES, text
from test_quiet import expect_quiet_exit, run_checker

# name, damage, the first bad file (as the status shows it), the log's words
DAMAGES = [
    ("changed", lambda c: c.write(c.pkg / "Data/x.dat", b"changed\r\n"),
     "Data\\x.dat", "changed since manifest.sha256 was written"),
    ("missing", lambda c: (c.pkg / "Data/x.dat").unlink(),
     "Data\\x.dat", "listed in manifest.sha256 but missing"),
    ("unlisted", lambda c: c.write(c.pkg / "Data/w.dat", b"new\r\n"),
     "Data\\w.dat", "not listed in manifest.sha256"),
]


def package_with_manifest(session, cases, name):
    """A package whose script copies Data, with its manifest written by the
    Windows checker."""
    case = cases.new(name)
    case.write(case.pkg / "Data/x.dat", b"x\r\n")
    case.write(case.pkg / "Data/y.dat", b"y\r\n")
    (case.eng / "Partition/Data").mkdir(parents=True)
    case.script("Copy", "Data\\*", "SetVer")
    case.drive()  # registers the engine
    code, out = run_checker(session, case, "--write-manifest", "pkg")
    assert code == 0, out
    assert out.rstrip(b"\r\n") == b"wrote pkg/manifest.sha256: 3 files"
    return case


def test_written_manifest_is_verified_by_sha256sum(cases, session):
    case = package_with_manifest(session, cases, "manifest_written")
    lines = (case.pkg / "manifest.sha256").read_bytes().split(b"\n")
    assert [line[66:] for line in lines] == [b"Data/x.dat", b"Data/y.dat", b"setup.ini", b""]
    checked = subprocess.run(["sha256sum", "--strict", "-c", "manifest.sha256"], cwd=case.pkg,
                             capture_output=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    code, out = run_checker(session, case, "--json", "pkg")
    assert code == 0 and json.loads(out)["findings"] == []


@pytest.mark.parametrize("name, damage, first, words", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_checker_refuses_a_damaged_package(cases, session, name, damage, first, words):
    case = package_with_manifest(session, cases, "manifest_check_" + name)
    damage(case)
    case.snapshot()
    code, out = run_checker(session, case, "--json", "pkg")
    assert code == 2
    report = json.loads(out)
    assert [(f["code"], f["file"]) for f in report["findings"]] == [
        ({"changed": "VC301", "missing": "VC302", "unlisted": "VC303"}[name],
         "pkg/" + first.replace("\\", "/"))]
    assert report["startup"]["status"] == 131 and not report["dryRun"]
    assert case.changed_since_snapshot() == []


@pytest.mark.parametrize("name, damage, first, words", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_window_refuses_a_damaged_package(cases, session, name, damage, first, words):
    """Its own status with the first bad file, Proceed disabled (a real click
    does nothing), the file named in the log, and nothing touched."""
    case = package_with_manifest(session, cases, "manifest_window_" + name)
    damage(case)
    case.snapshot()
    case.start_app()
    case.say(f"wait-status The upgrade package is damaged: {first}", "expect-proceed disabled",
             "click 1006", "click 1011", "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_head(), "Veltrana version found : 150",
                              f"Damaged package : {case.P}\\{first} {words}",
                              "Files copied : 0", "Exit Requested")
    assert case.changed_since_snapshot("pkg/instal.log") == []


@pytest.mark.parametrize("lang", ["fr", "it"])
def test_damaged_status_in_each_language(cases, session, lang):
    case = package_with_manifest(session, cases, "manifest_lang_" + lang)
    DAMAGES[0][1](case)
    case.start_app()
    case.say(f"wait-status {text(lang, 131)} Data\\x.dat", "expect-proceed disabled",
             "click 1011", "wait-exit 0")
    case.drive(LC_ALL=LOCALES[lang])


def test_quiet_run_of_a_damaged_package_ends_with_131(cases, session):
    case = package_with_manifest(session, cases, "manifest_quiet")
    DAMAGES[0][1](case)
    case.snapshot()
    expect_quiet_exit(case, 131, "/quiet")
    assert case.log()[-3] == crlf(f"Damaged package : {case.P}\\Data\\x.dat "
                                  "changed since manifest.sha256 was written")[0]
    assert case.changed_since_snapshot("pkg/instal.log") == []


def test_whole_package_with_a_manifest_is_ready(cases, session):
    case = package_with_manifest(session, cases, "manifest_whole")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011",
             "wait-exit 0")
    case.drive()
    assert (case.eng / "Partition/Data/x.dat").read_bytes() == b"x\r\n"


# ---- after "Ready": what runs is what was verified ---------------------------

def package_with_installer(session, cases, name, *script, prep=()):
    """A package with the fake installer as Engine\\setup.exe and, when PREP
    is given, a first installer Prep\\setup.exe that plays PREP (it changes
    the package after "Ready", for quiet runs); its manifest written last."""
    case = cases.new(name)
    case.write(case.pkg / "Data/x.dat", b"x\r\n")
    case.write(case.pkg / "Evil/e.dat", b"evil\r\n")
    (case.eng / "Partition/Data").mkdir(parents=True)
    case.write(case.eng / "Partition/Data/x.dat", b"old\r\n")
    case.installer(f"append {case.E}\\vorx.ini update 2")
    if prep:
        case.installer(f"append {case.E}\\vorx.ini update 2",
                       *(line.format(P=case.P) for line in prep), folder="Prep")
        script = ("TavoInstall", "Prep\\setup", "1.0") + script
    case.script(*script)
    case.drive()  # registers the engine
    code, out = run_checker(session, case, "--write-manifest", "pkg")
    assert code == 0, out
    return case


# Blanks past the C runtime's first buffer: a script read at Proceed as a
# stream would see a change behind them.
COPY = ("Copy", "Data\\*", " " * 5000, "SetVer")
INSTALL = ("TavoInstall", "Engine\\setup", "1.0", "SetVer")

# name, the script after the change, the change as the driver makes it in a
# window run (touch: an empty file) and as the first installer makes it in a
# quiet run (append), the status's file (None: "Done")
CHANGES = [
    ("listed_file_rewritten", COPY, "Data\\x.dat", "append {P}\\Data\\x.dat changed",
     "Data\\x.dat"),
    ("script_rewritten", COPY, "setup.ini", "append {P}\\setup.ini Copy Evil\\*", None),
    ("com_beside_exe", INSTALL, "Engine\\setup.com", "append {P}\\Engine\\setup.com MZ",
     "Engine\\setup.com"),
]


def expect_verified_outcome(case, damaged):
    """Damaged: the old file whole, no temporary file, the version not set,
    the installer not started; otherwise the verified script ran to its end."""
    version = lines_of(case.wiz / "veltrana.ver")
    assert not (case.eng / "Partition/Evil").exists()
    assert [p.name for p in (case.eng / "Partition/Data").iterdir()] == ["x.dat"]
    if damaged:
        assert (case.eng / "Partition/Data/x.dat").read_bytes() == b"old\r\n"
        assert version == crlf("version 150")
        assert not (case.pkg / "Engine/setup.ran").exists()
        assert crlf(f"ProcessScriptFile: The upgrade package is damaged: {damaged}")[0] \
            in case.log()
        assert any(line.startswith(ansi(f"Damaged package : {case.P}\\{damaged} "))
                   for line in case.log())
    else:
        assert (case.eng / "Partition/Data/x.dat").read_bytes() == b"x\r\n"
        assert version[0] == b"version 150\r\n" and len(version) > 1


@pytest.mark.parametrize("name, script, touched, appended, damaged", CHANGES,
                         ids=[c[0] for c in CHANGES])
def test_window_run_uses_what_was_verified(cases, session, name, script, touched, appended,
                                           damaged):
    """The package changed between "Ready" and Proceed."""
    case = package_with_installer(session, cases, "verified_window_" + name, *script)
    case.start_app()
    status = ("The upgrade package is damaged: " + damaged) if damaged else "Done"
    case.say("wait-status Ready", f"touch {case.P}\\{touched}", "click 1006",
             f"wait-status {status}", "click 1011", "wait-exit 0")
    case.drive()
    expect_verified_outcome(case, damaged)


@pytest.mark.parametrize("name, script, touched, appended, damaged", CHANGES,
                         ids=[c[0] for c in CHANGES])
def test_quiet_run_uses_what_was_verified(cases, session, name, script, touched, appended,
                                          damaged):
    """The same change made by a first installer while the quiet run goes on."""
    case = package_with_installer(session, cases, "verified_quiet_" + name, *script,
                                  prep=[appended])
    expect_quiet_exit(case, 131 if damaged else 0, "/quiet")
    expect_verified_outcome(case, damaged)


def test_installer_is_held_against_writes_while_it_runs(cases, session):
    """The verified installer cannot be rewritten while it runs: here a
    batch installer tries to append to itself."""
    case = cases.new("verified_held")
    case.write(case.pkg / "Engine/setup.bat",
               b"".join(crlf("@echo off", "echo rem>>setup.bat",
                             f"echo update 2 >>{case.E}\\vorx.ini")))
    case.script(*INSTALL)
    case.drive()  # registers the engine
    code, out = run_checker(session, case, "--write-manifest", "pkg")
    assert code == 0, out
    before = (case.pkg / "Engine/setup.bat").read_bytes()
    expect_quiet_exit(case, 0, "/quiet")
    assert (case.pkg / "Engine/setup.bat").read_bytes() == before
    assert crlf("end exec Engine\\setup")[0] in case.log()


def test_own_log_copy_inside_the_package_is_no_added_file(cases, session):
    """/log inside the package: not counted as added, at the first start or
    later ones."""
    case = package_with_manifest(session, cases, "verified_log_copy")
    for _ in range(2):
        expect_quiet_exit(case, 0, "/quiet", f"/log={case.P}\\run.log")
        case.write(case.wiz / "veltrana.ver", b"version 150\r\n")
    assert (case.pkg / "run.log").exists()


def test_installer_on_a_world_writable_path_folder_is_skipped(cases, session):
    """The package has no installer; the one along PATH lies in a folder
    that anyone may write: it is not run, and the log names the folder."""
    case = cases.new("path_world_writable")
    case.write(case.eng / "vorx.ini", b"update 1.40\r\n")
    folder = case.dir / "open"
    folder.mkdir()
    (folder / "tavosetup.exe").write_bytes(case.session.programs.installer.read_bytes())
    case.write(folder / "tavosetup.cfg",
               b"".join(crlf(f"append {case.E}\\vorx.ini update 1.60")))
    folder.chmod(0o777)
    case.script("TavoInstall", "tavosetup", "1.51", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006",
             "wait-status Cannot execute external program  TavoInstall tavosetup 1.51",
             "click 1011", "wait-exit 0")
    case.drive(WINEPATH=win(folder))
    assert not (folder / "tavosetup.ran").exists()
    assert crlf(f"skipped {win(folder)} on PATH: users who are not administrators "
                "may write it")[0] in case.log()
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


def test_missing_installer_folder_fails_the_step(cases, session):
    """The top folder's setup.exe is not taken for the missing folder's."""
    case = cases.new("installer_folder_missing")
    case.write(case.eng / "vorx.ini", b"update 1.60\r\n")
    case.installer(folder=".")
    case.script("TavoInstall", "Missing\\setup", "1.51", "SetVer")
    expect_quiet_exit(case, 125, "/quiet")
    assert not (case.pkg / "setup.ran").exists()
    assert any(line.startswith(ansi(f"failed change directory {case.P}\\Missing\\ "))
               for line in case.log())
