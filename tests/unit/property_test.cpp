// The checker against the real run, on packages and engines made from a
// seed: per case the checker looks, then the upgrade runs for real on the
// stand-in as an unprivileged user, and the two must agree.
// VELTRANA_PROPERTY_CASES sets the number of cases (tools/property.sh runs
// thousands) and VELTRANA_PROPERTY_FIRST the first; each case's seed is its
// number, so a failure names the case that reproduces it, and the shapes
// that its second dice gave it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "checker.h"
#include "file_operations.h"
#include "test_support.h"

namespace {

// std::mt19937's output is fixed by the standard; the distributions are not.
class Dice {
 public:
  explicit Dice(uint32_t seed) : random_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 random_;
};

constexpr auto kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;

void Files(Dice& dice, const fs::path& folder, int most) {
  const int count = static_cast<int>(dice.Below(most + 1));
  for (int i = 0; i < count; ++i)
    WriteBytes(folder / ("f" + std::to_string(dice.Below(4)) + ".dat"),
               std::string(dice.Below(3) == 0 ? 0 : dice.Below(9000), 'x'));
}

// A path to the same place spelt with "." and ".." on the way (.\Data,
// Data\..\Data, Data\.\Sub, Nowhere\..\Data, Data\Sub\.): Windows takes
// them by name, whether the folder passed through exists or not.
std::string WithDots(Dice& dice, const std::vector<std::string>& parts) {
  static const char* const kDetours[] = {"Data", "Dms", "Nowhere", "english"};
  std::string path;
  bool dotted = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (dice.OneIn(3)) {
      path += ".\\";
      dotted = true;
    }
    if (dice.OneIn(3)) {
      path += std::string(dice.OneIn(2) ? parts[i].c_str()
                                        : kDetours[dice.Below(4)]) +
              "\\..\\";
      dotted = true;
    }
    path += parts[i] + (i + 1 < parts.size() ? "\\" : "");
  }
  if (!dotted || (parts.back().find('*') == std::string::npos && dice.OneIn(3)))
    path += dice.OneIn(2) ? "\\." : "\\.\\";
  return path;
}

// Commands whose paths have "." and ".." components.
std::string DottedCommand(Dice& dice) {
  switch (dice.Below(7)) {
    case 0:
      return "Copy " + WithDots(dice, {"Data"});
    case 1:
      return "Copy " + WithDots(dice, {"Data", "*"});
    case 2:
      return "Copy " + WithDots(dice, {"Data", "Sub"});
    case 3:
      return "Copy " + WithDots(dice, {"Data", "f0.dat"});
    case 4:
      return "Copy " +
             WithDots(dice, {"Dms", "Wizard", "Menu", "english", "a.txt"});
    case 5:
      return "CopyLang " + WithDots(dice, {"Help"});
    default:
      return "RenameLang " + WithDots(dice, {"Help"}) + " " +
             WithDots(dice, {"Aide"});
  }
}

// A wildcard at the package's top: it matches setup.ini and the run's own
// instal.log too, which is open for writing while it is copied.
std::string TopWildcardCommand(Dice& dice) {
  static const char* const kPatterns[] = {"*",     "*.*",      "*a*",
                                          "*.log", "instal.*", ".\\*"};
  return std::string("Copy ") +
         kPatterns[dice.Below(sizeof kPatterns / sizeof kPatterns[0])];
}

// Entries of the engine's language folder for the renames to find: a file
// and, with `folder`, the Help folder.
void LanguageEntries(Dice& dice, const fs::path& language, bool folder) {
  if (!dice.OneIn(4)) WriteBytes(language / "a.wiz", "wiz");
  if (folder) WriteBytes(language / "Help" / "h.txt", "h");
}

// A rename of an entry onto its own name.
std::string RenameOntoItself(Dice& dice, const fs::path& language) {
  LanguageEntries(dice, language, !dice.OneIn(4));
  static const char* const kNames[] = {"Help", "a.wiz", "Menu", "Gone"};
  const std::string name = kNames[dice.Below(4)];
  return "RenameLang " + name + " " + name;
}

// A rename that changes only the case, of an entry that exists (spelt as on
// the disk or not).
std::string RenameCaseOnly(Dice& dice, const fs::path& language) {
  LanguageEntries(dice, language, true);
  static const char* const kRenames[] = {
      "RenameLang HELP Help", "RenameLang Help help", "RenameLang help HELP",
      "RenameLang a.wiz A.WIZ", "RenameLang A.Wiz a.wiz"};
  return kRenames[dice.Below(sizeof kRenames / sizeof kRenames[0])];
}

