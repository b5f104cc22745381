/*
 * Checks an upgrade package by running the program's own start-up checks and then reading the
 * script for what its commands would do. One Checker carries the report, the in-memory run and the
 * installation through the steps, and the findings gather in that one report. The start-up result
 * decides how deep the check goes: a ready installation gets a dry run, followed by the files in
 * use and the room needed, which both rest on what the dry run recorded; otherwise the package
 * side alone is looked at. Disabled findings are dropped before the report is returned.
 */
#include <algorithm>

#include "checker.h"
#include "dry_run.h"
#include "file_operations.h"
#include "in_use.h"
#include "package_manifest.h"
#include "platform.h"
#include "script_checks.h"
#include "startup_checks.h"
#include "token_file.h"
#include "windows_path.h"

namespace {

// Each bad file of a package that holds a manifest: the program refuses it
// at start-up, naming the first.
void ReportManifest(Checker& checker, const manifest::Verdict& verdict) {
  for (const manifest::Problem& problem : verdict.problems) {
    // Stays as it is for Fault::Unreadable, whose case just breaks.
    Code code = Code::FileUnreadable;
    switch (problem.fault) {
      case manifest::Fault::Changed:
        code = Code::FileChanged;
        break;
      case manifest::Fault::Missing:
        code = Code::FileMissing;
        break;
      case manifest::Fault::Unlisted:
        code = Code::FileUnlisted;
        break;
      case manifest::Fault::Unreadable:
        break;
      case manifest::Fault::BadLine:
      case manifest::Fault::ListedTwice:
        code = Code::ManifestLine;
        break;
    }
    // A problem with a line in the manifest is placed there at column 1; any other gets 0 for
    // both, which stands for no place in a text.
    const bool inManifest = problem.line > 0;
    // Addresses are compared, not contents, so just the front element gets the start-up message.
    const bool first = &problem == &verdict.problems.front();
    checker.Report(
        {inManifest ? problem.line : 0, inManifest ? 1 : 0, {}}, code,
        manifest::Describe(problem) +
            (first ? ": the program would refuse the package at start-up "
                     "with \"" +
                         checker.Text(MessageId::PackageDamaged) + " " +
                         manifest::PlatformPath(problem.path) + "\""
                   : std::string(": the package is damaged")));
    // Report has just appended its finding, so back() is that one. The package folder itself, ".",
    // gives an empty name.
    checker.report().findings.back().file =
        problem.path == "." ? std::string() : problem.path;
  }
}

}  // namespace

