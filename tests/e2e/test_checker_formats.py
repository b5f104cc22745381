"""veltrana-check.exe's reports as CI and editors read them: findings with
path, line, column and code, JSON and SARIF documents at every exit, and
--disable and --version."""

import json
from pathlib import Path

import jsonschema
import pytest

from test_quiet import run_checker

SCHEMA = Path(__file__).with_name("sarif-2.1.0-minimal.schema.json")


def broken(cases, name):
    """A package whose script has an unknown word, indented, on line 2."""
    case = cases.new(name)
    case.write(case.pkg / "setup.ini", b"SetVer\r\n   Cpy a.txt\r\n")
    case.drive()  # registers the engine
    return case


def test_text_findings_name_the_path_as_typed(cases, session):
    case = broken(cases, "check_text")
    code, out = run_checker(session, case, "pkg")
    assert code == 2
    assert (b"\npkg/setup.ini:2:4: error: Cpy: not a script keyword: the run would stop here "
            b"with \"Unknown command\" [VC101]\r\n") in out, out


def test_sarif_places_findings_on_the_scripts_lines(cases, session):
    """The keys of a SARIF 2.1.0 log that code-scanning views read, and the
    log valid against our minimal schema of them."""
    case = broken(cases, "check_sarif")
    code, out = run_checker(session, case, "--format", "sarif", "pkg")
    assert code == 2
    log = json.loads(out)
    jsonschema.validate(log, json.loads(SCHEMA.read_text()),
                        format_checker=jsonschema.FormatChecker())
    assert log["version"] == "2.1.0" and "sarif-schema-2.1.0" in log["$schema"]
    [run] = log["runs"]
    driver = run["tool"]["driver"]
    assert (driver["name"], driver["version"]) == ("veltrana-check", "1.51")
    ids = [rule["id"] for rule in driver["rules"]]
    assert len(ids) == len(set(ids)) and {"VC101", "VC201", "VC301"} <= set(ids)
    [result] = run["results"]
    assert result["ruleId"] == "VC101" == ids[result["ruleIndex"]]
    assert result["level"] == "error"
    assert result["message"]["text"].startswith("Cpy: not a script keyword")
    place = result["locations"][0]["physicalLocation"]
    assert place["artifactLocation"]["uri"] == "pkg/setup.ini"
    assert place["region"] == {"startLine": 2, "startColumn": 4}
    assert run["invocations"][0] == {"executionSuccessful": True, "exitCode": 2}


# arguments, exit code: each prints one document in each format.
EXITS = [(["--bogus"], 3), (["no-such-package"], 3), (["--version"], 0), (["pkg"], 2)]


@pytest.mark.parametrize("form", [["--json"], ["--format", "json"], ["--format", "sarif"]],
                         ids=["json", "format-json", "sarif"])
def test_every_exit_prints_one_document(cases, session, form, request):
    case = broken(cases, "check_exits_" + request.node.callspec.id)
    for arguments, expected in EXITS:
        code, out = run_checker(session, case, *form, *arguments)
        assert code == expected, arguments
        document = json.loads(out)
        if form[-1] == "sarif":
            jsonschema.validate(document, json.loads(SCHEMA.read_text()))
            invocation = document["runs"][0]["invocations"][0]
            assert invocation["exitCode"] == expected
            assert invocation["executionSuccessful"] == (expected != 3)
        else:
            assert document["schemaVersion"] == 2 and document["exitCode"] == expected
            assert ("error" in document) == (expected == 3), arguments


def test_version(cases, session):
    case = cases.new("check_version")
    code, out = run_checker(session, case, "--version")
    assert (code, out.rstrip(b"\r\n")) == (0, b"veltrana-check 1.51")


def test_disable_leaves_out_its_codes(cases, session):
    case = broken(cases, "check_disable")
    case.write(case.pkg / "setup.ini", b"Copy Nothing\\*\r\nCopy a.txt\r\n")
    case.write(case.pkg / "a.txt", b"a\r\n")
    for disabled, expected_code, codes in [(None, 1, ["VC201", "VC204"]),
                                           ("VC204", 1, ["VC201"]),
                                           ("vc201,VC204", 0, [])]:
        args = ["--json", "pkg"] + (["--disable", disabled] if disabled else [])
        code, out = run_checker(session, case, *args)
        assert code == expected_code, disabled
        assert [f["code"] for f in json.loads(out)["findings"]] == codes, disabled
    code, out = run_checker(session, case, "--json", "--disable", "VC999", "pkg")
    assert code == 3 and json.loads(out)["exitCode"] == 3


def one_document(out):
    """The bytes of exactly one JSON document as the checker prints it, in
    text mode: nothing before it, nothing after it."""
    document = json.loads(out)
    expected = (json.dumps(document, indent=2, ensure_ascii=False) + "\n").replace("\n", "\r\n")
    assert out == expected.encode(), out
    return document


def test_installed_prints_only_when_upgraded(cases, session):
    """A detection rule takes any output with exit 0 for "installed":
    standard output holds the one line once upgraded, and nothing else, ever."""
    case = broken(cases, "check_installed")
    assert run_checker(session, case, "--installed") == (1, b"")
    for extra in (["--help"], ["--version"], ["--bogus"], ["--engine"]):
        assert run_checker(session, case, "--installed", *extra) == (3, b""), extra
    case.write(case.wiz / "veltrana.ver", b"version 150\r\nversion 151\r\n")
    line = f"Veltrana 1.51 is installed in {case.E}\r\n".encode()
    assert run_checker(session, case, "--installed") == (0, line)
    assert run_checker(session, case, "--installed", "--help") == (3, b"")
    code, out = run_checker(session, case, "--installed", "--json")
    assert code == 0 and one_document(out)["installed"] is True


# arguments, exit code: with a document asked for, standard output is that
# document and nothing more, whatever else goes wrong.
DOCUMENT_EXITS = [
    (["--json", "--bogus"], 3),
    (["--json", "--format", "text", "pkg"], 3),
    (["--format", "json", "--format", "text", "pkg"], 3),
    (["--json", "--disable"], 3),
    (["--json", "--disable", "VC999", "pkg"], 3),
    (["--json", "--language", "..\\x", "pkg"], 3),
    (["--json", "no-such-package"], 3),
    (["--json", "--help"], 0),
    (["--json", "pkg"], 2),
    (["--json", "--installed"], 1),
]


def test_a_document_is_all_of_standard_output(cases, session):
    case = broken(cases, "check_document_only")
    for arguments, expected in DOCUMENT_EXITS:
        code, out = run_checker(session, case, *arguments)
        assert code == expected, arguments
        document = one_document(out)
        assert document["exitCode"] == expected, arguments
        assert ("error" in document) == (expected == 3), arguments
