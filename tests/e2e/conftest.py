"""The Windows program under Wine on a private X display: one display and one
Wine prefix for the whole run (the unprivileged user's prefix made on first
use), a folder per test, and the driver's result, output and a screenshot
attached to a failing test's report."""

import os
import shutil
import signal
import tempfile
from pathlib import Path

import pytest

from harness import ROOT, Case, Display, Prefix, Programs, leftovers

FAILED = pytest.StashKey[bool]()
CASES = pytest.StashKey[list]()
SESSION = pytest.StashKey["Session"]()


def pytest_addoption(parser):
    group = parser.getgroup("veltrana", "end-to-end tests under Wine")
    group.addoption("--build-dir", default=str(ROOT / "build/windows"),
                    help="the windows preset's build folder (default: build/windows)")
    group.addoption("--keep-work", action="store_true",
                    help="keep the work folder when every test passed")


def pytest_configure(config):
    # A terminated run stops its display and Wine servers as an interrupted one does.
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGHUP, interrupt)


def pytest_sessionstart(session):
    missing = Programs(session.config.getoption("--build-dir")).missing()
    if missing:
        raise pytest.UsageError("missing %s (build the windows preset)"
                                % ", ".join(map(str, missing)))


class Session:
    def __init__(self, config):
        self.config = config
        self.programs = Programs(config.getoption("--build-dir"))
        self.work = Path(tempfile.mkdtemp(prefix="veltrana-e2e.", dir="/tmp"))
        self.display = None
        self.prefix = None
        self.user_prefix = None
        self.user_error = None
        self.dpi_prefix = None
        self.dpi_error = None
        self.restarts = []
        self.kept = False

    def start(self):
        self.display = Display(self.work)
        self.prefix = Prefix(self.work, self.display)
        self.prefix.make()

    def unprivileged(self):
        """The unprivileged user's prefix below WORK/u, made on first use."""
        if self.user_prefix is None and self.user_error is None:
            self.work.chmod(0o711)
            self.user_prefix = Prefix(self.work / "u", self.display, unprivileged=True)
            (self.user_prefix.work / "s").mkdir(parents=True)
            try:
                self.user_prefix.make()
            except RuntimeError as error:
                self.user_error = f"unprivileged Wine could not be started: {error}"
        if self.user_error:
            pytest.fail(self.user_error, pytrace=False)
        return self.user_prefix

    def dpi(self):
        """A prefix below WORK/dpi for the tests that change the system DPI,
        so that no other test runs at theirs (made on first use)."""
        if self.dpi_prefix is None and self.dpi_error is None:
            self.dpi_prefix = Prefix(self.work / "dpi", self.display)
            (self.dpi_prefix.work / "s").mkdir(parents=True)
            try:
                self.dpi_prefix.make()
            except RuntimeError as error:
                self.dpi_error = f"the DPI tests' Wine could not be started: {error}"
        if self.dpi_error:
            pytest.fail(self.dpi_error, pytrace=False)
        return self.dpi_prefix

    def prefixes(self):
        return [p for p in (self.prefix, self.user_prefix, self.dpi_prefix)
                if p is not None]

    def note_restart(self, run):
        self.restarts.append(str(run.scenario))

    def stop(self):
        """Stops the servers and the display; returns the processes of the
        run that were still there once the servers had stopped."""
        left = []
        try:
            for prefix in self.prefixes():
                prefix.stop()
            left = leftovers(self.prefixes())
            for line in left:
                try:
                    os.kill(int(line.split()[0]), signal.SIGKILL)
                except OSError:
                    pass
        finally:
            if self.display is not None:
                self.display.stop()
        return left


@pytest.fixture(scope="session")
def session(request):
    wine = Session(request.config)
    request.config.stash[SESSION] = wine
    started = False
    try:
        try:
            wine.start()
        except RuntimeError as error:
            pytest.exit(f"no Wine session: {error}", returncode=1)
        started = True
        yield wine
    finally:
        left = wine.stop()
        wine.kept = bool(not started or left or request.session.testsfailed
                         or request.config.getoption("--keep-work"))
        if not wine.kept:
            shutil.rmtree(wine.work, ignore_errors=True)
    # Once the servers are stopped nothing of the run may remain.
    assert left == [], "processes left after the servers stopped"


@pytest.fixture(scope="session")
def unprivileged(session):
    """The unprivileged user's prefix, for tests that need read-only files
    to act as on Windows (made on first use, about 5 s)."""
    return session.unprivileged()


@pytest.fixture(scope="session")
def dpi_prefix(session):
    """The prefix whose system DPI the DPI tests set (made on first use,
    about 10 s)."""
    return session.dpi()


class Cases:
    """Makes the test's engine-and-package folders (see harness.Case)."""

    def __init__(self, request, session):
        self.request = request
        self.session = session
        request.node.stash[CASES] = []

    def new(self, name, unprivileged=False, prefix=None, **layout):
        """PREFIX, when given, is one of the session's (see Session.dpi)."""
        if prefix is None:
            prefix = self.session.unprivileged() if unprivileged else self.session.prefix
        case = Case(self.session, prefix, prefix.work / "s" / name, **layout)
        self.request.node.stash[CASES].append(case)
        return case


@pytest.fixture
def cases(request, session):
    yield Cases(request, session)
    # Every program the test started has ended (within a few seconds).
    left = leftovers(session.prefixes(), with_services=False)
    if not left and not request.node.stash.get(FAILED, False):
        for case in request.node.stash[CASES]:
            shutil.rmtree(case.dir, ignore_errors=True)
    assert not left, "processes left behind:\n" + "\n".join(left)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if not report.failed:
        return
    item.stash[FAILED] = True
    if report.when != "call":
        return
    for case in item.stash.get(CASES, []):
        report.sections.append(("work folder (kept)", str(case.dir)))
        for run in case.runs:
            text = run.result_text()
            if run.screenshot:
                text += f"\nscreenshot: {run.screenshot}"
            report.sections.append((f"driver result {run.result.name}", text))
            if run.output.exists() and run.output.stat().st_size:
                report.sections.append((f"driver output {run.output.name}",
                                        run.output.read_bytes().decode("cp1252", "replace")))
        log = case.pkg / "instal.log"
        if log.exists():
            report.sections.append(
                ("instal.log", log.read_bytes().decode("cp1252", "replace").replace("\r", "")))


def pytest_terminal_summary(terminalreporter, config):
    wine = config.stash.get(SESSION, None)
    if wine is None:
        return
    for scenario in wine.restarts:
        terminalreporter.write_line(f"Wine start-up died before the driver ran, "
                                    f"started again: {scenario}")
    if wine.kept:
        terminalreporter.write_line(f"work folder kept: {wine.work}")
