"""The program copies a file through handles of its own, not through the
system's CopyFileA. copy-faults.exe (tests/e2e/copy_faults.cpp) runs each
fault through both on the same fixture and requires the same result, log line
(system error code and text) and files on disk: contents, attributes and
last-write time."""

import os

from harness import chown_tree, small_volume, win


def play(case, *args, after_chown=lambda: None):
    exe = case.session.programs.build / "tests/e2e/copy-faults.exe"
    work = case.dir / "work"
    work.mkdir()
    if case.prefix.unprivileged:
        chown_tree(case.dir)
    after_chown()
    out = case.dir / "copy-faults.out"
    code = case.prefix.run(["wine", str(exe), win(work), *args], out, 300)
    text = out.read_bytes().decode("cp1252", "replace")
    assert code == 0 and text.rstrip().endswith(" 0 failed"), text
    return text


def test_faults_of_the_copy(cases):
    """New and overwritten destinations, empty and multi-chunk sources, a
    read-only, hidden and system destination, a read-only source, missing or
    locked sources and destinations, a folder either side, a missing folder,
    and the source as its own destination (also in another case)."""
    case = cases.new("copy-faults", installed=False)
    text = play(case)
    assert "pass locked source" in text and "code 32" in text


def test_faults_of_the_copy_on_a_full_disk(cases):
    """A destination on a file system of 64 KiB: new, and overwritten."""
    case = cases.new("copy-faults-full", installed=False)
    full = case.dir / "full"
    full.mkdir()
    with small_volume(full):
        text = play(case, "--full", win(full))
        assert "code 112" in text


def test_faults_of_the_copy_unprivileged(cases):
    """As a user whom the permission bits bind: a read-only destination of
    ours is replaced; one of another owner, and a folder we cannot write,
    refuse; a writable file of another owner is replaced without its times."""
    case = cases.new("copy-faults-user", unprivileged=True, installed=False)
    foreign = case.dir / "foreign"
    foreign.mkdir()
    (foreign / "ro.txt").write_bytes(b"ro\r\n")
    (foreign / "rw.txt").write_bytes(b"rw\r\n")

    def keep_root():
        # The user owns the case folder; these stay root's.
        os.chown(foreign, 0, 0)
        os.chmod(foreign, 0o755)
        for name, mode in (("ro.txt", 0o444), ("rw.txt", 0o666)):
            os.chown(foreign / name, 0, 0)
            os.chmod(foreign / name, mode)

    text = play(case, "--user", win(foreign), after_chown=keep_root)
    assert "pass read-only destination of another owner" in text and "code 5" in text


def test_copy_in_place_on_a_full_disk(cases):
    """A folder that takes no new file, on a file system of 64 KiB, holding a
    writable old file: the copy is made in place, and where the new content
    does not fit it fails before a byte of the old file changes (Wine takes
    no allocation size, so the room is taken by writing the file's tail)."""
    case = cases.new("copy-faults-in-place", unprivileged=True, installed=False)
    volume = case.dir / "volume"
    volume.mkdir()
    with small_volume(volume):
        kept = volume / "kept"
        kept.mkdir()
        (kept / "old.dat").write_bytes(b"old\r\n")
        text = play(case, "--in-place", win(kept), after_chown=lambda: os.chmod(kept, 0o555))
        assert "pass in place, full disk" in text and "code 112" in text
        assert "pass in place, room for the new content" in text
