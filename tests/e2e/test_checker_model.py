"""veltrana-check.exe under Wine, as the unprivileged user, where only the
engine as the run will find it can tell: access rights, path lengths, moves
and renames, spelling, names Windows cannot hold, an engine upgraded already
and what an installer leaves open."""

import json
import os

import pytest

from test_quiet import run_checker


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