// A rename into a folder of the language folder that may not exist.
std::string RenameIntoFolder(Dice& dice, const fs::path& language) {
  LanguageEntries(dice, language, dice.OneIn(2));
  if (dice.OneIn(3)) fs::create_directories(language / "Menu");
  static const char* const kRenames[] = {
      "RenameLang a.wiz Menu\\a.wiz", "RenameLang a.wiz Nowhere\\a.wiz",
      "RenameLang Help Menu\\Help", "RenameLang a.wiz Help\\a.wiz",
      "RenameLang a.wiz Menu\\Sub\\a.wiz"};
  return kRenames[dice.Below(sizeof kRenames / sizeof kRenames[0])];
}

// The words of the commands put together: blanks or tabs, vertical tabs and
// form feeds between words, lines ended by CR LF, CR alone or LF alone,
// or a command spread over lines.
std::string Spell(Dice& dice, const std::vector<std::string>& commands,
                  bool oddSeparators, bool crOnly) {
  static const char* const kSeparators[] = {" ",    "\t",   "\v",  "\f",
                                            " \t ", "\f\v", "\t\t"};
  const std::string lineEnd = crOnly ? "\r" : "\r\n";
  std::string script;
  for (const std::string& command : commands) {
    std::istringstream words(command);
    std::string word;
    bool first = true;
    while (words >> word) {
      if (!first)
        script += !oddSeparators  ? std::string(" ")
                  : dice.OneIn(8) ? lineEnd
                                  : kSeparators[dice.Below(7)];
      script += word;
      first = false;
    }
    script +=
        oddSeparators && dice.OneIn(3) ? kSeparators[dice.Below(7)] : lineEnd;
  }
  return script;
}

// `byte` put somewhere into `script`: at its start, inside a word, between
// words or at its end.
std::string InsertAnywhere(Dice& dice, std::string script, char byte,
                           std::size_t from = 0) {
  const std::size_t at =
      from + dice.Below(static_cast<uint32_t>(script.size() - from + 1));
  script.insert(at, 1, byte);
  return script;
}

// The package, the engine and the script of one case.
struct Case {
  std::string script;               // what setup.ini holds
  std::vector<std::string> shapes;  // the shapes beyond the plain commands
};

// The shapes that the second dice of a case may add.
enum Shape {
  kDots,
  kTopWildcard,
  kOntoItself,
  kCaseOnly,
  kIntoFolder,
  kNul,
  kCtrlZ,
  kCrOnly,
  kSeparators,
  kByteOrderMark,
  kShapes
};
constexpr const char* kShapeNames[] = {"dots",
                                       "top wildcard",
                                       "rename onto itself",
                                       "case-only rename",
                                       "rename into a folder",
                                       "NUL",
                                       "Ctrl-Z",
                                       "CR-only line ends",
                                       "tab/VT/FF separators",
                                       "byte-order mark"};

