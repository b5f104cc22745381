"""Whatever stops the copy of a file, the file it replaces stays byte for
byte: no free inode for the temporary file, a temporary name that would pass
MAX_PATH or the file-name limit (a short name in the same folder is taken
instead), a source cut short while it is copied. Through the program's
window, checked on the bytes on disk, the log, the status, and every name
the copy made in the destination folder (watched with inotify: a temporary
file may live for milliseconds only)."""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from typing import Callable

import pytest

from harness import FolderWatch, crlf, lines_of, mount_tmpfs, win

OLD_SIZE = 512 << 10
NEW_SIZE = 2 << 20
# Large enough that the copy is still reading when it is cut (a sparse file:
# it costs no disk), and cut to a mebibyte.
CUT_FROM = 1 << 30
CUT_TO = 1 << 20
# The longest path the program's ANSI calls take under Wine.
MAX_PATH = 259


def pattern(seed, size):
    block = bytes((seed + i) % 251 for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


def long_form(name):
    return re.compile(re.escape(name) + r"\.~vu-[0-9a-f]{8}")


def short_form(name):
    return re.compile(r"~vu-[0-9a-f]{1,8}")


@dataclass
class Row:
    volume: str  # tmpfs options of the destination folder
    code: int  # the system error of the failure
    # The form of the temporary names the copy makes, given the file's name,
    # and how many it makes: a full disk is tried once more once what was
    # made ahead is gone.
    made: Callable
    tries: int
    # The destination folder's path as the program sees it -> the file name.
    name: Callable = lambda folder: "b.dat"
    # Run as root after the files are in place (folder, source).
    fault: Callable = lambda folder, source: None
    # The copy is cut short: the source is large and shrinks once the
    # temporary file is written to.
    cut: bool = False
    # The engine and package at a drive's root folder (Y:\e, Y:\p), the
    # file copied to the engine's Partition folder, so that the name can be
    # as long as MAX_PATH allows.
    short_paths: bool = False


def use_up_inodes(folder, source):
    """The volume keeps the inodes it uses and not one more."""
    info = os.statvfs(folder)
    remounted = subprocess.run(
        ["mount", "-o", f"remount,nr_inodes={info.f_files - info.f_ffree}", str(folder)],
        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    assert remounted.returncode == 0, "tmpfs would not take nr_inodes"
    assert os.statvfs(folder).f_ffree == 0


def name_ending_the_path_at_max_path(folder):
    """The destination is MAX_PATH long; "<name>.~vu-..." would pass it."""
    return "m" * (MAX_PATH - len(folder) - 1 - 4) + ".dat"


def name_at_the_limit(folder):
    """As long as MAX_PATH lets a name be in the engine's shortest folder
    (Y:\\e\\Partition\\, 244 characters: Wine's ANSI calls take no longer
    path, so 255 cannot be reached); "<name>.~vu-..." passes 255."""
    name = "n" * (MAX_PATH - len(folder) - 1 - 4) + ".dat"
    assert len(name) + len(".~vu-12345678") > 255
    return name


ROWS = [
    pytest.param(Row("size=16m", 112, long_form, 0, fault=use_up_inodes), id="no-free-inode"),
    pytest.param(Row("size=1m", 112, short_form, 2, name=name_ending_the_path_at_max_path),
                 id="temporary-name-past-max-path"),
    pytest.param(Row("size=1m", 112, short_form, 2, name=name_at_the_limit, short_paths=True),
                 id="name-at-the-limit"),
    # Room for all of it: only the cut can stop the copy.
    pytest.param(Row("size=2g", 1006, long_form, 1, cut=True), id="source-cut-short"),
]

DRIVE = "y:"


@pytest.mark.parametrize("threads", [1, 4], ids=["one-at-a-time", "pool"])
@pytest.mark.parametrize("row", ROWS)
def test_the_old_file_stays(request, cases, unprivileged, row, threads):
    layout = {"engine": "e", "package": "p"} if row.short_paths else {}
    case = cases.new("kept-" + request.node.callspec.id, unprivileged=True, **layout)
    drive = unprivileged.path / "dosdevices" / DRIVE
    if row.short_paths:
        if drive.is_symlink():
            drive.unlink()
        drive.symlink_to(case.dir)
        case.E, case.P = "Y:\\e", "Y:\\p"
        case.scenario = case.registration()
        folder, folder_win = case.eng / "Partition", f"{case.E}\\Partition"
        source_folder, source_win = case.pkg, case.P
    else:
        folder, folder_win = case.eng / "Partition/Docs", f"{case.E}\\Partition\\Docs"
        source_folder, source_win = case.pkg / "Docs", f"{case.P}\\Docs"
    name = row.name(folder_win)
    argument = name if row.short_paths else "Docs\\*"
    source = source_folder / name
    # What the folder holds already is put on the volume too.
    kept = case.dir / "before-mount"
    mounted = watch = None
    try:
        if folder.exists():
            shutil.copytree(folder, kept)
        folder.mkdir(parents=True, exist_ok=True)
        mount_tmpfs(folder, row.volume)
        mounted = True
        if kept.exists():
            shutil.copytree(kept, folder, dirs_exist_ok=True)
        before = sorted(p.name for p in folder.iterdir())
        old = pattern(7, OLD_SIZE)
        case.write(folder / name, old)
        if row.cut:
            case.write(source, pattern(101, CUT_TO))
            os.truncate(source, CUT_FROM)
        else:
            case.write(source, pattern(53, NEW_SIZE))
        case.script("Copy", argument, "SetVer")
        status = f"Could not copy file Copy {argument} "
        text_file = case.dir / "syserr.txt"
        case.say(f"syserr {row.code} {win(text_file)}")
        case.start_app()
        case.say("wait-status Ready", "click 1006", f"wait-status {status}", "click 1011",
                 "wait-exit 0")
        row.fault(folder, source)
        watch = FolderWatch(folder)
        cut = []

        def cut_once_written():
            # A temporary file has taken bytes: the copy is reading.
            if row.cut and not cut and any(kind == "written" and n != name
                                           for kind, n in watch.events()):
                os.truncate(source, CUT_TO)
                cut.append(True)

        case.drive(while_running=cut_once_written, VELTRANA_COPY_THREADS=str(threads))
        watch.events()
        assert not row.cut or cut, "the copy ended before the source could be cut"
        text = text_file.read_bytes().decode("cp1252")
        assert text, f"no system text for code {row.code}"
        assert case.log() == crlf(
            *case.log_ready(), "Proceed !!!",
            f"failed copy file {source_win}\\{name} to {folder_win}\\{name} - unknown error - "
            f"system returns {text}",
            "ProcessScriptFile: lastError = 123", f"ProcessScriptFile: {status}",
            "Files copied : 0", "Exit Requested")
        assert (folder / name).read_bytes() == old, "the old file is torn"
        # The names the copy made: temporary files of the expected form,
        # each removed again; nothing moved onto the old file.
        made = [n for kind, n in watch.seen if kind == "made"]
        assert len(made) == row.tries, made
        assert all(row.made(name).fullmatch(n) for n in made), made
        assert all(("removed", n) in watch.seen for n in made), watch.seen
        assert not any(kind == "moved in" for kind, _ in watch.seen), watch.seen
        assert sorted(p.name for p in folder.iterdir()) == sorted(before + [name])
        assert lines_of(case.wiz / "veltrana.ver") == crlf("version 150")
    finally:
        if watch is not None:
            watch.close()
        if mounted:
            subprocess.run(["umount", "-l", str(folder)])
        if row.short_paths and drive.is_symlink():
            drive.unlink()
