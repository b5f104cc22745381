// veltrana-check: the package checker's command line and its reports: text
// for people and editors, JSON for pipelines, SARIF for code-scanning views.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "checker.h"
#include "messages.h"
#include "package_manifest.h"
#include "platform.h"
#include "startup_checks.h"
#include "token_file.h"

namespace {

using nlohmann::json;

// Picks where answers go: the two document formats put one UTF-8 document on standard output,
// while Text prints lines in the console's encoding. It is settled by FormatAsked before parsing
// and then handed to whatever ends the run.
enum class Format { Text, Json, Sarif };

// Written as schemaVersion into each JSON document, whether it comes from Notice, ReportInstalled
// or PrintJson, so a change to the keys of one concerns them all. SARIF carries its own version
// instead.
constexpr int kJsonSchemaVersion = 2;
constexpr const char* kToolName = "veltrana-check";

// The project's version, as the version resource holds it.
std::string ToolVersion() { return VELTRANA_CHECK_VERSION; }

// These words serve the text report, the JSON and the SARIF "level" alike. SARIF takes only a
// fixed set of levels, to which these three belong, so rewording one for readers would make the
// SARIF log invalid.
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

// For people only: the text is converted for the console first. JSON and SARIF must go through
// PrintUtf8, or the conversion could break their encoding.
void Print(const std::string& text) {
  const std::string shown = plat::ConsoleText(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void PrintUtf8(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Strings that may hold other than ASCII pass through here before they enter a json value: dump()
// throws on bytes that are not valid UTF-8, and one file name could then cost the whole report.
std::string Utf8(const std::string& text) { return plat::AnsiToUtf8(text); }

// The format asked for, read before the options are: a command line that
// cannot be parsed still gets its answer in that format. A document is
// asked for when any option asks for one; `clash` tells that two formats
// were asked for.
Format FormatAsked(int argc, char** argv, bool& clash) {
  Format format = Format::Text;
  bool asked = false;
  clash = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    std::string value;
    if (word == "--json") {
      value = "json";
    } else if (word == "--format" && i + 1 < argc) {
      // Steps over the value, so that it is not read again as an option. In "--format --json" the
      // second word is taken as an unknown value and does not count as a request for JSON.
      value = argv[++i];
    } else if (word.starts_with("--format=")) {
      value = word.substr(9);
    } else {
      continue;
    }
    Format named = Format::Text;
    if (value == "json") named = Format::Json;
    if (value == "sarif") named = Format::Sarif;
    // An unknown value is passed over here and left to the parser, whose IsMember check refuses
    // it. That refusal is then given in whatever format the other arguments asked for, or in text.
    if (value != "json" && value != "sarif" && value != "text") continue;
    if (asked && named != format) clash = true;
    // The first document format wins, and text gives way to it. "--format text --json" yields Json
    // with clash set, "--json --format sarif" stays Json with clash set, and "--json --format
    // json" is no clash.
    if (!asked || format == Format::Text) format = named;
    asked = true;
  }
  return format;
}

// Whether `option` is among the arguments, before they are parsed.
bool Given(int argc, char** argv, std::string_view option) {
  // Compares whole arguments. main needs this answer even when parsing ends in an exception, when
  // the variable bound to the option may not have been filled.
  for (int i = 1; i < argc; ++i)
    if (argv[i] == option) return true;
  return false;
}

// A path of the package as the user would type it: PACKAGE_DIR as given,
// with the separator it uses, and the file's path inside the package.
class Shown {
 public:
  // The backslash is used only when the typed path has one and no slash: "out\pkg" gives '\',
  // while "out/pkg", "C:/out\pkg" and a plain "pkg" give '/'.
  Shown(std::string typed, bool given)
      : typed_(std::move(typed)), given_(given) {
    if (typed_.find('\\') != std::string::npos &&
        typed_.find('/') == std::string::npos)
      separator_ = '\\';
  }

  // Builds the path from what was typed, not from the current directory, because main has moved
  // into the package by the time reports are printed. With "pkg" typed, "Dms/a.txt" becomes
  // "pkg/Dms/a.txt"; with nothing typed it stays "Dms/a.txt". An empty `relative` means the
  // package itself.
  std::string Path(const std::string& relative) const {
    std::string inside = relative;
    for (char& c : inside)
      if (c == '/') c = separator_;
    if (!given_) return inside.empty() ? "." : inside;
    if (inside.empty()) return typed_;
    // A typed path that already ends in a separator gets no second one: "pkg/" and "setup.ini"
    // give "pkg/setup.ini".
    if (typed_.ends_with('/') || typed_.ends_with('\\')) return typed_ + inside;
    return typed_ + separator_ + inside;
  }

 private:
  std::string typed_;
  bool given_;
  char separator_ = '/';
};

// The shown path as a URI reference (RFC 3986): relative ones stay
// relative, so code-scanning views resolve them against the checkout.
std::string UriOf(const std::string& shown) {
  // Converted before the encoding below, since a URI escapes the bytes of the UTF-8 form, not
  // those of the ANSI code page.
  std::string path = Utf8(shown);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string prefix;
  if (path.starts_with("//")) {
    prefix = "file:";
  } else if (path.starts_with("/")) {
    prefix = "file://";
  } else if (path.size() >= 2 && path[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(path[0]))) {
    prefix = "file:///" + path.substr(0, 2);
    path.erase(0, 2);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    // Unsigned, because a negative char is not a valid argument for isalnum and would give a wrong
    // index after the shift. The byte 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' ||
        c == '/') {
      encoded.push_back(c);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return prefix + encoded;
}

json ToolJson() { return {{"name", kToolName}, {"version", ToolVersion()}}; }

// Lists a rule for every row of kCodes, found or not, in table order. RuleIndex depends on this: a
// rule skipped or sorted here would make the ruleIndex of the results point at the wrong one.
json SarifRules() {
  json rules = json::array();
  for (const CodeRow& row : kCodes)
    rules.push_back(
        {{"id", std::string(row.id)},
         {"shortDescription", {{"text", Utf8(std::string(row.summary))}}},
         {"defaultConfiguration", {{"level", SeverityName(row.severity)}}}});
  return rules;
}

// kCodes is in the order of Code.
std::size_t RuleIndex(Code code) { return static_cast<std::size_t>(code); }

// One SARIF 2.1.0 log of one run.
json SarifLog(const json& results, int exitCode,
              const std::vector<json>& notifications) {
  // Errors in the package still count as a successful execution: exit codes 0, 1 and 2 give true,
  // and only kCouldNotCheck gives false.
  json invocation = {{"executionSuccessful", exitCode != kCouldNotCheck},
                     {"exitCode", exitCode}};
  if (!notifications.empty())
    invocation["toolExecutionNotifications"] = notifications;
  json driver = ToolJson();
  driver["rules"] = SarifRules();
  // The nested braces decide the JSON's shape: the library reads a list of pairs that start with a
  // string as an object, and json::array keeps the single run, and its single invocation, inside
  // an array as SARIF requires.
  return {{"$schema",
           "https://docs.oasis-open.org/sarif/sarif/v2.1.0/os/schemas/"
           "sarif-schema-2.1.0.json"},
          {"version", "2.1.0"},
          {"runs", json::array({{{"tool", {{"driver", driver}}},
                                 {"columnKind", "utf16CodeUnits"},
                                 {"invocations", json::array({invocation})},
                                 {"results", results}}})}};
}

void PrintDocument(const json& document) {
  // Already UTF-8: printed as it is on both builds.
  PrintUtf8(document.dump(2) + "\n");
}

// What ends a run without a report (a bad option, no package, the help, the
// version), in the format asked for: with JSON and SARIF, one document.
int Notice(Format format, int exitCode, const std::string& text) {
  // The exit code alone decides between failure and plain message. A failure goes to standard
  // error in every format, and with JSON or SARIF also into the document on standard output; a
  // message in text goes to standard output. The code is returned so that callers can end with
  // "return Notice(...)".
  const bool failed = exitCode == kCouldNotCheck;
  if (format == Format::Text || failed)
    std::fprintf(failed ? stderr : stdout, "%s%s\n",
                 failed ? "veltrana-check: " : "",
                 plat::ConsoleText(text).c_str());
  if (format == Format::Json) {
    // The text is under "error" for a failure and under "message" otherwise. The empty findings
    // array lets a consumer loop over it without first telling this document from a full report.
    PrintDocument({{"schemaVersion", kJsonSchemaVersion},
                   {"tool", ToolJson()},
                   {failed ? "error" : "message", Utf8(text)},
                   {"findings", json::array()},
                   {"exitCode", exitCode}});
  } else if (format == Format::Sarif) {
    PrintDocument(SarifLog(json::array(), exitCode,
                           {{{"level", failed ? "error" : "note"},
                             {"message", {{"text", Utf8(text)}}}}}));
  }
  return exitCode;
}

// Joins the entries of dependsOn into one condition: A and B give " if A and B". It is added for
// codes 0 and 1 but not for an error, where the outcome no longer hangs on it.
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

std::string Place(const Finding& finding, const Shown& shown) {
  std::string where = shown.Path(finding.file);
  if (finding.line > 0) {
    where += ":" + std::to_string(finding.line);
    if (finding.column > 0) where += ":" + std::to_string(finding.column);
  }
  return where;
}

std::string Sentence(const Finding& finding) {
  return (finding.word.empty() ? "" : finding.word + ": ") + finding.message;
}

void PrintText(const CheckReport& report, int code, const Shown& shown) {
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
    // Notes are printed like the rest but enter neither count, in keeping with their not affecting
    // the exit code.
    if (finding.severity != Severity::Note)
      (finding.severity == Severity::Error ? errors : warnings) += 1;
    Print(Place(finding, shown) + ": " + SeverityName(finding.severity) + ": " +
          Sentence(finding) + " [" + std::string(RowOf(finding.code).id) +
          "]\n");
  }
  if (report.dryRun) {
    Print("\nDry run, in the order the program would do it:\n");
    // No operation has a negative line, so the first one prints its heading. After that a heading
    // appears only when the line changes, which groups the operations of one script command.
    int line = -1;
    for (const Operation& op : report.operations) {
      if (op.line != line) {
        line = op.line;
        Print("  line " + std::to_string(op.line) + ", " + op.command + "\n");
      }
      std::string text = "    " + op.kind + " " + op.path;
      // The copy kinds are told by the word "file" in their name and show their size instead of
      // their source. A move or rename shows " to " and its target, a started program ": " and its
      // note, and "make directory" without a target just its path. A new kind with "file" in its
      // name would fall into the first group.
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
    // Compares the peak, not bytesToCopy: files take whole allocation units, so 1 byte can take
    // 4096, and overwritten files give space back along the way. When the free space is unknown,
    // the line is left out rather than guessed.
    if (t.freeSpaceKnown)
      Print("Free space on the engine's volume: " +
            std::to_string(t.freeSpace) + " bytes (" +
            (t.spacePeak <= t.freeSpace ? "enough" : "not enough") + ")\n");
  }
  Print("\n" + std::to_string(errors) + " errors, " + std::to_string(warnings) +
        " warnings: " + Verdict(report, code) + " (exit code " +
        std::to_string(code) + ")\n");
}

// Writes the same keys in every report, so consumers need not test for their presence: an engine
// or free space that is not known is null, and empty lists are [].
void PrintJson(const CheckReport& report, int code, const Shown& shown) {
  json document;
  document["schemaVersion"] = kJsonSchemaVersion;
  document["tool"] = ToolJson();
  document["package"] = Utf8(report.packageDir);
  // Both branches are wrapped in json because the conditional operator needs one common type,
  // which a string and nullptr do not have.
  document["engine"] =
      report.engineFound ? json(Utf8(report.engineDir)) : json(nullptr);
  document["language"] = Utf8(report.language);
  document["installedVersion"] = report.installedVersion;
  document["startup"] = {{"status", report.startupStatusId},
                         {"text", Utf8(report.startupStatus)}};
  json findings = json::array();
  for (const Finding& f : report.findings)
    findings.push_back({{"severity", SeverityName(f.severity)},
                        {"code", std::string(RowOf(f.code).id)},
                        {"file", Utf8(shown.Path(f.file))},
                        {"line", f.line},
                        {"column", f.column},
                        {"word", Utf8(f.word)},
                        {"message", Utf8(f.message)}});
  document["findings"] = findings;
  document["dryRun"] = report.dryRun;
  json operations = json::array();
  for (const Operation& op : report.operations)
    operations.push_back({{"line", op.line},
                          {"command", Utf8(op.command)},
                          {"kind", op.kind},
                          {"path", Utf8(op.path)},
                          {"target", Utf8(op.target)},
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
      {"spacePeak", t.spacePeak},
      {"freeSpace", t.freeSpaceKnown ? json(t.freeSpace) : json(nullptr)}};
  json dependsOn = json::array();
  for (const std::string& each : report.dependsOn)
    dependsOn.push_back(Utf8(each));
  document["dependsOn"] = dependsOn;
  document["exitCode"] = code;
  PrintDocument(document);
}

// Carries the findings only: the operations, the totals and dependsOn appear in the text and JSON
// reports.
void PrintSarif(const CheckReport& report, int code, const Shown& shown) {
  json results = json::array();
  for (const Finding& f : report.findings) {
    json location = {
        {"artifactLocation", {{"uri", UriOf(shown.Path(f.file))}}}};
    // SARIF counts lines and columns from 1, so a 0 must not be written. A finding about a whole
    // file gets no region at all.
    if (f.line > 0) {
      location["region"] = {{"startLine", f.line}};
      if (f.column > 0) location["region"]["startColumn"] = f.column;
    }
    results.push_back(
        {{"ruleId", std::string(RowOf(f.code).id)},
         {"ruleIndex", RuleIndex(f.code)},
         {"level", SeverityName(f.severity)},
         {"message", {{"text", Utf8(Sentence(f))}}},
         {"locations", json::array({{{"physicalLocation", location}}})}});
  }
  PrintDocument(SarifLog(results, code, {}));
}

// A folder given on the command line in the platform's own form.
bool ResolveFolder(const std::string& folder, std::string& resolved) {
  // Entering the folder makes the system supply its full path. The old directory is restored
  // because other relative arguments must still be read from where the user started.
  const std::string back = plat::CurrentDirectory();
  // On failure nothing has moved and `resolved` is left as it was.
  if (!plat::ChangeDirectory(folder)) return false;
  resolved = plat::CurrentDirectory();
  plat::ChangeDirectory(back);
  return true;
}

// `text` is filled on each way out of FindInstalled. `engine` and `version` keep what was learnt
// before a failure, so the JSON answer can name an engine that is too old along with its version.
struct Installed {
  bool yes = false;
  std::string engine;
  int32_t version = 0;
  std::string text;  // the line on standard output, or the reason
};

// Takes the given engine folder, or else the registered one, then reads the highest version from
// its veltrana.ver. Each step that fails returns with `yes` still false and its reason in `text`.
Installed FindInstalled(const std::string& engineOption) {
  Installed found;
  if (!engineOption.empty()) {
    if (!ResolveFolder(engineOption, found.engine)) {
      found.text = "no engine folder " + engineOption;
      found.engine.clear();
      return found;
    }
    found.engine = NormalizePath(found.engine);
  } else if (!FindEngineDir(found.engine)) {
    found.text = "no Tavo engine is registered on this machine";
    return found;
  }
  const std::string file =
      found.engine + "\\Partition\\Dms\\Wizard\\veltrana.ver";
  plat::TextFile versions;
  if (!OpenTokenFile(versions, file)) {
    found.text = file + " cannot be read";
    return found;
  }
  found.version = ScanHighestVersion(versions);
  // A version above the target counts as installed too. `version` is 0 up to this point, so an
  // engine whose file could not be opened is reported with 0.
  if (found.version < kTargetVersion) {
    found.text = "the highest version in " + file + " is " +
                 std::to_string(found.version) + ", below " +
                 std::to_string(kTargetVersion);
    return found;
  }
  found.yes = true;
  found.text = "Veltrana 1.51 is installed in " + found.engine;
  return found;
}

// A deployment system's detection rule: output and exit 0 mean upgraded;
// in text, nothing on standard output otherwise.
int ReportInstalled(Format format, const std::string& engineOption) {
  const Installed found = FindInstalled(engineOption);
  // Here 1 means "not installed", not "warnings" as in a check. An engine folder that does not
  // exist or a version file that cannot be read also gives 1, not kCouldNotCheck.
  const int code = found.yes ? 0 : 1;
  if (format == Format::Json) {
    PrintDocument({{"schemaVersion", kJsonSchemaVersion},
                   {"tool", ToolJson()},
                   {"installed", found.yes},
                   {"engine", found.engine.empty() ? json(nullptr)
                                                   : json(Utf8(found.engine))},
                   {"installedVersion", found.version},
                   {"message", Utf8(found.text)},
                   {"findings", json::array()},
                   {"exitCode", code}});
  } else if (format == Format::Sarif) {
    PrintDocument(SarifLog(
        json::array(), code,
        {{{"level", "note"}, {"message", {{"text", Utf8(found.text)}}}}}));
  } else if (found.yes) {
    Print(found.text + "\n");
  } else {
    // The reason goes to standard error, so that standard output stays empty for a rule that looks
    // for output.
    std::fprintf(stderr, "veltrana-check: %s\n",
                 plat::ConsoleText(found.text).c_str());
  }
  return code;
}

// Works on the current directory, so main must have entered the package before calling it. `shown`
// serves only the messages, which name the files as the user typed the package.
int WriteManifest(Format format, const Shown& shown) {
  int listed = 0;
  manifest::Problem failure;
  const std::string written = shown.Path(std::string(manifest::kFileName));
  // `listed` is reported on success and `failure` on refusal. The failing path is put through
  // shown.Path, so it reads like the paths of the findings.
  if (!manifest::Write(NormalizePath(plat::CurrentDirectory()), listed,
                       failure))
    return Notice(format, kCouldNotCheck,
                  "no " + written + " written: " + shown.Path(failure.path) +
                      " " + manifest::Describe(failure));
  return Notice(format, 0,
                "wrote " + written + ": " + std::to_string(listed) + " files");
}

}  // namespace

int main(int argc, char** argv) {
  plat::LoadLibrariesFromSystemOnly();
  bool clash = false;
  const Format format = FormatAsked(argc, argv, clash);
  // A detection rule reads any output with exit 0 as "installed": with
  // --installed, standard output carries that answer and nothing else.
  const bool installedAsked = Given(argc, argv, "--installed");
  CLI::App app{
      "Checks an upgrade package against an installed engine without "
      "changing anything: findings with their script lines, and a dry run.",
      "veltrana-check"};
  std::string packageDir;
  std::string engineDir;
  std::string language;
  // This flag and formatName are bound so that the parser accepts, checks and documents the
  // options. The format itself comes from FormatAsked, which has read them already.
  bool jsonFlag = false;
  std::string formatName = "text";
  std::vector<std::string> disabledIds;
  app.add_option("PACKAGE_DIR", packageDir,
                 "the package folder (default: the current folder)");
  app.add_option("--engine", engineDir,
                 "the engine's folder (default: as the program finds it)");
  app.add_option("--language", language,
                 "the installed language (default: the engine's lang.ndx)");
  app.add_option("--format", formatName,
                 "text (default), json (one document) or sarif (SARIF 2.1.0)")
      ->check(CLI::IsMember({"text", "json", "sarif"}));
  app.add_flag("--json", jsonFlag, "the same as --format json");
  // The delimiter splits one argument into several codes: "VC101,VC202" arrives as two entries.
  // They are checked against kCodes only after parsing.
  app.add_option("--disable", disabledIds,
                 "leave out the findings of these codes (VC101,VC202)")
      ->delimiter(',');
  bool installed = false;
  app.add_flag("--installed", installed,
               "only tell whether Veltrana 1.51 is installed (exit 0 and one "
               "line) or not (exit 1); needs no package");
  bool writeManifest = false;
  app.add_flag("--write-manifest", writeManifest,
               "write the package's manifest.sha256 (sha256sum's format) "
               "instead of checking it");
  bool version = false;
  app.add_flag("--version", version, "print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    if (installedAsked)
      return Notice(format, kCouldNotCheck,
                    "--installed answers alone: leave out --help");
    // In text the library prints the help itself and returns the exit code. The document formats
    // carry the help as the message of their one document.
    if (format == Format::Text) return app.exit(CLI::CallForHelp());
    return Notice(format, 0, app.help());
  } catch (const CLI::ParseError& error) {
    return Notice(format, kCouldNotCheck, error.what());
  }
  if (clash)
    return Notice(format, kCouldNotCheck,
                  "--json and --format ask for different formats: give one");
  // Must stand before the plain version answer: a version line with exit 0 would be read by a
  // detection rule as "installed".
  if (version && installed)
    return Notice(format, kCouldNotCheck,
                  "--installed answers alone: leave out --version");
  if (version)
    return Notice(format, 0, std::string(kToolName) + " " + ToolVersion());

  // Returns before the disabled codes, the language and the package folder are looked at, so the
  // answer does not depend on any of them.
  if (installed) return ReportInstalled(format, engineDir);
  const MessageCatalogue catalogue(plat::ProgramInstance());
  CheckOptions options;
  // One unknown code ends the run before anything is checked, so a mistyped code is reported
  // rather than silently leaving its findings in.
  for (const std::string& id : disabledIds) {
    Code code{};
    if (!FindCode(id, code))
      return Notice(format, kCouldNotCheck, "no finding has the code " + id);
    options.disabled.push_back(code);
  }
  // An empty language is let through, as it means the one from the engine's lang.ndx. Any other
  // must be a plain folder name, because it stands for a folder below Dms\Wizard.
  if (!language.empty() && !IsPlainFolderName(language))
    return Notice(format, kCouldNotCheck,
                  language + " names no language folder");
  options.language = language;
  // Has to come before the move into the package: a relative engine folder such as "..\engine" is
  // meant from the user's starting folder and would point elsewhere afterwards.
  if (!engineDir.empty() && !ResolveFolder(engineDir, options.engineDir))
    return Notice(format, kCouldNotCheck, "no engine folder " + engineDir);
  const Shown shown(packageDir, !packageDir.empty());
  std::string package;
  // ResolveFolder goes back to the starting folder, so the package is entered a second time, now
  // to stay: CheckPackage and WriteManifest both take the current directory as the package. No
  // folder given means ".".
  if (!ResolveFolder(packageDir.empty() ? "." : packageDir, package) ||
      !plat::ChangeDirectory(package))
    return Notice(format, kCouldNotCheck, "no package folder " + packageDir);
  if (writeManifest) return WriteManifest(format, shown);
  options.packageDir = package;
  const CheckReport report = CheckPackage(catalogue, options);
  // Worked out once and handed to the printer as well, so the code named in the report is the one
  // the process returns.
  const int code = ExitCodeOf(report);
  if (format == Format::Json)
    PrintJson(report, code, shown);
  else if (format == Format::Sarif)
    PrintSarif(report, code, shown);
  else
    PrintText(report, code, shown);
  return code;
}