// Makes the engine and the package of case `seed` under `root`.
Case MakeCase(uint32_t seed, const fs::path& root) {
  Dice dice(seed);
  // Dice of their own for the shapes, so that a case with none is the same
  // as before they came.
  Dice shapeDice(seed ^ 0x0DD5A9E5u);
  bool with[kShapes] = {};
  if (!shapeDice.OneIn(3)) {
    const int count = 1 + static_cast<int>(shapeDice.Below(3));
    for (int i = 0; i < count; ++i) with[shapeDice.Below(kShapes)] = true;
  }
  InstallationOnDisk inst = MakeInstallation(root);
  // The shapes' commands, with the engine entries they look for made before
  // any folder becomes read-only.
  std::vector<std::string> shaped;
  const fs::path engineLanguage = inst.wizard / "english";
  if (with[kDots]) {
    const int count = 1 + static_cast<int>(shapeDice.Below(2));
    for (int i = 0; i < count; ++i) shaped.push_back(DottedCommand(shapeDice));
  }
  if (with[kTopWildcard]) shaped.push_back(TopWildcardCommand(shapeDice));
  if (with[kOntoItself])
    shaped.push_back(RenameOntoItself(shapeDice, engineLanguage));
  if (with[kCaseOnly])
    shaped.push_back(RenameCaseOnly(shapeDice, engineLanguage));
  if (with[kIntoFolder])
    shaped.push_back(RenameIntoFolder(shapeDice, engineLanguage));
  const fs::path partition = inst.engine / "Partition";
  const fs::path english = inst.package / "Dms" / "Wizard" / "english";
  Files(dice, inst.package / "Data", 3);
  Files(dice, inst.package / "Data" / "Sub", 2);
  Files(dice, english / "Help", 2);
  WriteBytes(inst.package / "Dms" / "Wizard" / "Menu" / "english" / "a.txt",
             "a");
  if (!dice.OneIn(4)) {
    fs::create_directories(partition / "Data");
    Files(dice, partition / "Data", 2);
    if (dice.OneIn(3))
      WriteBytes(partition / "Data" / "f1.dat", std::string(5000, 'o'));
    const fs::path f1 = partition / "Data" / "f1.dat";
    if (dice.OneIn(5) && fs::exists(f1)) {
      // The read-only attribute.
      fs::permissions(f1, fs::perms::owner_read);
      // Another user's, whose attribute the run cannot clear (only root can
      // give a file away).
      if (dice.OneIn(2) && ::geteuid() == 0) {
        fs::permissions(f1, fs::perms::owner_read | fs::perms::group_read |
                                fs::perms::others_read);
        if (::lchown(f1.c_str(), kAnotherUser, kAnotherUser) != 0)
          ADD_FAILURE() << "cannot give " << f1 << " to another user";
      }
    } else if (dice.OneIn(5) && fs::exists(f1) && ::geteuid() == 0) {
      // Another user's and writable by that user only: replaced by a rename
      // where the folder lets us, refused where the copy must go in place.
      if (::lchown(f1.c_str(), kAnotherUser, kAnotherUser) != 0)
        ADD_FAILURE() << "cannot give " << f1 << " to another user";
    }
    if (dice.OneIn(4)) fs::permissions(partition / "Data", kReadOnlyFolder);
  }
  if (!dice.OneIn(3)) fs::create_directories(inst.wizard / "Menu" / "english");
  if (dice.OneIn(4)) fs::create_directories(inst.wizard / "english" / "Menu");
  if (!dice.OneIn(3)) Files(dice, inst.wizard / "english" / "Help", 1);
  if (dice.OneIn(6)) fs::permissions(inst.wizard / "english", kReadOnlyFolder);
  if (dice.OneIn(8))
    fs::permissions(inst.wizard / "veltrana.ver", fs::perms::owner_read);
  if (dice.OneIn(2)) WriteBytes(inst.engine / "vorx.ini", "update 1.51\r\n");

  static const char* const kCommands[] = {
      "Copy Data",
      "Copy Data\\*",
      "Copy Data\\Sub",
      "Copy Data/Sub",
      "Copy Dta\\*",
      "Cpy Data",
      "CopyLang Help",
      "CopyLang Help\\*",
      "MoveMenu",
      "RenameLang Help Aide",
      "RenameLang Help HELP",
      "Copy Dms\\Wizard\\Menu\\english\\a.txt",
      "Copy Deep",
      "TavoInstall Install\\setup 1.51",
      "Copy ..\\pkg\\Data\\f0.dat",
  };
  // Moves and renames between copies of the same folders, where the model
  // must carry what it recorded along: a random part of this sequence.
  static const char* const kMoving[] = {
      "Copy Dms\\Wizard\\Menu\\*",
      "CopyLang Help",
      "MoveMenu",
      "RenameLang Help Aide",
      "CopyLang Help",
      "CopyLang Menu",
      "MoveMenu",
      "CopyLang Aide",
      "Copy Dms\\Wizard\\Menu\\english\\a.txt",
  };
  WriteBytes(english / "Menu" / "m.txt", "m");
  WriteBytes(english / "Aide" / "f0.dat", "aide");
  std::vector<std::string> picked;
  if (dice.OneIn(2)) {
    for (const char* command : kMoving)
      if (!dice.OneIn(4)) picked.push_back(command);
  } else {
    const int commands = 1 + static_cast<int>(dice.Below(5));
    for (int i = 0; i < commands; ++i)
      picked.push_back(
          kCommands[dice.Below(sizeof kCommands / sizeof kCommands[0])]);
  }
  for (const std::string& command : shaped)
    picked.insert(picked.begin() +
                      shapeDice.Below(static_cast<uint32_t>(picked.size() + 1)),
                  command);
  for (const std::string& command : picked) {
    if (command == "Copy Deep")
      WriteBytes(inst.package / "Deep" / std::string(100, 'L') /
                     (std::string(110 + dice.Below(60), 'f') + ".txt"),
                 "deep");
    if (command.starts_with("TavoInstall")) {
      switch (dice.Below(4)) {
        case 0:  // none: the search fails
          break;
        case 1:
          WriteBytes(inst.package / "Install" / "setup.cmd", "exit 0\n");
          break;
        case 2:
          WriteBytes(inst.package / "Install" / "setup.cmd", "exit 3\n");
          break;
        default:  // not executable
          WriteBytes(inst.package / "Install" / "setup.exe",
                     "#!/bin/sh\nexit 0\n");
          fs::permissions(inst.package / "Install" / "setup.exe",
                          fs::perms::owner_read | fs::perms::owner_write);
      }
    }
  }
  if (!dice.OneIn(10)) picked.push_back("SetVer");
  Case made;
  made.script = Spell(shapeDice, picked, with[kSeparators], with[kCrOnly]);
  if (with[kCtrlZ])
    made.script = InsertAnywhere(shapeDice, made.script, '\x1A');
  if (with[kNul]) {
    // Before or after a Ctrl-Z, where there is one.
    const std::size_t ctrlZ = made.script.find('\x1A');
    made.script = InsertAnywhere(
        shapeDice, made.script, '\0',
        ctrlZ != std::string::npos && shapeDice.OneIn(2) ? ctrlZ + 1 : 0);
  }
  if (with[kByteOrderMark]) made.script = "\xEF\xBB\xBF" + made.script;
  for (int shape = 0; shape < kShapes; ++shape)
    if (with[shape]) made.shapes.push_back(kShapeNames[shape]);
  WriteBytes(inst.package / "setup.ini", made.script);
  return made;
}