CheckReport CheckPackage(const MessageCatalogue& catalogue,
                         const CheckOptions& options) {
  CheckReport report;
  RunReport nobody;
  Run run(catalogue, nobody);
  // The checker writes nothing: its log lines stay in memory.
  run.log().OpenInMemory();
  report.packageDir =
      NormalizePath(options.packageDir.empty() ? plat::CurrentDirectory()
                                               : options.packageDir);

  StartupOptions startup;
  startup.engineDir = options.engineDir;
  startup.language = options.language;
  startup.allManifestProblems = true;
  StartupResult checks = RunStartupChecks(run, startup);
  // A reference into checks, which the Checker refers to as well: the folder and language filled
  // in below reach it without being passed again.
  Installation& installation = checks.installation;
  const bool ready = checks.ready();
  Checker checker(report, run, installation);
  report.startupStatusId = NumberOf(checks.status);
  report.startupStatus = catalogue.Text(checks.status);
  // The checks verify the manifest once the script is found; the package
  // is worth verifying also where they stopped before.
  if (!checks.manifestChecked)
    checks.manifest = manifest::Verify(report.packageDir, false);
  ReportManifest(checker, checks.manifest);
  // An engine folder given by the caller counts as found whatever the checks say; without one,
  // NoEnginePath is the status that means there is none.
  report.engineFound =
      !options.engineDir.empty() || checks.status != MessageId::NoEnginePath;
  report.engineDir = installation.engineDir;
  report.installedVersion = installation.installedVersion;

  // Filled where no language is known; CheckScript then looks at CopyLang once for each of these
  // folders.
  std::vector<std::string> aloneLanguages;
  if (!report.engineFound) {
    // The package alone: its folder and the language given, if any.
    installation.sourceDir = report.packageDir;
    installation.language = options.language;
    if (options.language.empty()) {
      aloneLanguages = PackageLanguages(report.packageDir);
      if (aloneLanguages.empty())
        checker.Report({}, Code::NoLanguageFolder,
                       "the package has no Dms\\Wizard\\<language> "
                       "folder: no language could be upgraded");
    } else if (!FolderExists(report.packageDir + "\\Dms\\Wizard\\" +
                             options.language)) {
      checker.Report({}, Code::NoLanguageFolder,
                     "the package has no Dms\\Wizard\\" + options.language +
                         " folder: the program would "
                         "stop with \"" +
                         catalogue.Text(MessageId::LanguageNotAvailable) +
                         "\"");
    }
  } else if (checks.status == MessageId::VersionAlreadyOk) {
    checker.Report({}, Code::EngineUpgraded,
                   "the engine has Veltrana " + std::to_string(kTargetVersion) +
                       " or later already (version " +
                       std::to_string(installation.installedVersion) +
                       "): the program would stop at start-up with \"" +
                       report.startupStatus +
                       "\"; the package is checked alone, with no dry run");
  } else if (!ready && checks.status != MessageId::PackageDamaged) {
    const auto& lines = run.log().memoryLines();
    checker.Report({}, Code::StartupRefusal,
                   "the program would stop at start-up with \"" +
                       report.startupStatus + "\"" +
                       (lines.size() > 2 ? " (log: " + lines.back() + ")"
                                         : std::string()));
  }
  report.language = installation.language;
  // Start-up stopped before it settled on a language, so the package is looked at in each language
  // it carries.
  if (!ready && installation.language.empty()) {
    installation.sourceDir = report.packageDir;
    aloneLanguages = PackageLanguages(report.packageDir);
  }

  // The run reads the script from where the checks opened it; a check that
  // stopped earlier left it closed, and the words are still worth a look.
  if (!installation.script.IsOpen() &&
      !OpenTokenFile(installation.script, "setup.ini")) {
    if (checks.status != MessageId::NoScript)
      checker.Report({}, Code::NoScript,
                     "there is no setup.ini in the package");
  } else if (CheckScriptBytes(checker)) {
    // A dry run needs both a ready installation and a script that is single-byte text; with either
    // lacking, the two blocks further down are skipped.
    report.dryRun = ready;
    // A unit of 1 turns the rounding off, so the totals are plain bytes where the volume does not
    // tell its unit.
    if (ready && !plat::AllocationUnitOf(installation.engineDir,
                                         report.totals.allocationUnit))
      report.totals.allocationUnit = 1;
    if (ready && plat::FoldersTakeSpace(installation.engineDir))
      report.totals.spacePerFolder = report.totals.allocationUnit;
    CheckScript(checker, installation, ready, aloneLanguages);
  }
  if (report.dryRun) {
    // Works on the operations that the dry run recorded, so it cannot come before CheckScript.
    const std::vector<FileInUse> inUse =
        FindFilesInUse(ExistingTargets(report.operations));
    // Each file gets a finding of its own, but all of them quote the first file, since that is the
    // one the program's message would name.
    for (const FileInUse& file : inUse)
      checker.Report({file.line, 0, file.keyword}, Code::FileInUse,
                     Describe(file) +
                         " is held open by another program: the program "
                         "would change nothing and show \"" +
                         catalogue.Text(MessageId::FileInUse) + " " +
                         Describe(inUse.front()) + "\" until it is closed");
  }

  if (report.dryRun) {
    Totals& totals = report.totals;
    totals.freeSpaceKnown =
        plat::FreeSpaceOf(installation.engineDir, totals.freeSpace);
    // A copy stops at the first file that finds no room, though later
    // overwrites would give more back.
    if (totals.freeSpaceKnown && totals.spacePeak > totals.freeSpace)
      checker.Report({}, Code::NoRoom,
                     "the copies and the folders they make need " +
                         std::to_string(totals.spacePeak) +
                         " bytes at one time in allocation units of " +
                         std::to_string(totals.allocationUnit) +
                         " bytes, the engine's volume has " +
                         std::to_string(totals.freeSpace) + " free");
  }
  // Dropped last: a disabled check still runs and may still end the dry run, but its findings no
  // longer reach the caller or count in ExitCodeOf.
  std::erase_if(report.findings, [&options](const Finding& finding) {
    return std::find(options.disabled.begin(), options.disabled.end(),
                     finding.code) != options.disabled.end();
  });
  return report;
}

// The out parameter is written on a match alone, so after false the caller's value still stands.
bool FindCode(std::string_view id, Code& code) {
  for (const CodeRow& row : kCodes) {
    if (!winpath::SameName(row.id, id)) continue;
    code = row.code;
    return true;
  }
  return false;
}

// The worst finding decides: an error gives 2, anything else but a note gives 1, and notes alone
// or no findings give 0. A warning after an error leaves the 2 standing.
int ExitCodeOf(const CheckReport& report) {
  int code = 0;
  for (const Finding& finding : report.findings)
    if (finding.severity != Severity::Note)
      code = std::max(code, finding.severity == Severity::Error ? 2 : 1);
  return code;
}
