"""veltrana-check.exe under Wine, as the unprivileged user, where only the
engine as the run will find it can tell: access rights, path lengths, moves
and renames, spelling, names Windows cannot hold, an engine upgraded already
and what an installer leaves open."""

import json
import os

import pytest

from test_quiet import run_checker, run_quiet


def readonly_data(case):
    case.write(case.pkg / "Data/a.dat", b"a")
    (case.eng / "Partition/Data").mkdir(parents=True)
    return ["Copy", "Data\\*", "SetVer"]


def readonly_data_after(case):
    (case.eng / "Partition/Data").chmod(0o555)


def readonly_file(case):
    case.write(case.pkg / "Data/a.dat", b"new")
    case.write(case.eng / "Partition/Data/a.dat", b"old")
    return ["Copy", "Data\\*", "SetVer"]


def readonly_file_after(case):
    (case.eng / "Partition/Data/a.dat").chmod(0o444)


def readonly_file_of_root_after(case):
    # Its attribute cannot be cleared by the user: the run stops there.
    readonly_file_after(case)
    os.chown(case.eng / "Partition/Data/a.dat", 0, 0)


def long_destination(case):
    # The source stays within 260 characters; the destination, below the
    # long engine folder, does not.
    name = "f" * (250 - len(case.P + "\\Deep\\"))
    case.write(case.pkg / "Deep" / name, b"deep")
    (case.eng / "Partition").mkdir(parents=True, exist_ok=True)
    assert len(case.E + "\\Partition\\Deep\\" + name) > 260
    return ["Copy", "Deep", "SetVer"]


def moved_menu(case):
    # A folder the first copy makes moves with the menu: the last copy's
    # folder is gone.
    (case.wiz / "Menu/english").mkdir(parents=True)
    case.write(case.pkg / "Dms/Wizard/Menu/english/sub/a.txt", b"a")
    return ["Copy", "Dms\\Wizard\\Menu\\*", "MoveMenu",
            "Copy", "Dms\\Wizard\\Menu\\english\\sub\\a.txt", "SetVer"]


def both_slashes(case):
    case.write(case.pkg / "Dms/Lib/a.txt", b"a")
    return ["Copy", "Dms\\Lib", "Copy", "Dms/Lib\\*", "SetVer"]


def case_only_rename(case):
    (case.wiz / "english/Help").mkdir()
    return ["RenameLang", "Help", "HELP", "SetVer"]


def device_name(case):
    case.write(case.pkg / "Data/aux.txt", b"a")
    return ["Copy", "Data", "SetVer"]


def upgraded(case):
    case.write(case.wiz / "veltrana.ver", b"version 151\r\n")
    return ["SetVer"]


def installer(case):
    case.write(case.pkg / "Install/setup.cmd", b"exit 0\r\n")
    return ["TavoInstall", "Install\\setup.cmd", "1.51", "SetVer"]


MODEL_CASES = [
    # name, arrange, arrange once registered, layout, exit code, codes found,
    # codes that must not be found
    ("readonly_folder", readonly_data, readonly_data_after, {}, 2, {"VC120"}, set()),
    ("readonly_file", readonly_file, readonly_file_after, {}, 0, set(), {"VC120"}),
    ("readonly_file_of_root", readonly_file, readonly_file_of_root_after, {}, 2,
     {"VC120"}, set()),
    ("long_destination", long_destination, None, {"engine": "e" * 120}, 2, {"VC122"},
     set()),
    ("moved_menu", moved_menu, None, {}, 2, {"VC111"}, set()),
    ("both_slashes", both_slashes, None, {}, 1, {"VC202"}, {"VC111"}),
    ("case_only_rename", case_only_rename, None, {}, 0, set(), {"VC207"}),
    # Wine takes the name for the device, so the file cannot be read either.
    ("device_name", device_name, None, {}, 2, {"VC211", "VC113"}, set()),
    ("upgraded_already", upgraded, None, {}, 0, {"VC401"}, {"VC108"}),
]


@pytest.mark.parametrize("name,arrange,after,layout,exit_code,found,absent", MODEL_CASES,
                         ids=[row[0] for row in MODEL_CASES])
def test_checker_sees_the_engine_as_the_run_will(cases, unprivileged, name, arrange, after,
                                                  layout, exit_code, found, absent):
    case = cases.new("model_" + name, unprivileged=True, **layout)
    case.script(*arrange(case))
    case.drive()  # registers the engine, and hands the files to the user
    if after:
        after(case)
    case.snapshot()
    code, out = run_checker(case.session, case, "--json", "pkg")
    report = json.loads(out)
    codes = {finding["code"] for finding in report["findings"]}
    assert code == exit_code, report["findings"]
    assert found <= codes, report["findings"]
    assert not codes & absent, report["findings"]
    assert case.changed_since_snapshot() == []