// The script with its control bytes and the bytes beyond ASCII spelt out
// (\\ for a backslash), one line of the message per line of the script:
// CR LF shown as a line end, a CR or LF alone spelt out before it.
std::string Printable(const std::string& script) {
  std::string out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto byte = static_cast<unsigned char>(script[i]);
    if (script.compare(i, 2, "\r\n") == 0) {
      out += "\n";
      ++i;
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(script[i]);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
      if (byte == '\n' || byte == '\r') out += "\n";
    }
  }
  return out;
}

// How a failure names its case.
std::string Describe(const Case& made) {
  std::string shapes;
  for (const std::string& shape : made.shapes)
    shapes += (shapes.empty() ? "" : ", ") + shape;
  return "(shapes: " + (shapes.empty() ? std::string("none") : shapes) +
         "), setup.ini:\n" + Printable(made.script) + "\n";
}

std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// The log's failed copy for want of room, as the run writes it.
bool RanOutOfRoom(const std::vector<std::string>& log) {
  constexpr uint32_t kErrorDiskFull = 112;
  // The system's text ends in a line end of its own, which the log's text
  // mode writes as CR CR LF.
  const auto trimmed = [](std::string text) {
    return text.substr(0, text.find_first_of("\r\n"));
  };
  const std::string diskFull =
      " - system returns " + trimmed(SystemErrorText(kErrorDiskFull));
  for (const std::string& line : log)
    if (line.starts_with("failed copy file ") &&
        trimmed(line).ends_with(diskFull))
      return true;
  return false;
}

