"""Which DLLs the two programs load: they import only KnownDLLs, which the
system takes from its own folder whatever lies beside a program, and load
bcrypt.dll at run time from the system folder. Under Wine a planted
bcrypt.dll beside the programs, with the loader told to prefer DLLs on disk
(as Windows does for every DLL that is no KnownDLL), is never loaded while
the programs hash a package."""

import shutil

import pefile
import pytest

from harness import crlf, run_logged, win

# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs of
# Windows 10 and 11 (ntdll is always the system's).
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",
    "difxapi.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}
PROGRAMS = ["veltrana-upgrade.exe", "veltrana-check.exe"]
# What Wine's loader is told: a DLL on disk before its builtin one.
PREFER_DISK = {"WINEDLLOVERRIDES": "bcrypt=n,b"}
# Wine's own start-up sometimes dies before the program runs: exit 1 and
# nothing written.
STARTS = 3


def imports(path):
    """The DLLs of the import table and of the delay-load table, and the
    names imported from each."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    found = {}
    for table in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, table, []):
            names = {i.name.decode() for i in entry.imports if i.name}
            found.setdefault(entry.dll.decode().lower(), set()).update(names)
    return found


@pytest.mark.parametrize("name", PROGRAMS)
def test_programs_import_only_known_dlls(request, name):
    build = request.config.getoption("--build-dir")
    found = imports(f"{build}/{name}")
    assert sorted(set(found) - KNOWN_DLLS) == []
    # What makes every later load take the system folder.
    assert "SetDefaultDllDirectories" in found["kernel32.dll"]


def run_wine(case, argv, out, cwd, **env):
    """A Wine program run in CWD with ENV added; its exit code."""
    for _ in range(STARTS):
        code = run_logged(case.prefix.command(["wine", *argv]), case.dir / out, 120,
                          env=case.prefix.env(**env), cwd=cwd,
                          errors=case.dir / (out + ".err"))
        if code != 1 or (case.dir / (out + ".err")).stat().st_size:
            break
    return code


def test_planted_bcrypt_loads_into_a_program_that_imports_it(cases, session):
    """The control: without it, a plant that never loads would prove nothing."""
    case = cases.new("planted_control", installed=False)
    folder = case.dir / "downloads"
    folder.mkdir()
    build = session.programs.build / "tests/e2e"
    shutil.copy(build / "planted/bcrypt.dll", folder)
    shutil.copy(build / "bcrypt-importer.exe", folder)
    code = run_wine(case, [str(folder / "bcrypt-importer.exe")], "importer.out", folder,
                    **PREFER_DISK)
    marker = folder / "bcrypt.dll.loaded"
    assert marker.exists(), f"the plant did not load (exit {code})"
    assert "bcrypt-importer.exe" in marker.read_bytes().decode("utf-16-le")
    # The plant exports nothing: the program cannot start.
    assert code != 0


def test_planted_bcrypt_beside_both_programs_is_never_loaded(cases, session):
    """Both programs in the package with a bcrypt.dll beside them: the
    checker writes the manifest and the quiet run verifies it and upgrades,
    and the plant never runs."""
    case = cases.new("planted_package")
    for name in PROGRAMS:
        shutil.copy(session.programs.build / name, case.pkg)
    shutil.copy(session.programs.build / "tests/e2e/planted/bcrypt.dll", case.pkg)
    case.write(case.pkg / "Data/x.dat", b"x\r\n")
    (case.eng / "Partition/Data").mkdir(parents=True)
    case.script("Copy", "Data\\*", "SetVer")
    case.drive()  # registers the engine
    code = run_wine(case, [str(case.pkg / "veltrana-check.exe"), "--write-manifest", "pkg"],
                    "check.out", case.dir, **PREFER_DISK)
    assert code == 0, (case.dir / "check.out").read_bytes()
    assert (case.dir / "check.out").read_bytes().rstrip(b"\r\n") == \
        b"wrote pkg/manifest.sha256: 5 files"
    case.say(f"run 0 {case.P}\\veltrana-upgrade.exe {case.P} -- /quiet")
    case.drive(**PREFER_DISK)
    assert (case.eng / "Partition/Data/x.dat").read_bytes() == b"x\r\n"
    assert case.log()[-3:] == crlf("ProcessScriptFile: Done", "Files copied : 1",
                                   "Exit Requested")
    assert not (case.pkg / "bcrypt.dll.loaded").exists()
