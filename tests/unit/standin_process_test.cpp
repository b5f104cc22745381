// Program start of the stand-in: where a name is looked for, and what comes
// back from the child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "program_search.h"
#include "test_support.h"

namespace {

class StandinProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "cwd" / "sub");
    fs::create_directories(root_ / "path1");
    fs::create_directories(root_ / "path2");
    fs::current_path(root_ / "cwd");
    const char* path = std::getenv("PATH");
    savedPath_ = path == nullptr ? "" : path;
    ::setenv("PATH",
             ((root_ / "path1").string() + ":" + (root_ / "path2").string() +
              ":" + savedPath_)
                 .c_str(),
             1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    fs::current_path(fs::temp_directory_path());
  }
  // A shell script that ends with `code`.
  void Script(const fs::path& relative, int code, bool executable = true,
              bool shebang = true) {
    std::ofstream(root_ / relative)
        << (shebang ? "#!/bin/sh\n" : "") << "exit " << code << "\n";
    fs::permissions(root_ / relative, executable ? fs::perms::owner_all
                                                 : fs::perms::owner_read |
                                                       fs::perms::owner_write);
  }
  TempDir dir_;
  const fs::path& root_ = dir_.path();
  std::string savedPath_;
};

TEST_F(StandinProcess, LooksInCurrentDirectoryThenPathWithExtensionsInOrder) {
  Script("cwd/inst.bat", 3);
  Script("cwd/inst.cmd", 4);
  Script("cwd/tool.cmd", 5);
  Script("path1/tool.exe", 6);
  Script("path1/onpath.cmd", 7);
  Script("path2/onpath.com", 8);
  Script("cwd/sub/nested.cmd", 9);
  Script("path1/nested.exe", 10);
  Script("cwd/named.txt", 11);
  Script("cwd/bare", 12);
  Script("cwd/plain.cmd", 13, true, false);
  Script("cwd/noexec.exe", 14, false);
  const struct {
    std::string name;
    int exitCode;
  } cases[] = {
      {"inst", 3},         // .bat before .cmd
      {"tool", 5},         // the current directory before PATH
      {"onpath", 7},       // the first PATH folder with any extension
      {"sub\\nested", 9},  // a folder in the name: no PATH search
      {"sub/nested", 9},
      {"nested", 10},
      {"other\\nested", -1},
      {"named.txt", 11},  // an extension: only that file
      {"named.exe", -1},
      {"bare", -1},    // no extension: only with one appended
      {"plain", 13},   // no "#!": run by the shell
      {"noexec", -1},  // exists, cannot be started
      {"absent", -1},
      {"Z:" + (root_ / "path2" / "onpath.com").string(), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunProgramAndWait(c.name), c.exitCode);
  }
}

TEST_F(StandinProcess,
       ChildSeesNilEnvironmentAndDirectoryAndSignalsGiveNonzero) {
  // A batch file runs in the shell as in cmd.exe /c "path" nil: its one
  // argument is nil.
  std::ofstream(root_ / "cwd" / "check.cmd")
      << "#!/bin/sh\n"
      << "[ $# -eq 1 ] && [ \"$1\" = nil ] || exit 1\n"
      << "[ \"$STANDIN_MARK\" = here ] || exit 2\n"
      << "[ \"$(pwd)\" = \"" << (root_ / "cwd").string() << "\" ] || exit 3\n"
      << "exit 0\n";
  fs::permissions(root_ / "cwd" / "check.cmd", fs::perms::owner_all);
  ::setenv("STANDIN_MARK", "here", 1);
  EXPECT_EQ(RunProgramAndWait("check"), 0);

  std::ofstream(root_ / "cwd" / "killed.cmd") << "#!/bin/sh\nkill -KILL $$\n";
  fs::permissions(root_ / "cwd" / "killed.cmd", fs::perms::owner_all);
  EXPECT_EQ(RunProgramAndWait("killed"), 128 + 9);
}

