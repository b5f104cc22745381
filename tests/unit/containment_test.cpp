// A path of the script that the system would take out of the package (a
// source, the installer) or out of the engine (a destination) stops the run
// before anything is written, and the checker says so as an error; a path
// that climbs out and comes back in is run as any other.
#include <gtest/gtest.h>

#include <functional>

#include "checker.h"
#include "script_commands.h"
#include "test_support.h"

namespace {

struct ContainmentCase {
  const char* name;
  // One script line; "<root>" stands for the name of the folder that holds
  // the package and the engine.
  std::string command;
  // What the run must find, and, for a command that is run, what it must
  // have done.
  std::function<void(const InstallationOnDisk&)> arrange;
  std::function<bool(const InstallationOnDisk&)> done;
  // Empty: the command stays inside and the run ends with "Done". Else the
  // status before the command's words, and what the log line names:
  // "<verb>|<role>|<package or engine>".
  std::string failure;
  std::string account;
};

void PrintTo(const ContainmentCase& c, std::ostream* out) { *out << c.command; }

std::string Spelled(const ContainmentCase& c, const InstallationOnDisk& inst) {
  std::string command = c.command;
  const std::string root = inst.root.filename().string();
  for (std::size_t at = command.find("<root>"); at != std::string::npos;
       at = command.find("<root>", at + root.size()))
    command.replace(at, 6, root);
  return command;
}

// The script's words as the final status repeats them: the keyword and two
// arguments, a blank between them.
std::string StatusWords(const std::string& command) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < command.size()) {
    const std::size_t end = std::min(command.find(' ', at), command.size());
    words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  words.resize(3);
  return words[0] + " " + words[1] + " " + words[2];
}

// The account's part `index`: 0 the verb, 1 the role, 2 the folder left.
std::string Part(const ContainmentCase& c, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = c.account.find('|', start) + 1;
  return c.account.substr(start, c.account.find('|', start) - start);
}

void WriteInstaller(const fs::path& path) {
  WriteBytes(path, "#!/bin/sh\necho ran > \"" +
                       (path.parent_path() / "called").string() +
                       "\"\nexit 0\n");
  fs::permissions(path, fs::perms::owner_all);
}

const std::string kUp5 = "..\\..\\..\\..\\..\\";

