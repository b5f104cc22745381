"""What Windows reads from the two program files, read back from the built
files with pefile: the version resource (Properties, file-version detection
rules), the manifest (elevation, Windows versions, DPI awareness), the icon's
images and the main window's tab order. Needs no Wine."""

import struct
import xml.etree.ElementTree as ET

import pefile
import pytest

from harness import Programs
from pe_resources import dialog_template, resource

VERSION = "1.51.0.0"
LEGAL_NOTICE_ID = -1  # the About box's static texts carry no id
ABOUT_DIALOG, MAIN_DIALOG, ICON_GROUP = 103, 102, 130

# file, FileDescription, requestedExecutionLevel
PROGRAMS = [
    ("veltrana-upgrade.exe", "Veltrana Upgrade to 1.51", "requireAdministrator"),
    ("veltrana-check.exe", "Veltrana Upgrade 1.51 package checker", "asInvoker"),
]

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

ICON_SIZES = [16, 24, 32, 48, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"

WS_TABSTOP = 0x00010000
VFT_APP = 1
VOS_NT_WINDOWS32 = 0x00040004


@pytest.fixture(scope="module")
def build(request):
    return Programs(request.config.getoption("--build-dir")).build


def open_pe(build, name):
    return pefile.PE(str(build / name), fast_load=False)


def version_strings(pe):
    """{language and code page: {key: value}} and the Translation pairs."""
    tables, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode()
                                                 for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                pairs = var.entry.get(b"Translation", "").split()
                translations += [(int(pairs[i], 16), int(pairs[i + 1], 16))
                                 for i in range(0, len(pairs), 2)]
    return tables, translations


@pytest.mark.parametrize("name, description, level", PROGRAMS,
                         ids=[p[0] for p in PROGRAMS])
def test_version_resource(build, name, description, level):
    pe = open_pe(build, name)
    assert hasattr(pe, "VS_FIXEDFILEINFO"), "no version resource"
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(n) for n in VERSION.split(".")]
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls)
    assert fixed.FileType == VFT_APP
    assert fixed.FileOS == VOS_NT_WINDOWS32
    tables, translations = version_strings(pe)
    # Explorer looks the strings up by the language and code page that
    # Translation names.
    assert translations == [(0x0409, 1252)]
    assert [lang.upper() for lang in tables] == ["040904E4"]
    strings = next(iter(tables.values()))
    _, about = dialog_template(resource(pe, pefile.RESOURCE_TYPE["RT_DIALOG"], ABOUT_DIALOG))
    notices = [c["text"] for c in about if c["id"] == LEGAL_NOTICE_ID
               and isinstance(c["text"], str) and c["text"].startswith("(c)")]
    assert len(notices) == 1, about
    assert strings == {
        "CompanyName": "Veltrana",
        "FileDescription": description,
        "FileVersion": VERSION,
        "InternalName": name.removesuffix(".exe"),
        "LegalCopyright": notices[0],
        "OriginalFilename": name,
        "ProductName": "Veltrana Upgrade",
        "ProductVersion": VERSION,
    }


@pytest.mark.parametrize("name, description, level", PROGRAMS,
                         ids=[p[0] for p in PROGRAMS])
def test_manifest(build, name, description, level):
    pe = open_pe(build, name)
    # Id 1: the manifest the loader applies to a program.
    data = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)
    assert data is not None, "no manifest"
    root = ET.fromstring(data)
    assert root.tag == ASM_V1 + "assembly"
    identity = root.find(ASM_V1 + "assemblyIdentity")
    assert identity.get("version") == VERSION
    levels = [(e.get("level"), e.get("uiAccess"))
              for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    assert levels == [(level, "false")]
    supported = [e.get("Id") for e in root.findall(
        f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")]
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in supported]
    assert not missing, f"no supportedOS for {', '.join(missing)}"
    assert sorted(supported) == sorted(SUPPORTED_OS), supported
    # Read only where Windows looks for it.
    aware = [e.text for e in root.findall(
        f"{ASM_V3}application/{ASM_V3}windowsSettings/{WINDOWS_SETTINGS}dpiAware")]
    assert aware == ["true"]
    controls = [e.get("name") for e in root.iter(ASM_V1 + "assemblyIdentity")]
    assert "Microsoft.Windows.Common-Controls" in controls
    assert root.findtext(ASM_V1 + "description") == description


@pytest.mark.parametrize("name", [p[0] for p in PROGRAMS])
def test_icon_images(build, name):
    pe = open_pe(build, name)
    group = resource(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"], ICON_GROUP)
    assert group is not None, "no icon group"
    _, kind, count = struct.unpack_from("<HHH", group)
    assert kind == 1
    found = {}
    for i in range(count):
        width, height, _, _, _, bits, size, ident = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        assert width == height, f"image {ident}: {width}x{height}"
        image = resource(pe, pefile.RESOURCE_TYPE["RT_ICON"], ident)
        assert image is not None, f"image {ident} named by the group is missing"
        assert len(image) == size, f"image {ident}: {len(image)} bytes, the group says {size}"
        if image.startswith(PNG_SIGNATURE):
            png_width, png_height = struct.unpack_from(">II", image, 16)
            assert image[12:16] == b"IHDR"
            found[width] = ("PNG", png_width, png_height)
        else:
            header, bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<IiiHH", image)
            assert header == 40
            assert bmp_bits == bits
            # The height counts the colour image and the mask.
            found[width] = ("bitmap", bmp_width, bmp_height // 2)
    assert sorted(found) == ICON_SIZES
    for size, (form, width, height) in found.items():
        assert (width, height) == (size, size), f"{size} px entry holds {width}x{height}"
        assert form == ("PNG" if size == 256 else "bitmap"), f"{size} px image is a {form}"


def test_main_window_tab_order(build):
    pe = open_pe(build, "veltrana-upgrade.exe")
    _, controls = dialog_template(resource(pe, pefile.RESOURCE_TYPE["RT_DIALOG"], MAIN_DIALOG))
    # Template order is tab order: Proceed, Exit, About, then the box.
    assert [c["id"] for c in controls] == [1006, 1011, 1010, 1001]
    assert all(c["style"] & WS_TABSTOP for c in controls)
    # In that order the buttons stand in one column from top to bottom, so
    # Tab follows the screen.
    buttons = controls[:3]
    assert [c["text"] for c in buttons] == ["Proceed", "Exit", "About"]
    assert [c["y"] for c in buttons] == sorted(c["y"] for c in buttons)
    assert len({c["x"] for c in buttons}) == 1
    assert controls[3]["cls"] == 0x0081  # the edit box, last
