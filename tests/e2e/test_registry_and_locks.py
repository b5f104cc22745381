"""What a plain user could write to steer or stop an elevated run: a
registration of the engine in their own HKEY_CURRENT_USER\\Software\\Classes,
and an object of a lock's name made before the run starts. Wine keeps the
user's classes out of HKEY_CLASSES_ROOT and has no private namespaces, so
here the locks keep their global names, and an object of such a name that no
upgrade made is passed by."""

import pytest

from harness import crlf, win

FNV_OFFSET, FNV_PRIME = 14695981039346656037, 1099511628211


def lock_name(kind, folder):
    """The global name of the lock on FOLDER (as the program names it)."""
    value = FNV_OFFSET
    for byte in folder.replace("/", "\\").lower().encode("cp1252"):
        value = ((value ^ byte) * FNV_PRIME) % 2**64
    return f"Global\\VeltranaUpgrade.{kind}-{value:016x}"


def test_machines_registration_wins_over_the_users(cases, session):
    """A user's registration pointing at a folder of their own is not where
    the run goes while the machine has one."""
    case = cases.new("registration_machine_first")
    theirs = case.dir / "theirs"
    (theirs / "Partition/Dms/Wizard/english").mkdir(parents=True)
    case.write(theirs / "Partition/Dms/Wizard/Models/lang.ndx", b"english\r\n")
    case.write(theirs / "Partition/Dms/Wizard/veltrana.ver", b"version 140\r\n")
    case.script("SetVer")
    user_key = "tavo_file\\shell\\open\\command"
    case.say(f'reg-set-user {user_key} "{win(theirs)}\\tavo.exe" "%1"',
             f"run 0 {win(session.programs.app)} {case.P} -- /quiet",
             "reg-del-user tavo_file")
    case.drive()
    assert case.log()[:2] == crlf(*case.log_dirs())
    assert (case.wiz / "veltrana.ver").read_bytes().startswith(b"version 150\r\n")
    assert (theirs / "Partition/Dms/Wizard/veltrana.ver").read_bytes() == b"version 140\r\n"


@pytest.mark.parametrize("kind", ["mutex", "denied", "event"])
def test_squatted_lock_names_do_not_stop_the_upgrade(cases, session, kind):
    """Both lock names made first by another program: as a mutex of default
    security (no upgrade's owner), one that nobody may open, or an object of
    another kind. The quiet run upgrades all the same."""
    case = cases.new("squatted_" + kind)
    case.script("SetVer")
    case.say(f"squat {lock_name('package', case.P)} {kind}",
             f"squat {lock_name('engine', case.E)} {kind}",
             f"run 0 {win(session.programs.app)} {case.P} -- /quiet")
    case.drive()
    assert case.log()[-3:] == crlf("ProcessScriptFile: Done", "Files copied : 0",
                                   "Exit Requested")
    assert (case.wiz / "veltrana.ver").read_bytes().startswith(b"version 150\r\n")
    assert len((case.wiz / "veltrana.ver").read_bytes().splitlines()) == 3


def test_locks_are_taken_under_those_names_owned_by_administrators(cases, session):
    """The names that the squat test makes are the ones a run takes (it
    would pass with any others), and the run's lock is owned by the
    Administrators group, which is how a later run knows it for another
    upgrade's."""
    case = cases.new("lock_names")
    case.script("SetVer")
    case.start_app()
    case.say("wait-status Ready", f"expect-lock {lock_name('package', case.P)}",
             f"expect-lock {lock_name('engine', case.E)}", "click 1011", "wait-exit 0")
    case.drive()