const std::vector<ContainmentCase>& Cases() {
  using Inst = const InstallationOnDisk&;
  static const std::vector<ContainmentCase> cases = {
      // Copy: the package is root\pkg, its destination root\Tavo\Partition.
      {"CopyIntoAFolderAndBack",
       "Copy Dms\\..\\Dms\\x.dat",
       [](Inst i) {
         WriteBytes(i.package / "Dms" / "x.dat", "x");
         fs::create_directories(i.engine / "Partition" / "Dms");
       },
       [](Inst i) {
         return fs::exists(i.engine / "Partition" / "Dms" / "x.dat");
       },
       {},
       {}},
      {"CopyDotsOnly",
       "Copy .\\Data\\.\\x.dat",
       [](Inst i) {
         WriteBytes(i.package / "Data" / "x.dat", "x");
         fs::create_directories(i.engine / "Partition" / "Data");
       },
       [](Inst i) {
         return fs::exists(i.engine / "Partition" / "Data" / "x.dat");
       },
       {},
       {}},
      // The destination passes the engine's Partition folder and comes back
      // into the engine: Tavo\pkg\Data.
      {"CopyOutOfThePackageAndBack",
       "Copy ..\\pkg\\Data",
       [](Inst i) {
         WriteBytes(i.package / "Data" / "x.dat", "x");
         fs::create_directories(i.engine / "pkg");
       },
       [](Inst i) { return fs::exists(i.engine / "pkg" / "Data" / "x.dat"); },
       {},
       {}},
      {"CopyBackInAnotherCase",
       "Copy ..\\PKG\\Data\\x.dat",
       [](Inst i) {
         WriteBytes(i.package / "Data" / "x.dat", "x");
         fs::create_directories(i.engine / "PKG" / "Data");
       },
       [](Inst i) { return fs::exists(i.engine / "PKG" / "Data" / "x.dat"); },
       {},
       {}},
      {"CopyOutOfThePackage",
       "Copy ..\\outside.txt",
       [](Inst i) { WriteBytes(i.root / "outside.txt", "o"); },
       {},
       "Could not copy file",
       "copy|the source|package"},
      {"CopyOutThroughAFolder",
       "Copy Dms\\..\\..\\outside.txt",
       [](Inst i) { WriteBytes(i.root / "outside.txt", "o"); },
       {},
       "Could not copy file",
       "copy|the source|package"},
      {"CopyIntoAFolderOfTheSameStem",
       "Copy ..\\pkg2\\x.dat",
       [](Inst i) {
         WriteBytes(i.root / "pkg2" / "x.dat", "x");
         fs::create_directories(i.engine / "pkg2");
       },
       {},
       "Could not copy file",
       "copy|the source|package"},
      // The first path that leaves is named: the source.
      {"CopyOutOfBoth",
       "Copy ..\\..\\x.dat",
       {},
       {},
       "Could not copy file",
       "copy|the source|package"},
      // Past the drive's root: the system stays at the root.
      {"CopyPastTheDrive",
       "Copy " + kUp5 + kUp5 + kUp5 + "x.dat",
       {},
       {},
       "Could not copy file",
       "copy|the source|package"},
      // A folder "..." is taken as "..".
      {"CopyThroughThreeDots",
       "Copy ...\\outside.txt",
       [](Inst i) { WriteBytes(i.root / "outside.txt", "o"); },
       {},
       "Could not copy file",
       "copy|the source|package"},
      {"CopyFromADevice",
       "Copy aux.dat",
       [](Inst i) { WriteBytes(i.package / "aux.dat", "a"); },
       {},
       "Could not copy file",
       "copy|the source|package"},
      // The source comes back into the package; the destination, two
      // folders deeper, ends in root\<root>\pkg, a folder that exists.
      {"CopyDestinationOutOfTheEngine",
       "Copy ..\\..\\<root>\\pkg\\x.dat",
       [](Inst i) {
         WriteBytes(i.package / "x.dat", "x");
         fs::create_directories(i.root / i.root.filename() / "pkg");
       },
       {},
       "Could not copy file",
       "copy|the destination folder|engine"},
      // CopyLang: the source is pkg\Dms\Wizard\english\*<argument>.
      {"CopyLangOutAndBack",
       "CopyLang .wiz\\..\\..\\english\\a.wiz",
       [](Inst i) {
         WriteBytes(i.package / "Dms" / "Wizard" / "english" / "a.wiz", "a");
       },
       [](Inst i) { return fs::exists(i.wizard / "english" / "a.wiz"); },
       {},
       {}},
      {"CopyLangOutOfThePackage",
       "CopyLang .wiz\\" + kUp5 + "x.wiz",
       [](Inst i) { WriteBytes(i.root / "x.wiz", "x"); },
       {},
       "Could not copy file",
       "copy|the source|package"},
      {"CopyLangDestinationOutOfTheEngine",
       "CopyLang .wiz\\" + kUp5 +
           "..\\<root>\\pkg\\Dms\\Wizard\\english\\a.wiz",
       [](Inst i) {
         WriteBytes(i.package / "Dms" / "Wizard" / "english" / "a.wiz", "a");
         fs::create_directories(i.root / i.root.filename() / "pkg" / "Dms" /
                                "Wizard" / "english");
       },
       {},
       "Could not copy file",
       "copy|the destination folder|engine"},
      // RenameLang: both paths in Tavo\Partition\Dms\Wizard\english.
      {"RenameOutOfTheEngineAndBack",
       "RenameLang Help " + kUp5 +
           "Tavo\\Partition\\Dms\\Wizard\\english\\Aide",
       [](Inst i) { fs::create_directories(i.wizard / "english" / "Help"); },
       [](Inst i) { return fs::exists(i.wizard / "english" / "Aide"); },
       {},
       {}},
      {"RenameTargetOutOfTheEngine",
       "RenameLang Help " + kUp5 + "Help",
       [](Inst i) { fs::create_directories(i.wizard / "english" / "Help"); },
       {},
       "Cannot move or rename file or folder",
       "rename|the target|engine"},
      {"RenameEntryFromOutside",
       "RenameLang " + kUp5 + "outside\\victim.ini gone.ini",
       [](Inst i) { WriteBytes(i.root / "outside" / "victim.ini", "v"); },
       {},
       "Cannot move or rename file or folder",
       "rename|the entry|engine"},
      {"RenameTheEngineItself",
       "RenameLang ..\\..\\..\\..\\ Moved",
       [](Inst) {},
       {},
       "Cannot move or rename file or folder",
       "rename|the entry|engine"},
      // TavoInstall: the installer's folder and the installer itself.
      {"InstallerInThePackageAgain",
       "TavoInstall ..\\pkg\\Install\\setup 1.51",
       [](Inst i) {
         WriteInstaller(i.package / "Install" / "setup.cmd");
         WriteBytes(i.engine / "vorx.ini", "update 1.51\r\n");
       },
       [](Inst i) { return fs::exists(i.package / "Install" / "called"); },
       {},
       {}},
      {"InstallerOutsideThePackage",
       "TavoInstall ..\\Install\\setup 1.51",
       [](Inst i) {
         WriteInstaller(i.root / "Install" / "setup.cmd");
         WriteBytes(i.engine / "vorx.ini", "update 1.51\r\n");
       },
       {},
       "Cannot execute external program ",
       "exec|the installer's folder|package"},
      // "/" parts the installer's name only after the folder is taken.
      {"InstallerNameClimbsOut",
       "TavoInstall Install\\x/../../../Install/setup 1.51",
       [](Inst i) {
         fs::create_directories(i.package / "Install" / "x");
         WriteInstaller(i.root / "Install" / "setup.cmd");
         WriteBytes(i.engine / "vorx.ini", "update 1.51\r\n");
       },
       {},
       "Cannot execute external program ",
       "exec|the installer|package"},
      // MoveMenu and SetVer take no argument: they stay in.
      {"MoveMenuStaysIn",
       "MoveMenu",
       [](Inst i) { fs::create_directories(i.wizard / "Menu" / "english"); },
       [](Inst i) { return fs::exists(i.wizard / "english" / "Menu"); },
       {},
       {}},
  };
  return cases;
}

