"""A file arrives whole or not at all: a full disk while a file is replaced
or written new leaves the old file byte for byte, or no trace; a folder link
in the package that leads into the engine stops the copy at once."""

import pytest

from harness import (crlf, files_under, is_temporary_name, lines_of, small_volume, temporary,
                     win)


@pytest.mark.parametrize("replaced", [True, False], ids=["replaced", "new"])
def test_full_disk(cases, unprivileged, replaced):
    """The engine's folder is a file system of 64 KiB, handed to the user
    that Wine runs as; the second file of the copy does not fit."""
    case = cases.new("full-disk-" + ("replaced" if replaced else "new"),
                     unprivileged=True)
    E, P = case.E, case.P
    docs = case.eng / "Partition/Docs"
    docs.mkdir(parents=True)
    with small_volume(docs):
        case.write(case.pkg / "Docs/a.txt", b"new a\r\n")
        case.write(case.pkg / "Docs/b.txt", bytes(range(256)) * 800)
        old = b"old b, which must stay\r\n" * 40
        if replaced:
            case.write(docs / "b.txt", old)
        case.script("Copy", "Docs\\*", "SetVer")
        status = "Could not copy file Copy Docs\\* "
        d = f"{E}\\Partition\\Docs"
        sys112 = case.dir / "sys112.txt"
        case.say(f"syserr 112 {win(sys112)}")
        case.start_app()
        case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
                 "wait-exit 0")
        case.drive()
        text = sys112.read_bytes().decode("cp1252")
        assert text, "no system text for code 112"
        assert case.log() == crlf(
            *case.log_ready(), "Proceed !!!", f"copy file {P}\\Docs\\a.txt to {d}\\a.txt",
            f"failed copy file {P}\\Docs\\b.txt to {d}\\b.txt - unknown error - "
            f"system returns {text}",
            "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
            "Files copied : 1", "Exit Requested")
        assert lines_of(docs / "a.txt") == crlf("new a")
        if replaced:
            assert (docs / "b.txt").read_bytes() == old
        else:
            assert not (docs / "b.txt").exists()
        assert not temporary(docs / "b.txt").exists()
        assert sorted(p.name for p in docs.iterdir()) == (
            ["a.txt", "b.txt"] if replaced else ["a.txt"])
        assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


def test_link_into_the_engine(cases):
    """Docs\\Back in the package is a link to the engine's Partition folder,
    which holds the copy's destination: the copy fails at the link, which
    leads out of the package, where it once copied the engine into itself
    until the path grew too long."""
    case = cases.new("link-into-engine")
    E, P = case.E, case.P
    case.write(case.pkg / "Docs/a.txt", b"new a\r\n")
    case.write(case.eng / "Partition/tavo.cfg", b"engine\r\n")
    (case.eng / "Partition/Docs").mkdir()
    (case.pkg / "Docs/Back").symlink_to(case.eng / "Partition", target_is_directory=True)
    case.script("Copy", "Docs\\*", "SetVer")
    status = "Could not copy file Copy Docs\\* "
    d = f"{E}\\Partition\\Docs"
    case.start_app()
    case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", f"copy file {P}\\Docs\\a.txt to {d}\\a.txt",
        f"failed copy folder {P}\\Docs\\Back to {d}\\Back - source folder leads "
        f"outside the package to {E}\\Partition",
        "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
        "Files copied : 1", "Exit Requested")
    assert [p.name for p in files_under(case.eng / "Partition/Docs")] == ["a.txt"]
    assert not (case.eng / "Partition/Docs/Back").exists()
    assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")


def tree_of(folder):
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


def fault_folder_where_a_file_goes(case):
    (case.eng / "Partition/Docs/F2/f25.txt").mkdir(parents=True)


def fault_file_where_a_folder_goes(case):
    case.write(case.eng / "Partition/Docs/F3", b"a file\r\n")


def fault_source_locked(case):
    case.say(f"hold-open {case.P}\\Docs\\F1\\f17.txt")


@pytest.mark.parametrize("fault", [fault_folder_where_a_file_goes,
                                   fault_file_where_a_folder_goes, fault_source_locked],
                         ids=["folder-where-a-file-goes", "file-where-a-folder-goes",
                              "source-locked"])
def test_tree_faults_one_at_a_time_and_several(cases, fault):
    """The same faulty tree copied one file at a time and by a pool of four:
    the same log, status and engine, and nothing after the failing file."""
    seen = []
    for threads in (1, 4):
        case = cases.new(f"tree-{fault.__name__[6:]}-{threads}")
        for i in range(60):
            case.write(case.pkg / f"Docs/F{i // 10}/f{i}.txt", f"file {i}\r\n" * (i + 1))
        case.write(case.eng / "Partition/Docs/F1/f13.txt", b"old 13\r\n")
        fault(case)
        case.script("Copy", "Docs\\*", "SetVer")
        status = "Could not copy file Copy Docs\\* "
        case.start_app()
        case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
                 "wait-exit 0")
        case.drive(VELTRANA_COPY_THREADS=str(threads))
        log = [line.replace(ansi_of(case.E), b"<E>").replace(ansi_of(case.P), b"<P>")
               for line in case.log()]
        seen.append((log, tree_of(case.eng / "Partition/Docs")))
    (one_log, one_tree), (pool_log, pool_tree) = seen
    assert any(b"failed " in line for line in one_log), one_log
    assert pool_log == one_log
    assert pool_tree == one_tree
    assert not any(is_temporary_name(name.rsplit("/", 1)[-1]) for name in pool_tree)


def ansi_of(text):
    return text.encode("cp1252")


def test_pattern_below_a_file_matches_nothing(cases):
    """Copy setup.ini\\*: Wine answers the search with ERROR_INVALID_NAME, which
    means that nothing matched; the run goes on to Done."""
    case = cases.new("pattern-below-a-file")
    case.script("Copy", "setup.ini\\*", "SetVer")
    case.start_app()
    case.say("wait-status Ready", "click 1006", "wait-status Done", "click 1011",
             "wait-exit 0")
    case.drive()
    assert case.log() == crlf(
        *case.log_ready(), "Proceed !!!", "ProcessScriptFile: lastError = 126",
        "ProcessScriptFile: Done", "Files copied : 0", "Exit Requested")
    assert lines_of(case.wiz / "veltrana.ver")[-2:] == crlf(
        "version 151", "name Veltrana\\ v.\\ 1.51")
