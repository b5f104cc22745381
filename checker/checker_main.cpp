// veltrana-check: the package checker's command line and its two reports,
// text for people and JSON for pipelines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "checker.h"
#include "messages.h"
#include "platform.h"
#include "startup_checks.h"
#include "token_file.h"

namespace {

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      break;
  }
  return "note";
}

void Print(const std::string& text) {
  const std::string shown = plat::ConsoleText(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

std::string Verdict(const CheckReport& report, int code) {
  std::string condition;
  for (const std::string& each : report.dependsOn)
    condition += (condition.empty() ? " if " : " and ") + each;
  switch (code) {
    case 0:
      if (!condition.empty())
        return "the upgrade would run to \"Done\"" + condition;
      return "the upgrade would run to \"Done\" with nothing to warn of";
    case 1:
      return "the upgrade would run, with warnings" + condition;
    default:
      return "the upgrade would stop or do damage";
  }
}

void PrintText(const CheckReport& report, int code) {
  Print("Package " + report.packageDir + "\n");
  if (!report.engineFound) {
    Print(
        "No engine found or given: the package is checked alone, with no "
        "dry run.\n");
  } else {
    Print("Engine " + report.engineDir + ", language " +
          (report.language.empty() ? "unknown" : report.language) +
          ", installed version " + std::to_string(report.installedVersion) +
          "\nStart-up checks end with \"" + report.startupStatus + "\"\n");
  }
  int errors = 0;
  int warnings = 0;
  if (!report.findings.empty()) Print("\n");
  for (const Finding& finding : report.findings) {
    if (finding.severity != Severity::Note)
      (finding.severity == Severity::Error ? errors : warnings) += 1;
    std::string where = "setup.ini";
    if (finding.line > 0) where += ":" + std::to_string(finding.line);
    Print(where + ": " + SeverityName(finding.severity) + ": " +
          (finding.word.empty() ? "" : finding.word + ": ") + finding.message +
          "\n");
  }
  if (report.dryRun) {
    Print("\nDry run, in the order the program would do it:\n");
    int line = -1;
    for (const Operation& op : report.operations) {
      if (op.line != line) {
        line = op.line;
        Print("  line " + std::to_string(op.line) + ", " + op.command + "\n");
      }
      std::string text = "    " + op.kind + " " + op.path;
      if (op.kind.find("file") != std::string::npos)
        text += " (" + std::to_string(op.bytes) + " bytes)";
      else if (!op.target.empty())
        text += (op.kind == "move" || op.kind == "rename" ? " to " : ": ") +
                op.target;
      Print(text + "\n");
    }
    const Totals& t = report.totals;
    Print("\nTotals: " + std::to_string(t.directoriesMade) +
          " folders to make, " + std::to_string(t.filesCopied) +
          " files to copy (" + std::to_string(t.filesNew) + " new, " +
          std::to_string(t.filesOverwritten) + " overwritten, " +
          std::to_string(t.readOnlyOverwritten) + " of them read-only), " +
          std::to_string(t.bytesToCopy) + " bytes\n");
    if (t.freeSpaceKnown)
      Print(
          "Free space on the engine's volume: " + std::to_string(t.freeSpace) +
          " bytes (" +
          (t.spaceNeeded - std::min(t.spaceNeeded, t.spaceFreed) <= t.freeSpace
               ? "enough"
               : "not enough") +
          ")\n");
  }
  Print("\n" + std::to_string(errors) + " errors, " + std::to_string(warnings) +
        " warnings: " + Verdict(report, code) + " (exit code " +
        std::to_string(code) + ")\n");
}

void PrintJson(const CheckReport& report, int code) {
  using nlohmann::json;
  auto text = [](const std::string& s) { return plat::AnsiToUtf8(s); };
  json document;
  document["package"] = text(report.packageDir);
  document["engine"] =
      report.engineFound ? json(text(report.engineDir)) : json(nullptr);
  document["language"] = text(report.language);
  document["installedVersion"] = report.installedVersion;
  document["startup"] = {{"status", report.startupStatusId},
                         {"text", text(report.startupStatus)}};
  json findings = json::array();
  for (const Finding& f : report.findings)
    findings.push_back({{"severity", SeverityName(f.severity)},
                        {"line", f.line},
                        {"word", text(f.word)},
                        {"message", text(f.message)}});
  document["findings"] = findings;
  document["dryRun"] = report.dryRun;
  json operations = json::array();
  for (const Operation& op : report.operations)
    operations.push_back({{"line", op.line},
                          {"command", text(op.command)},
                          {"kind", op.kind},
                          {"path", text(op.path)},
                          {"target", text(op.target)},
                          {"bytes", op.bytes}});
  document["operations"] = operations;
  const Totals& t = report.totals;
  document["totals"] = {
      {"directoriesMade", t.directoriesMade},
      {"filesCopied", t.filesCopied},
      {"filesNew", t.filesNew},
      {"filesOverwritten", t.filesOverwritten},
      {"readOnlyOverwritten", t.readOnlyOverwritten},
      {"bytesToCopy", t.bytesToCopy},
      {"allocationUnit", t.allocationUnit},
      {"spaceNeeded", t.spaceNeeded},
      {"spaceFreed", t.spaceFreed},
      {"freeSpace", t.freeSpaceKnown ? json(t.freeSpace) : json(nullptr)}};
  json dependsOn = json::array();
  for (const std::string& each : report.dependsOn)
    dependsOn.push_back(text(each));
  document["dependsOn"] = dependsOn;
  document["exitCode"] = code;
  // Already UTF-8: printed as it is on both builds.
  const std::string out = document.dump(2) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// A folder given on the command line in the platform's own form.
bool ResolveFolder(const std::string& folder, std::string& resolved) {
  const std::string back = plat::CurrentDirectory();
  if (!plat::ChangeDirectory(folder)) return false;
  resolved = plat::CurrentDirectory();
  plat::ChangeDirectory(back);
  return true;
}

// A deployment system's detection rule: output and exit 0 mean upgraded.
int ReportInstalled(const std::string& engineOption) {
  std::string engine;
  if (!engineOption.empty()) {
    if (!ResolveFolder(engineOption, engine)) {
      std::fprintf(stderr, "veltrana-check: no engine folder %s\n",
                   engineOption.c_str());
      return 1;
    }
    engine = NormalizePath(engine);
  } else if (!FindEngineDir(engine)) {
    std::fprintf(stderr,
                 "veltrana-check: no Tavo engine is registered on this "
                 "machine\n");
    return 1;
  }
  const std::string file = engine + "\\Partition\\Dms\\Wizard\\veltrana.ver";
  plat::TextFile versions;
  if (!OpenTokenFile(versions, file)) {
    std::fprintf(stderr, "veltrana-check: %s cannot be read\n",
                 plat::ConsoleText(file).c_str());
    return 1;
  }
  const int32_t version = ScanHighestVersion(versions);
  if (version < kTargetVersion) {
    std::fprintf(stderr,
                 "veltrana-check: the highest version in %s is %d, below "
                 "%d\n",
                 plat::ConsoleText(file).c_str(), static_cast<int>(version),
                 static_cast<int>(kTargetVersion));
    return 1;
  }
  Print("Veltrana 1.51 is installed in " + engine + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Checks an upgrade package against an installed engine without "
      "changing anything: findings with their script lines, and a dry run.",
      "veltrana-check"};
  std::string packageDir = ".";
  std::string engineDir;
  std::string language;
  bool json = false;
  app.add_option("PACKAGE_DIR", packageDir,
                 "the package folder (default: the current folder)");
  app.add_option("--engine", engineDir,
                 "the engine's folder (default: as the program finds it)");
  app.add_option("--language", language,
                 "the installed language (default: the engine's lang.ndx)");
  app.add_flag("--json", json, "print the report as one JSON document");
  bool installed = false;
  app.add_flag("--installed", installed,
               "only tell whether Veltrana 1.51 is installed (exit 0 and one "
               "line) or not (exit 1); needs no package");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int shown = app.exit(error);
    return shown == 0 ? 0 : kCouldNotCheck;
  }

  if (installed) return ReportInstalled(engineDir);
  const MessageCatalogue catalogue(plat::ProgramInstance());
  if (!language.empty() && !IsPlainFolderName(language)) {
    std::fprintf(stderr, "veltrana-check: %s names no language folder\n",
                 language.c_str());
    return kCouldNotCheck;
  }
  CheckOptions options;
  options.language = language;
  if (!engineDir.empty() && !ResolveFolder(engineDir, options.engineDir)) {
    std::fprintf(stderr, "veltrana-check: no engine folder %s\n",
                 engineDir.c_str());
    return kCouldNotCheck;
  }
  std::string package;
  if (!ResolveFolder(packageDir, package) || !plat::ChangeDirectory(package)) {
    std::fprintf(stderr, "veltrana-check: no package folder %s\n",
                 packageDir.c_str());
    return kCouldNotCheck;
  }
  const CheckReport report = CheckPackage(catalogue, options);
  const int code = ExitCodeOf(report);
  if (json)
    PrintJson(report, code);
  else
    PrintText(report, code);
  return code;
}