def test_checker_names_what_an_installer_leaves_open(cases, unprivileged):
    case = cases.new("model_installer", unprivileged=True)
    case.script(*installer(case))
    case.drive()
    code, out = run_checker(case.session, case, "--json", "pkg")
    report = json.loads(out)
    assert code == 0, report["findings"]
    assert [text.split(" (")[0].split(" exits")[0][:14] for text in report["dependsOn"]] == [
        "the installer ", "it writes an u"]


# Scripts where the checker once told another story than the run: `.` and
# `..` in paths, a copy of the package's top (which takes the run's own log),
# renames onto the entry's own name, of its case only or into a missing
# folder, NUL bytes (which end a word), a Ctrl-Z (which ends the script) and
# lines that end in CR alone. Each is checked, then really run.

def earlier_log(case):
    case.write(case.pkg / "instal.log", b"x\r\n")


AGREEMENT_CASES = [
    # name, setup.ini, arrange, the run ends "Done", checker's exit code,
    # codes found, codes that must not be found, line of the first error
    ("dot_then_plain", b"Copy .\\Data\r\nCopy Data\\*\r\nSetVer\r\n", None, True, 0,
     set(), {"VC111"}, 0),
    ("climb_back_then_plain", b"Copy Data\\..\\Data\r\nCopy Data\\*\r\nSetVer\r\n", None,
     True, 0, set(), {"VC111"}, 0),
    ("plain_then_dot", b"Copy Data\r\nCopy .\\Data\r\nSetVer\r\n", None, True, 0, set(),
     set(), 0),
    # `Data\.` finds Data itself, which goes into Partition\Data: a folder
    # the engine must have.
    ("trailing_dot_first", b"Copy Data\\.\r\nCopy Data\\*\r\nSetVer\r\n", None, False, 2,
     {"VC111"}, set(), 1),
    ("plain_then_trailing_dot", b"Copy Data\r\nCopy Data\\.\r\nSetVer\r\n", None, True, 0,
     set(), set(), 0),
    ("copy_star", b"Copy *\r\nSetVer\r\n", None, True, 0, set(), set(), 0),
    ("copy_star_dot_star", b"Copy *.*\r\nSetVer\r\n", None, True, 0, set(), set(), 0),
    ("copy_star_a_star", b"Copy *a*\r\nSetVer\r\n", None, True, 0, set(), set(), 0),
    ("copy_star_with_an_earlier_log", b"Copy *\r\nSetVer\r\n", earlier_log, True, 0, set(),
     set(), 0),
    ("rename_onto_itself", b"RenameLang Start.old Start.old\r\nSetVer\r\n", None, True, 0,
     set(), {"VC206", "VC207", "VC212"}, 0),
    ("rename_of_case_only", b"RenameLang HELP Help\r\nSetVer\r\n", None, True, 0, set(),
     {"VC206", "VC207", "VC212"}, 0),
    ("rename_into_missing_folder", b"RenameLang a.wiz Menu\\a.wiz\r\nSetVer\r\n", None, True,
     1, {"VC206"}, set(), 0),
    ("nul_ends_an_argument", b"Copy a.txt\0junk\r\nSetVer\r\n", None, True, 1, {"VC106"},
     set(), 0),
    ("nul_in_a_keyword", b"Copy a.txt\r\nCo\0py b.txt\r\nSetVer\r\n", None, False, 2,
     {"VC106"}, set(), 2),
    ("nul_after_ctrl_z", b"Copy a.txt\r\nSetVer\r\n\x1a\0Cpy\r\n", None, True, 1, {"VC203"},
     set(), 0),
    ("cr_only_line_ends", b"Copy a.txt\rCo\0py b.txt\rSetVer\r", None, False, 2, {"VC106"},
     set(), 2),
]


def stands_at(script, line, column, word):
    """Whether WORD stands at LINE and COLUMN of the script, lines ending at
    LF, CR LF or a CR alone, as editors show them; columns count bytes from
    1, past a byte-order mark."""
    text = script[3:] if script.startswith(b"\xef\xbb\xbf") else script
    lines = text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if not 1 <= line <= len(lines):
        return False
    wanted = word.encode("cp1252")
    return column >= 1 and lines[line - 1][column - 1:column - 1 + len(wanted)] == wanted