class Containment : public ::testing::TestWithParam<ContainmentCase> {};

TEST_P(Containment, RunStopsBeforeWritingOutside) {
  const ContainmentCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  const std::string command = Spelled(c, inst);
  WriteBytes(inst.package / "setup.ini", command + "\r\nSetVer\r\n");
  if (c.arrange) c.arrange(inst);
  const auto before = Snapshot(root.path());
  const std::string status = ProceedAndExit();
  const auto lines = Lines(ReadBytes(inst.log()));
  if (c.failure.empty()) {
    EXPECT_EQ(status, "Done");
    ASSERT_TRUE(c.done);
    EXPECT_TRUE(c.done(inst));
    EXPECT_TRUE(LinesStartingWith(lines, "failed ").empty());
    return;
  }
  EXPECT_EQ(status, c.failure + " " + StatusWords(command));
  // One line says which path leads where, as the system would take it.
  const auto failed = LinesStartingWith(lines, "failed " + Part(c, 0) + " ");
  ASSERT_EQ(failed.size(), 1u) << ReadBytes(inst.log());
  EXPECT_NE(failed[0].find(" - " + Part(c, 1) + " leads out of the " +
                           Part(c, 2) + " to "),
            std::string::npos)
      << failed[0];
  // Nothing anywhere changed but the log: not the file outside, not the
  // engine's version.
  auto after = Snapshot(root.path());
  after.erase("pkg/instal.log");
  auto expected = before;
  expected.erase("pkg/instal.log");
  EXPECT_EQ(after, expected);
}