// Whether `word` stands at `line` and `column` of the script: lines end at
// LF, CR LF or a CR alone, as editors show them, and columns count bytes
// from 1, past a byte-order mark.
bool StandsAt(const std::string& script, int line, int column,
              const std::string& word) {
  std::size_t start = script.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (int at = 1; at < line; ++at) {
    const std::size_t end = script.find_first_of("\r\n", start);
    if (end == std::string::npos) return false;
    start = end + (script.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  const std::size_t end = script.find_first_of("\r\n", start);
  const std::string text = script.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  return column >= 1 && static_cast<std::size_t>(column) <= text.size() &&
         text.compare(static_cast<std::size_t>(column) - 1, word.size(),
                      word) == 0;
}

// The lines that only the run logged and those that only the checker
// foresaw, in their order.
std::string Difference(const std::vector<std::string>& run,
                       std::vector<std::string> foreseen) {
  std::string out;
  for (const std::string& line : run) {
    const auto found = std::find(foreseen.begin(), foreseen.end(), line);
    if (found == foreseen.end())
      out += "  only in the run: " + line + "\n";
    else
      foreseen.erase(found);
  }
  for (const std::string& line : foreseen)
    out += "  only foreseen: " + line + "\n";
  return out;
}

struct Outcome {
  bool done = false;
  bool byInstaller = false;  // the run failed on the installer's own result
  int exitCode = 0;
  std::string wrong;  // empty when the checker was right
};

// The renames that the checker says fail, each logged by the run.
int RenamesFailing(const CheckReport& report) {
  int failing = 0;
  for (const Finding& f : report.findings)
    failing += f.code == Code::RenameEntryAbsent ||
               f.code == Code::RenameTargetExists ||
               f.code == Code::RenameNotWritable;
  for (const Operation& op : report.operations)
    failing += op.kind == "rename skipped";
  return failing;
}

// Runs in the unprivileged child: the checker, then the run. `stopped`: the
// folders made and files copied are compared also where the run stops.
Outcome CheckThenRun(const fs::path& root, const fs::path& package,
                     bool stopped = false) {
  Outcome outcome;
  const auto before = Snapshot(root);
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  outcome.exitCode = ExitCodeOf(report);
  if (Snapshot(root) != before) outcome.wrong += "the checker changed files; ";
  const std::string status = ProceedAndExit();
  outcome.done = status == "Done";
  const auto log = Lines(ReadBytes(package / "instal.log"));
  outcome.byInstaller = !outcome.done && !report.dependsOn.empty() &&
                        !Starting(log, "begin exec ").empty() &&
                        status.find("TavoInstall") != std::string::npos;
  if (!outcome.done && !outcome.byInstaller && outcome.exitCode < 2)
    outcome.wrong += "no error, but the run ends \"" + status + "\"; ";
  if (outcome.done && outcome.exitCode == 2)
    outcome.wrong += "an error, but the run ends \"Done\"; ";
  std::string details;
  // Past a copy that runs out of room the dry run goes on, the run not.
  if ((outcome.done || stopped) && !outcome.byInstaller &&
      static_cast<int>(Starting(log, "failed rename ").size()) !=
          RenamesFailing(report))
    outcome.wrong += "other renames failed; ";
  if (outcome.done || (stopped && !outcome.byInstaller)) {
    std::vector<std::string> made;
    std::vector<std::string> copied;
    for (const Operation& op : report.operations) {
      if (op.kind == "make directory")
        made.push_back("make directory " + op.path);
      if (op.kind.find("file") != std::string::npos)
        copied.push_back("copy file " + op.target + " to " + op.path);
    }
    if (Starting(log, "make directory ") != made) {
      outcome.wrong += "other folders made; ";
      details += Difference(Starting(log, "make directory "), made);
    }
    if (Starting(log, "copy file ") != copied) {
      outcome.wrong += "other files copied; ";
      details += Difference(Starting(log, "copy file "), copied);
    }
    if (outcome.done &&
        (static_cast<int>(made.size()) != report.totals.directoriesMade ||
         Starting(log, "Files copied : ") !=
             std::vector<std::string>{
                 "Files copied : " +
                 std::to_string(report.totals.filesCopied)}))
      outcome.wrong += "other totals; ";
  }
  // The run stops at the first copy that finds no room: the checker's dry
  // run reaches that copy too and must have found the volume too small.
  if (RanOutOfRoom(log) &&
      std::none_of(report.findings.begin(), report.findings.end(),
                   [](const Finding& f) { return f.code == Code::NoRoom; }))
    outcome.wrong += "the run ran out of room, but no " +
                     std::string(RowOf(Code::NoRoom).id) + "; ";
  // A finding names the word where the script has it.
  const std::string script = ReadBytes(package / "setup.ini");
  for (const Finding& f : report.findings)
    if (f.file == "setup.ini" && f.line > 0 && !f.word.empty() &&
        !StandsAt(script, f.line, f.column, f.word))
      outcome.wrong += std::string(RowOf(f.code).id) + " names " + f.word +
                       " at line " + std::to_string(f.line) + " column " +
                       std::to_string(f.column) + ", where it does not stand; ";
  if (!outcome.wrong.empty()) {
    outcome.wrong += "run: " + status + "\n" + details;
    for (const Operation& op : report.operations)
      if (op.kind.find("file") == std::string::npos)
        outcome.wrong += "  operation " + std::to_string(op.line) + " " +
                         op.kind + " " + op.path + " " + op.target + "\n";
    for (const Finding& f : report.findings)
      outcome.wrong += "  finding " + std::string(RowOf(f.code).id) + " " +
                       std::to_string(f.line) + ": " + f.message + "\n";
    for (const std::string& line : log) outcome.wrong += "  log " + line + "\n";
  }
  return outcome;
}

int CaseCount() {
  const char* value = std::getenv("VELTRANA_PROPERTY_CASES");
  return value == nullptr ? 200 : std::atoi(value);
}

// The seed of the first case: VELTRANA_PROPERTY_FIRST=972 with
// VELTRANA_PROPERTY_CASES=1 runs case 972 alone.
int FirstCase() {
  const char* value = std::getenv("VELTRANA_PROPERTY_FIRST");
  return value == nullptr ? 1 : std::max(1, std::atoi(value));
}

// What one case came to, read back from the unprivileged child.
struct CaseResult {
  bool ran = false;  // the child ran to its end
  bool done = false;
  bool byInstaller = false;
  int exitCode = 0;
  std::string wrong;
};

// Checks and runs the case made under `root` as the unprivileged user.
CaseResult CheckAndRunCase(const fs::path& root, bool stopped = false) {
  const fs::path result = root / "result.txt";
  const fs::path package = root / "pkg";
  const int status = AsUnprivileged(root, [&] {
    const Outcome outcome = CheckThenRun(root, package, stopped);
    WriteBytes(result, std::to_string(outcome.done) + " " +
                           std::to_string(outcome.byInstaller) + " " +
                           std::to_string(outcome.exitCode) + "\n" +
                           outcome.wrong);
    return 0;
  });
  CaseResult out;
  out.ran = status == 0;
  if (!out.ran) return out;
  std::istringstream in(ReadBytes(result));
  int isDone = 0;
  int isInstaller = 0;
  in >> isDone >> isInstaller >> out.exitCode;
  out.done = isDone != 0;
  out.byInstaller = isInstaller != 0;
  std::string why((std::istreambuf_iterator<char>(in)), {});
  if (why.size() > 1) out.wrong = why;
  return out;
}

TEST(Property, CheckerAgreesWithTheRunOnGeneratedCases) {
  const int cases = CaseCount();
  int done = 0;
  int byInstaller = 0;
  int failed = 0;
  int wrong = 0;
  std::map<int, int> codes;
  std::map<std::string, int> wrongWith;  // by shape
  for (int seed = FirstCase(); seed < FirstCase() + cases; ++seed) {
    TempDir root;
    const Case made = MakeCase(static_cast<uint32_t>(seed), root.path());
    const CaseResult result = CheckAndRunCase(root.path());
    ASSERT_TRUE(result.ran)
        << "case " << seed << " did not run " << Describe(made);
    done += result.done;
    byInstaller += result.byInstaller;
    failed += !result.done;
    ++codes[result.exitCode];
    if (!result.wrong.empty()) {
      ++wrong;
      for (const std::string& shape : made.shapes) ++wrongWith[shape];
      ADD_FAILURE() << "case " << seed << " " << Describe(made) << result.wrong;
    }
  }
  std::printf(
      "%d cases: the run ended \"Done\" in %d, failed in %d (%d on the "
      "installer's own outcome); checker exit codes 0: %d, 1: %d, 2: %d; "
      "checker wrong in %d\n",
      cases, done, failed, byInstaller, codes[0], codes[1], codes[2], wrong);
  for (const auto& [shape, count] : wrongWith)
    std::printf("  wrong with %s: %d\n", shape.c_str(), count);
}

// Scripts where the checker once told another story than the run: a copy
// of the package's top, which takes the run's own log; renames onto the
// entry's own name or into a missing folder; NUL bytes, which end a word;
// a Ctrl-Z, which ends the script; lines that end in CR alone.
struct AgreementCase {
  const char* name;
  std::string script;
  bool done;     // the run ends "Done"
  int exitCode;  // the checker's
  std::function<void(InstallationOnDisk&)> arrange = [](InstallationOnDisk&) {};
};

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

const std::vector<AgreementCase>& AgreementCases() {
  const auto engineHelp = [](InstallationOnDisk& i) {
    WriteBytes(i.wizard / "english" / "Start.old", "s");
    fs::create_directories(i.wizard / "english" / "HELP");
    WriteBytes(i.wizard / "english" / "a.wiz", "a");
  };
  static const std::vector<AgreementCase> cases = {
      {"CopyStar", "Copy *\r\nSetVer\r\n", true, 0},
      {"CopyStarDotStar", "Copy *.*\r\nSetVer\r\n", true, 0},
      {"CopyStarAStar", "Copy *a*\r\nSetVer\r\n", true, 0},
      {"CopyTheLogByName", "Copy instal.log\r\nSetVer\r\n", true, 0},
      {"CopyStarWithALogOfAnEarlierRun", "Copy *\r\nSetVer\r\n", true, 0,
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "instal.log", "x");
       }},
      {"CopyStarWithNamesAroundTheLog", "Copy *\r\nSetVer\r\n", true, 0,
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "INSTAL.A", "a");
         WriteBytes(i.package / "instal.lz", "z");
         WriteBytes(i.package / "Instal" / "in.txt", "i");
       }},
      {"RenameOntoItsOwnName", "RenameLang Start.old Start.old\r\nSetVer\r\n",
       true, 0, engineHelp},
      {"RenameOfCaseOnly", "RenameLang HELP Help\r\nSetVer\r\n", true, 0,
       engineHelp},
      {"RenameOfCaseOnlyInAFolderNotWritable",
       "RenameLang HELP Help\r\nSetVer\r\n", true, 0,
       [engineHelp](InstallationOnDisk& i) {
         engineHelp(i);
         fs::permissions(i.wizard / "english", kReadOnlyFolder);
       }},
      {"RenameIntoMissingFolder", "RenameLang a.wiz Menu\\a.wiz\r\nSetVer\r\n",
       true, 1, engineHelp},
      {"RenameIntoAFile", "RenameLang a.wiz Start.old\\a.wiz\r\nSetVer\r\n",
       true, 1, engineHelp},
      {"NulInAKeyword", Bytes("Copy a.txt\r\nCo\0py b.txt\r\nSetVer\r\n"),
       false, 2},
      {"NulAlone", Bytes("Copy a.txt\r\n\0\r\nSetVer\r\n"), false, 2},
      {"NulEndsAnArgument", Bytes("Copy a.txt\0junk\r\nSetVer\r\n"), true, 1},
      {"NulAfterCtrlZ", Bytes("Copy a.txt\r\nSetVer\r\n\x1A\0Cpy\r\n"), true,
       1},
      {"CrOnlyLineEnds", Bytes("Copy a.txt\rCo\0py b.txt\rSetVer\r"), false, 2},
  };
  return cases;
}

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, CheckerPredictsTheRun) {
  const AgreementCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  WriteBytes(inst.package / "a.txt", "a");
  WriteBytes(inst.package / "b.txt", "b");
  WriteBytes(inst.package / "setup.ini", c.script);
  c.arrange(inst);
  const CaseResult result = CheckAndRunCase(root.path(), true);
  ASSERT_TRUE(result.ran);
  EXPECT_EQ(result.done, c.done);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Agreement,
                         ::testing::ValuesIn(AgreementCases()),
                         [](const auto& row) { return row.param.name; });