def on_disk(case, path):
    """The Linux path of a path of the engine or the package as the program
    names it, `.` and `..` taken and names matched in any case, as Wine
    does; None when nothing is there."""
    for top, linux in ((case.E, case.eng), (case.P, case.pkg)):
        if path.lower().startswith(top.lower() + "\\"):
            rest = path[len(top) + 1:]
            break
    else:
        return None
    names = []
    for name in rest.split("\\"):
        if name == "..":
            names = names[:-1]
        elif name not in ("", "."):
            names.append(name)
    found = linux
    for name in names:
        if not found.is_dir():
            return None
        match = [entry for entry in found.iterdir() if entry.name.lower() == name.lower()]
        if not match:
            return None
        found = match[0]
    return found


def starting(lines, prefix):
    return [line for line in lines if line.startswith(prefix)]


@pytest.mark.parametrize("name,script,arrange,done,exit_code,found,absent,error_line",
                         AGREEMENT_CASES, ids=[row[0] for row in AGREEMENT_CASES])
def test_checker_foretells_what_the_run_does(cases, unprivileged, name, script, arrange, done,
                                             exit_code, found, absent, error_line):
    """The checker's verdict, findings and dry run against the run's log and
    the engine it leaves: the folders made, the files copied and their total,
    the renames that fail."""
    case = cases.new("agree_" + name, unprivileged=True)
    case.write(case.pkg / "Data/a.dat", b"a")
    case.write(case.pkg / "Data/sub/b.dat", b"b")
    case.write(case.pkg / "a.txt", b"a.txt")
    case.write(case.pkg / "b.txt", b"b.txt")
    case.write(case.wiz / "english/Start.old", b"start")
    (case.wiz / "english/HELP").mkdir()
    case.write(case.wiz / "english/a.wiz", b"wiz")
    case.write(case.pkg / "setup.ini", script)
    if arrange:
        arrange(case)
    case.drive()
    case.snapshot()
    code, out = run_checker(case.session, case, "--json", case.P)
    report = json.loads(out)
    findings = report["findings"]
    assert case.changed_since_snapshot() == []
    operations = report["operations"]
    # The log's lines for the folders made and the files copied, in order.
    foreseen = [f"make directory {op['path']}" if op["kind"] == "make directory"
                else f"copy file {op['target']} to {op['path']}" for op in operations
                if op["kind"] == "make directory" or op["kind"].endswith("file")]
    renamed = [op for op in operations if op["kind"] == "rename"]

    quiet = run_quiet(case.session, case, "/quiet")
    log = [line.decode("cp1252").rstrip("\r\n") for line in case.log()]
    ran_done = "ProcessScriptFile: Done" in log
    story = {"checker exit": code, "findings": findings, "operations": operations,
             "quiet exit": quiet, "log": log}

    assert ran_done == done and (quiet == 0) == done, story
    assert code == exit_code, story
    codes = {finding["code"] for finding in findings}
    assert found <= codes and not codes & absent, story
    errors = [finding["line"] for finding in findings if finding["severity"] == "error"]
    assert (errors[0] if errors else 0) == error_line, story
    # Each finding names the place where an editor shows its word or byte.
    for finding in findings:
        word = {"VC106": "\0", "VC203": "\x1a"}.get(finding["code"], finding.get("word"))
        if finding.get("line") and word:
            assert stands_at(script, finding["line"], finding["column"], word), finding
    # Where the run stops, the dry run has stopped too.
    assert [line for line in log
            if line.startswith(("make directory ", "copy file "))] == foreseen, story
    if done:
        assert f"Files copied : {report['totals']['filesCopied']}" in log, story
        assert report["totals"]["directoriesMade"] == len(starting(foreseen, "make ")), story
    failing = sum(finding["code"] in ("VC206", "VC207", "VC212") for finding in findings)
    failing += sum(op["kind"] == "rename skipped" for op in operations)
    assert len(starting(log, "failed rename ")) == failing, story
    for op in renamed:
        assert not any(line.startswith(f"failed rename {op['path']} ") for line in log), story
        assert on_disk(case, op["target"]) is not None, op
    # What the run made is there, as the checker named it.
    for op in operations:
        if op["kind"] == "make directory":
            assert on_disk(case, op["path"]).is_dir(), op
        elif op["kind"].endswith("file"):
            source, target = on_disk(case, op["target"]), on_disk(case, op["path"])
            assert target is not None and target.is_file(), op
            if source == case.pkg / "instal.log":
                # The log as far as it was written when it was copied.
                assert source.read_bytes().startswith(target.read_bytes()), op
            else:
                assert target.read_bytes() == source.read_bytes(), op