TEST_P(Containment, CheckerStopsItsDryRunThere) {
  const ContainmentCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  const std::string command = Spelled(c, inst);
  WriteBytes(inst.package / "setup.ini", command + "\r\nSetVer\r\n");
  if (c.arrange) c.arrange(inst);
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  std::vector<Finding> escapes;
  for (const Finding& f : report.findings)
    if (f.code == Code::LeavesPackageOrEngine) escapes.push_back(f);
  if (c.failure.empty()) {
    EXPECT_TRUE(escapes.empty()) << escapes.front().message;
    return;
  }
  ASSERT_EQ(escapes.size(), 1u);
  EXPECT_EQ(escapes[0].severity, Severity::Error);
  EXPECT_EQ(escapes[0].line, 1);
  EXPECT_TRUE(escapes[0].message.starts_with(Part(c, 1) + " "))
      << escapes[0].message;
  EXPECT_NE(escapes[0].message.find(" leads out of the " + Part(c, 2) + " to "),
            std::string::npos)
      << escapes[0].message;
  EXPECT_NE(escapes[0].message.find("the run would stop here with \"" +
                                    c.failure + "\""),
            std::string::npos)
      << escapes[0].message;
  EXPECT_EQ(ExitCodeOf(report), 2);
  // The run stops there: nothing of that line or after it is planned.
  for (const Operation& op : report.operations)
    EXPECT_LT(op.line, 1) << op.kind << " " << op.path;
}

INSTANTIATE_TEST_SUITE_P(Table, Containment, ::testing::ValuesIn(Cases()),
                         [](const auto& row) {
                           return std::string(row.param.name);
                         });

// Without an engine the checker still sees a ".." that climbs above where
// the engine would be, whatever its name.
TEST(ContainmentAlone, ClimbAboveTheEngineIsAnErrorWithNoEngine) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  WriteBytes(inst.package / "setup.ini",
             "Copy ..\\..\\" + inst.root.filename().string() +
                 "\\pkg\\x.dat\r\nCopy Data\\..\\x.dat\r\nSetVer\r\n");
  WriteBytes(inst.package / "x.dat", "x");
  fs::remove(inst.root / "registry.txt");
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  ASSERT_FALSE(report.engineFound);
  std::vector<std::string> found;
  for (const Finding& f : report.findings)
    if (f.code == Code::LeavesPackageOrEngine)
      found.push_back(std::to_string(f.line) + " " + f.message);
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_TRUE(found[0].starts_with("1 the destination folder <engine>"))
      << found[0];
}

// The plans that no script word reaches (their paths come from the start-up
// checks) are held to the same bounds.
TEST(ContainmentPlans, MovesAndTheVersionFileStayInTheEngine) {
  Installation at;
  at.engineDir = "C:\\Tavo";
  at.wizardDir = "C:\\Tavo\\Partition\\Dms\\Wizard";
  at.sourceDir = "C:\\pkg";
  CommandPlan move;
  move.action = Action::Move;
  move.source = at.wizardDir + "\\Menu\\english";
  move.destination = at.wizardDir + "\\english\\Menu";
  EXPECT_FALSE(FindEscape(at, move).has_value());
  move.destination = at.wizardDir + "\\..\\..\\..\\..\\Windows\\Menu";
  const auto escape = FindEscape(at, move);
  ASSERT_TRUE(escape.has_value());
  EXPECT_EQ(escape->role, "the target");
  EXPECT_EQ(escape->resolved, "C:\\Windows\\Menu");
  EXPECT_FALSE(escape->outOfPackage);

  CommandPlan version;
  version.action = Action::AppendVersion;
  version.file = at.wizardDir + "\\veltrana.ver";
  EXPECT_FALSE(FindEscape(at, version).has_value());
  // The engine's folder itself is no file to write.
  version.file = at.wizardDir + "\\..\\..\\..";
  EXPECT_TRUE(FindEscape(at, version).has_value());
  // A registered engine spelled with "." and ".." is taken as resolved.
  at.engineDir = "C:\\Programs\\.\\Tavo\\bin\\..";
  version.file = "C:\\Programs\\Tavo\\Partition\\veltrana.ver";
  EXPECT_FALSE(FindEscape(at, version).has_value());
  version.file = "C:\\Programs\\Tavo2\\veltrana.ver";
  EXPECT_TRUE(FindEscape(at, version).has_value());
}

}  // namespace
