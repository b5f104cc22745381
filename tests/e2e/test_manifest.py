"""A package that proves it is whole: manifest.sha256 written by
veltrana-check.exe and verified by sha256sum, and a damaged package refused
by both the checker and the window, which then touches nothing."""

import json
import subprocess

import pytest

from harness import crlf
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
