"""An engine file that another process holds open without sharing, as the
running engine holds its wizard files: found before anything changes, named
in the window, ended with 132 in a quiet run, warned of by the checker, and
tried again once it is closed."""

import json
import os

from harness import crlf, files_under, lines_of, win
from test_quiet import expect_quiet_exit
from test_run import RUN_DONE, UPGRADED

IN_USE = ("A file that the upgrade must change is in use. Close the program that uses it, "
          "then press Proceed:")


def engine_in_use(cases, name):
    """An engine whose wizard file Welcome.wiz and menu the script replaces
    and moves; the file that the tests hold, as the driver names it."""
    case = cases.new(name)
    case.write(case.wiz / "english/Welcome.wiz", b"old welcome\r\n")
    case.write(case.wiz / "Menu/english/m.txt", b"menu\r\n")
    case.write(case.pkg / "Dms/Wizard/english/Welcome.wiz", b"new welcome\r\n")
    case.script("Copy Dms\\*", "MoveMenu", "SetVer")
    return case, f"{case.E}\\Partition\\Dms\\Wizard\\english\\Welcome.wiz"


def stamps(case):
    """Every engine file's bytes and times: the probe changes neither."""
    return {str(p): (p.read_bytes(), os.stat(p).st_mtime_ns, os.stat(p).st_atime_ns)
            for p in files_under(case.eng)}


def test_window_names_the_file_and_proceed_runs_nothing_while_it_is_held(cases):
    case, welcome = engine_in_use(cases, "in_use_window")
    before = stamps(case)
    log = win(case.pkg / "instal.log")
    case.say(f"hold-open {welcome}")
    case.start_app()
    case.say(f"wait-status {IN_USE} {welcome}", "expect-proceed enabled", "click 1006",
             f"wait-line {log} Upgrade not started : files in use",
             f"wait-status {IN_USE} {welcome}", "expect-proceed enabled", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(*case.log_ready(), f"File in use : {welcome}", "Proceed !!!",
                              f"File in use : {welcome}", "Upgrade not started : files in use",
                              "Files copied : 0", "Exit Requested")
    assert stamps(case) == before


def test_proceed_runs_the_upgrade_once_the_file_is_closed(cases):
    case, welcome = engine_in_use(cases, "in_use_released")
    case.say(f"hold-open {welcome}")
    case.start_app()
    case.say(f"wait-status {IN_USE} {welcome}", f"release {welcome}", "click 1006",
             "wait-status Done", "click 1011", "wait-exit 0")
    case.drive()
    P = case.P
    assert case.log() == crlf(
        *case.log_ready(), f"File in use : {welcome}", "Proceed !!!",
        f"copy file {P}\\Dms\\Wizard\\english\\Welcome.wiz to {welcome}", *RUN_DONE,
        "Files copied : 1", "Exit Requested")
    assert lines_of(case.wiz / "english/Welcome.wiz") == crlf("new welcome")
    assert lines_of(case.wiz / "english/Menu/m.txt") == crlf("menu")
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)


def test_quiet_run_ends_with_132_then_completes_once_the_file_is_closed(cases):
    case, welcome = engine_in_use(cases, "in_use_quiet")
    before = stamps(case)
    case.say(f"hold-open {welcome}")
    expect_quiet_exit(case, 132, "/quiet")
    assert case.log() == crlf(*case.log_ready(), f"File in use : {welcome}",
                              "Files copied : 0", "Exit Requested")
    assert stamps(case) == before
    expect_quiet_exit(case, 0, "/quiet")
    assert lines_of(case.wiz / "english/Welcome.wiz") == crlf("new welcome")
    assert lines_of(case.wiz / "veltrana.ver") == crlf(*UPGRADED)


def test_checker_warns_of_each_destination_in_use(cases):
    case, welcome = engine_in_use(cases, "in_use_checker")
    menu = f"{case.E}\\Partition\\Dms\\Wizard\\Menu\\english\\m.txt"
    out = case.dir / "check.json"
    checker = win(case.session.programs.checker)
    case.say(f"hold-open {welcome}", f"hold-open {menu}",
             f"run-out 1 {win(out)} {checker} {case.P} -- --json",
             f"release {welcome}", f"release {menu}",
             f"run-out 0 {win(out)}.2 {checker} {case.P} -- --json")
    case.drive()
    findings = json.loads(out.read_bytes())["findings"]
    warned = [(f["line"], f["message"].split(" is held open")[0]) for f in findings
              if f["code"] == "VC213"]
    assert warned == [(1, welcome), (2, menu)], findings
    assert [f for f in json.loads((case.dir / "check.json.2").read_bytes())["findings"]
            if f["code"] == "VC213"] == []
