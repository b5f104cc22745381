"""Links that a plain user plants in the package and the log folder: the
Windows program under Wine, started quiet by the driver as a deployment tool
starts it, checked on the bytes of what the links lead to. Under Wine a Unix
link to a file is followed by every open; the program tells it by where the
open handle leads."""

import os

from harness import crlf, lines_of, win
from test_quiet import expect_quiet_exit

VICTIM = b"root's own\r\n"


def victim_of(case):
    """A file outside the package and the engine, as an administrator's."""
    path = case.dir / "outside/victim.txt"
    case.write(path, VICTIM)
    return path


def test_instal_log_link_is_never_written_through(cases):
    """pkg\\instal.log as a link to a file elsewhere, or to a missing one.
    Wine follows such a link in every call, removing or renaming included, so
    the program can neither use nor remove it: the log cannot be written, the
    run goes on as with a read-only package folder (its lines reach /log), and
    what the link leads to is untouched or never made."""
    for name, missing in (("log_link_file", False), ("log_link_missing", True)):
        case = cases.new(name)
        target = case.dir / "outside/made.txt" if missing else victim_of(case)
        target.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, case.pkg / "instal.log")
        copy = case.dir / "veltrana.log"
        case.write(case.pkg / "a.txt", b"doc\r\n")
        case.script("Copy", "a.txt", "SetVer")
        expect_quiet_exit(case, 0, "/quiet", f"/log={win(copy)}")
        if missing:
            assert not target.exists(), name
        else:
            assert target.read_bytes() == VICTIM, name
        assert os.readlink(case.pkg / "instal.log") == str(target), name
        lines = [line.decode("cp1252").rstrip("\r\n") for line in lines_of(copy)]
        assert lines[1:6] == case.log_ready(), name
        assert lines_of(case.eng / "Partition/a.txt") == crlf("doc"), name


def test_log_switch_refuses_a_link(cases):
    """/log PATH as a link (to a file, to nothing, or another name of a file):
    1622, nothing done, and what the link led to keeps its bytes."""
    for name, kind in (("slash_log_link", "link"), ("slash_log_missing", "missing"),
                       ("slash_log_hard", "hard")):
        case = cases.new(name)
        victim = victim_of(case)
        made = case.dir / "outside/made.log"
        copy = case.dir / "logs/veltrana.log"
        copy.parent.mkdir()
        if kind == "link":
            os.symlink(victim, copy)
        elif kind == "missing":
            os.symlink(made, copy)
        else:
            os.link(victim, copy)
        case.write(case.pkg / "a.txt", b"doc\r\n")
        case.script("Copy", "a.txt", "SetVer")
        case.snapshot()
        expect_quiet_exit(case, 1622, "/quiet", f"/log={win(copy)}")
        assert victim.read_bytes() == VICTIM, name
        assert not made.exists(), name
        assert not (case.pkg / "instal.log").exists(), name
        assert case.changed_since_snapshot() == [], name


def test_link_out_of_the_package_is_not_followed(cases):
    """A folder link and a file link in the package that lead to a root-only
    folder: the copy fails and names them, and nothing of it reaches the
    engine; a link that stays in the package is followed."""
    case = cases.new("package_links")
    secret = case.dir / "secret"
    case.write(secret / "key.txt", b"root only\r\n")
    case.write(case.pkg / "Docs/a.txt", b"doc\r\n")
    os.symlink(case.pkg / "Docs/a.txt", case.pkg / "Docs/again.txt")
    os.symlink(secret, case.pkg / "Docs/Loot")
    os.symlink(secret / "key.txt", case.pkg / "key.txt")
    (case.eng / "Partition/Docs").mkdir(parents=True)
    P, E = case.P, case.E
    S = win(secret)

    case.script("Copy", "Docs\\*", "SetVer")
    expect_quiet_exit(case, 123, "/quiet")
    d = f"{E}\\Partition\\Docs"
    log = [line.decode("cp1252").rstrip("\r\n") for line in case.log()]
    assert f"copy file {P}\\Docs\\a.txt to {d}\\a.txt" in log
    assert f"copy file {P}\\Docs\\again.txt to {d}\\again.txt" in log
    assert (f"failed copy folder {P}\\Docs\\Loot to {d}\\Loot - source folder leads "
            f"outside the package to {S}") in log
    assert not (case.eng / "Partition/Docs/Loot").exists()

    case.script("Copy", "key.txt", "SetVer")
    expect_quiet_exit(case, 123, "/quiet")
    log = [line.decode("cp1252").rstrip("\r\n") for line in case.log()]
    assert (f"failed copy file {P}\\key.txt to {E}\\Partition\\key.txt - source file "
            f"leads outside the package to {S}\\key.txt") in log
    assert not (case.eng / "Partition/key.txt").exists()
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


def test_copy_in_place_refuses_a_destination_link(cases):
    """A folder that takes no new file (the user may not write it), so that
    the copy goes in place, and the destination a link to a file elsewhere:
    the copy fails, and the link's target keeps its bytes."""
    case = cases.new("destination_link", unprivileged=True)
    victim = victim_of(case)
    case.write(case.pkg / "hosts", b"planted\r\n")
    partition = case.eng / "Partition"
    partition.mkdir(exist_ok=True)
    os.symlink(victim, partition / "hosts")
    mode = partition.stat().st_mode
    partition.chmod(0o555)
    case.script("Copy", "hosts", "SetVer")
    try:
        expect_quiet_exit(case, 123, "/quiet")
    finally:
        partition.chmod(mode)
    assert victim.read_bytes() == VICTIM
    assert (partition / "hosts").is_symlink()
    log = [line.decode("cp1252").rstrip("\r\n") for line in case.log()]
    assert any(line.startswith(f"failed copy file {case.P}\\hosts to {case.E}\\Partition\\hosts"
                               " - unknown error - system returns ") for line in log), log