TEST_F(StandinProcess, BatchFilesGetNilAsTheirArgumentProgramsAsTheirName) {
  // $0 of a "#!" program is its path, so a program's argument vector {"nil"}
  // shows no argument; a batch file is given "nil" after its path.
  const struct {
    const char* file;
    bool executable;
    std::string arguments;
  } cases[] = {
      {"a.bat", true, "1 nil"},
      {"b.cmd", true, "1 nil"},
      {"c.CMD", true, "1 nil"},
      // The interpreter reads the file: no execute bit needed.
      {"d.bat", false, "1 nil"},
      {"e.exe", true, "0 "},
      {"f.com", true, "0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = root_ / "cwd" / c.file;
    std::ofstream(file) << "#!/bin/sh\necho \"$# $1\" > \""
                        << (root_ / "args").string() << "\"\nexit 3\n";
    fs::permissions(file, c.executable
                              ? fs::perms::owner_all
                              : fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(root_ / "args");
    EXPECT_EQ(RunProgramAndWait(c.file), 3);
    EXPECT_EQ(ReadBytes(root_ / "args"), c.arguments + "\n");
  }
}

TEST_F(StandinProcess, BatchFilesRunInTheirFolderByNameAndNamesWithSignsDont) {
  // As cmd.exe /c ".\\name" nil in the batch file's folder: the folder's
  // name, whatever it holds, never reaches the interpreter; a name with %
  // or ! would be expanded, so it is not started at all.
  const struct {
    const char* folder;
    const char* file;
    int exitCode;  // -1: not started
  } cases[] = {
      {"%PATH%", "setup.bat", 3},
      {"a b (&) !x!", "setup.cmd", 3},
      {"plain", "set%PATH%up.bat", -1},
      {"plain", "100%.cmd", -1},
      {"plain", "go!.bat", -1},
      // No interpreter reads a program's name.
      {"plain", "100%.exe", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.file);
    const fs::path folder = root_ / c.folder;
    fs::create_directories(folder);
    const fs::path file = folder / c.file;
    std::ofstream(file) << "#!/bin/sh\necho \"$0|$(pwd)|$1\" > \""
                        << (root_ / "ran").string() << "\"\nexit 3\n";
    fs::permissions(file, fs::perms::owner_all);
    fs::remove(root_ / "ran");
    plat::SetLastError(0);
    EXPECT_EQ(RunProgramAndWait("Z:" + file.string()), c.exitCode);
    if (c.exitCode == -1) {
      EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidName);
      EXPECT_FALSE(fs::exists(root_ / "ran"));
    } else if (std::string(c.file).ends_with(".exe")) {
      EXPECT_TRUE(fs::exists(root_ / "ran"));
    } else {
      EXPECT_EQ(ReadBytes(root_ / "ran"),
                "./" + std::string(c.file) + "|" + folder.string() + "|nil\n");
    }
  }
  // The caller's current folder stays as it was.
  EXPECT_EQ(fs::current_path(), root_ / "cwd");
}

TEST_F(StandinProcess, QuotedPathFoldersAreSearchedWithoutTheirQuotes) {
  fs::create_directories(root_ / "in quotes");
  fs::create_directories(root_ / "semi;colon");
  Script("in quotes/quoted.exe", 21);
  Script("semi;colon/semi.exe", 22);
  Script("path1/plain.exe", 23);
  const struct {
    std::string path;
    std::string name;
    int exitCode;
  } cases[] = {
      {"\"" + WinPath(root_ / "in quotes") + "\";" + WinPath(root_ / "path1"),
       "quoted", 21},
      {WinPath(root_ / "path1") + ";\"" + WinPath(root_ / "in quotes") + "\"",
       "quoted", 21},
      {WinPath(root_ / "path1") + ";\"" + WinPath(root_ / "in quotes") + "\"",
       "plain", 23},
      // Between quotes a ";" belongs to the folder.
      {"\"" + WinPath(root_ / "semi;colon") + "\";" + WinPath(root_ / "path1"),
       "semi", 22},
      // Quotes within the folder go too.
      {WinPath(root_) + "\\\"in quotes\";" + WinPath(root_ / "path1"), "quoted",
       21},
      {"\"" + (root_ / "in quotes").string() +
           "\":" + (root_ / "path1").string(),
       "quoted", 21},
      {WinPath(root_ / "path1"), "quoted", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(RunProgramAndWait(c.name), c.exitCode);
  }
}

}  // namespace
