#!/usr/bin/env python3
"""Makes the sample installation and upgrade package for the demo and tests.

  make_sample.py OUT [--installer PATH] [--host]

OUT/Tavo is an installed engine with Veltrana 1.40 in English, OUT/Veltrana151
the upgrade package. The package's engine installer is PATH copied to
Install\\tavosetup.exe, or with --host a shell script Install\\tavosetup.cmd
for the Linux stand-in.
"""
import argparse
import os
import shutil
import stat

SCRIPT = """\
Copy Dms\\Library
Copy Dms\\Images\\*
Copy Dms\\tavo.cfg
CopyLang .wiz
CopyLang .htm
TavoInstall Install\\tavosetup 1.51
MoveMenu
RenameLang Start.old Start.bak
RenameLang Aide.htm Help.htm
SetVer
"""

HOST_INSTALLER = """\
#!/bin/sh
# Stand-in for the engine's installer: finds the engine in the stand-in's
# registry file and records the update. Started as the command interpreter
# starts a .cmd: with the one argument nil.
[ $# -eq 1 ] && [ "$1" = nil ] || exit 2
line=$(grep -i '^tavo_file\\\\shell\\\\open\\\\command' "$VELTRANA_REGISTRY_FILE") || exit 3
cmd=${line#*	}
cmd=${cmd#\\"}
win=${cmd%\\\\*}
dir=/$(printf '%s' "${win#Z:\\\\}" | tr '\\\\' /)
printf 'update 1.51\\r\\n' >> "$dir/vorx.ini"
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("cp1252").replace(b"\n", b"\r\n"))


def make_engine(root):
    eng = os.path.join(root, "Tavo")
    write(os.path.join(eng, "tavo.exe"), "sample engine program\n")
    write(os.path.join(eng, "vorx.ini"), "[engine]\nname Tavo\nupdate 1.40\n")
    part = os.path.join(eng, "Partition", "Dms")
    for i in range(20):
        write(os.path.join(part, "Library", "Core", f"module{i:02}.dat"),
              f"module {i} version 1.40\n")
    # Copy needs its destination folders to exist.
    os.makedirs(os.path.join(part, "Images"), exist_ok=True)
    wiz = os.path.join(part, "Wizard")
    write(os.path.join(wiz, "Models", "lang.ndx"), "english\n")
    write(os.path.join(wiz, "Models", "base.mdl"), "model\n")
    write(os.path.join(wiz, "veltrana.ver"),
          "version 140\nname Veltrana\\ v.\\ 1.40\n")
    write(os.path.join(wiz, "english", "Start.old"), "old start page\n")
    write(os.path.join(wiz, "english", "Welcome.wiz"), "welcome 1.40\n")
    for name in ("main.mnu", "tools.mnu", "help.mnu"):
        write(os.path.join(wiz, "Menu", "english", name), f"menu {name}\n")
    return eng


def make_package(root, installer, host):
    pkg = os.path.join(root, "Veltrana151")
    write(os.path.join(pkg, "setup.ini"), SCRIPT)
    dms = os.path.join(pkg, "Dms")
    # A few hundred files in nested folders.
    for area in ("Core", "Forms", "Reports", "Scripts", "Templates"):
        for sub in range(4):
            for i in range(12):
                write(os.path.join(dms, "Library", area, f"Set{sub}",
                                   f"item{i:02}.dat"),
                      f"{area} {sub} {i} version 1.51\n")
        write(os.path.join(dms, "Library", area, "Set0", "Nested", "Deep",
                           "deep.dat"), f"{area} deep\n")
    for i in range(40):
        write(os.path.join(dms, "Images", f"picture{i:02}.bmp"), f"bitmap {i}\n")
    write(os.path.join(dms, "Images", "Icons", "app.ico"), "icon\n")
    write(os.path.join(dms, "tavo.cfg"), "engine settings 1.51\n")
    for lang, pages in (("english", ("Welcome", "Finish", "Options")),
                        ("french", ("Bienvenue", "Fin", "Options"))):
        base = os.path.join(dms, "Wizard", lang)
        for page in pages:
            write(os.path.join(base, page + ".wiz"), f"{lang} {page} 1.51\n")
            write(os.path.join(base, page + ".htm"), f"<p>{lang} {page}</p>\n")
        write(os.path.join(base, "Pages.wiz", "page1.htm"), f"{lang} page 1\n")
        write(os.path.join(base, "readme.txt"), f"{lang} notes, not copied\n")
    write(os.path.join(dms, "Wizard", "french", "Aide.htm"), "aide\n")
    inst = os.path.join(pkg, "Install")
    os.makedirs(inst, exist_ok=True)
    if host:
        path = os.path.join(inst, "tavosetup.cmd")
        with open(path, "w") as f:
            f.write(HOST_INSTALLER)
        os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP)
    elif installer:
        shutil.copy(installer, os.path.join(inst, "tavosetup.exe"))
    return pkg


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--installer")
    parser.add_argument("--host", action="store_true")
    args = parser.parse_args()
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    make_engine(args.out)
    make_package(args.out, args.installer, args.host)


if __name__ == "__main__":
    main()