// A tmpfs of its own at `folder`, roomy at first; unmounted lazily at the
// end of the scope, so that the folder can go even should something still
// hold it, and also when the test fails half way.
class SmallVolume {
 public:
  explicit SmallVolume(const fs::path& folder) : folder_(folder) {
    // The folder keeps the mode it was made with.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return;
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=%o",
                  static_cast<unsigned long long>(kRoomy),
                  static_cast<unsigned>(info.st_mode & 07777));
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  uint64_t unit() const { return Stat().f_frsize; }
  uint64_t UnitsUsed() const {
    const struct statvfs info = Stat();
    return info.f_blocks - info.f_bfree;
  }
  uint64_t UnitsFree() const { return Stat().f_bavail; }
  // The volume shrinks to what it holds and `spare` units more.
  bool LeaveFree(uint64_t spare) {
    const uint64_t units = UnitsUsed() + spare;
    // A tmpfs of size 0 has no limit at all.
    if (units == 0) return false;
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu",
                  static_cast<unsigned long long>(units * unit()));
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options) ==
               0 &&
           UnitsFree() == spare;
  }

 private:
  static constexpr uint64_t kRoomy = uint64_t{64} << 20;
  struct statvfs Stat() const {
    struct statvfs info {};
    ::statvfs(folder_.c_str(), &info);
    return info;
  }
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// The allocation units that the package's files take: about as much room as
// the copies can want (a file copied twice may want more).
uint64_t UnitsOfFiles(const fs::path& folder, uint64_t unit) {
  uint64_t units = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) units += (entry.file_size() + unit - 1) / unit;
  return units;
}

// The volumes go into a mount namespace of this process's own, so that
// none outlives it even when it is killed before it can unmount them; where
// there can be none, the guards still unmount them.
void MountHereOnly() {
  if (::unshare(CLONE_NEWNS) == 0)
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

int FullVolumeCaseCount() {
  // Each case mounts a volume of its own: half as many as the others.
  return std::max(1, CaseCount() / 2);
}

// The same cases with the engine on a volume of its own that has little room
// left: none, as much as the package's files take, or any number of units in
// between, so that copies fit exactly, stop part way, or stop at once. The
// unprivileged run is handed the volume with the rest of the tree.
TEST(Property, CheckerAgreesWithTheRunOnFullVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "full volumes are mounted as root only";
  MountHereOnly();
  const int cases = FullVolumeCaseCount();
  int done = 0;
  int doneWithNoUnitLeft = 0;
  int byInstaller = 0;
  int outOfRoomAtOnce = 0;
  int outOfRoomPartWay = 0;
  int failedOtherwise = 0;
  int wrong = 0;
  for (int seed = FirstCase(); seed < FirstCase() + cases; ++seed) {
    TempDir root;
    const fs::path engine = root.path() / "Tavo";
    fs::create_directory(engine);
    SmallVolume volume(engine);
    if (!volume.mounted()) {
      ASSERT_EQ(seed, FirstCase())
          << "the volume of case " << seed
          << " could not be mounted: " << volume.error();
      GTEST_SKIP() << "no tmpfs could be mounted (" << volume.error()
                   << "): no full volumes";
    }
    const Case made = MakeCase(static_cast<uint32_t>(seed), root.path());
    // Dice of their own, so that each case is the one of the same seed above.
    Dice dice(static_cast<uint32_t>(seed) ^ 0x5EEDF00Du);
    const uint64_t most = UnitsOfFiles(root.path() / "pkg", volume.unit());
    uint64_t spare = 0;
    switch (dice.Below(4)) {
      case 0:
        break;
      case 1:
        spare = most;
        break;
      default:
        spare = dice.Below(static_cast<uint32_t>(most) + 1);
    }
    ASSERT_TRUE(volume.LeaveFree(spare))
        << "case " << seed << ": the volume cannot shrink to " << spare
        << " free units";
    const CaseResult result = CheckAndRunCase(root.path());
    ASSERT_TRUE(result.ran) << "full-volume case " << seed << " did not run";
    const auto log = Lines(ReadBytes(root.path() / "pkg" / "instal.log"));
    done += result.done;
    doneWithNoUnitLeft += result.done && volume.UnitsFree() == 0;
    byInstaller += result.byInstaller;
    if (!result.done && RanOutOfRoom(log)) {
      if (Starting(log, "copy file ").empty())
        ++outOfRoomAtOnce;
      else
        ++outOfRoomPartWay;
    } else if (!result.done) {
      ++failedOtherwise;
    }
    if (!result.wrong.empty()) {
      ++wrong;
      ADD_FAILURE() << "full-volume case " << seed << " (" << spare << " of "
                    << most << " units of " << volume.unit() << " bytes free) "
                    << Describe(made) << result.wrong;
    }
  }
  std::printf(
      "%d cases on full volumes: the run ended \"Done\" in %d (%d with no "
      "unit left), ran out of room at the first copy in %d and part way in "
      "%d, failed otherwise in %d (%d on the installer's own outcome); "
      "checker wrong in %d\n",
      cases, done, doneWithNoUnitLeft, outOfRoomAtOnce, outOfRoomPartWay,
      failedOtherwise, byInstaller, wrong);
}

}  // namespace
