// A power cut at any point of the sample upgrade: the run is stopped after
// one of its file operations, and what was not flushed to the disk by then
// is dropped (a file holds what it held at its last flush, or before the
// run; a file never flushed is empty), while names made, renamed and removed
// stay, which is the harder case. Then every engine file holds its old or
// its new content, veltrana.ver reads 151 only once every copied file is
// new, and a second run completes the upgrade.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "file_operations.h"
#include "platform.h"
#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

constexpr int kShards = 4;
constexpr int kRestarts = 24;

fs::path HostPath(const std::string& windows) {
  std::string path = windows.substr(2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

struct Site {
  fs::path root;
  fs::path engine() const { return root / "Tavo"; }
  fs::path package() const { return root / "Veltrana151"; }
  fs::path versions() const {
    return engine() / "Partition" / "Dms" / "Wizard" / "veltrana.ver";
  }
};

void Register(const Site& site) {
  RegisterEngine(site.root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "\"" + WinPath(site.engine() / "tavo.exe") + "\" \"%1\"");
}

// The engine's files by path (folders as "<folder>"), the lines that the
// engine's installer adds to vorx.ini set aside; temporary files apart.
std::map<std::string, std::string> Engine(const Site& site,
                                          int* temporary = nullptr) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(site.engine())) {
    const std::string name =
        fs::relative(entry.path(), site.engine()).generic_string();
    if (IsTemporaryName(entry.path().filename().string())) {
      if (temporary != nullptr) ++*temporary;
      continue;
    }
    std::string bytes = entry.is_regular_file() ? ReadBytes(entry.path())
                                                : std::string("<folder>");
    if (name == "vorx.ini")
      for (std::size_t at;
           (at = bytes.find("update 1.51\r\n")) != std::string::npos;)
        bytes.erase(at, 13);
    files[name] = bytes;
  }
  return files;
}

// What a run does at its operations that can change the engine.
struct Record {
  int journal = -1;   // flushed contents are appended here
  int stopAfter = 0;  // 0: never
  // The volume cannot be flushed at once (no administrator): file by file.
  bool refuseVolumeFlush = false;
  // Called at every such operation (in the child), with the flushed
  // contents so far by inode.
  std::function<void(const std::map<ino_t, std::string>&)> check;
};

// Runs the program in a child process, Proceed then Exit; the status it
// ended with, or "killed".
std::string RunUpgrade(const Site& site, const Record& record, int* points) {
  const fs::path status = site.root / "status.txt";
  const fs::path count = site.root / "points.txt";
  std::error_code ignored;
  fs::remove(status, ignored);
  const pid_t child = ::fork();
  if (child == 0) {
    fs::current_path(site.package());
    standin::SetDiskFlushes(false);
    standin::RefuseVolumeFlushes(record.refuseVolumeFlush);
    const std::string engine = WinPath(site.engine());
    const std::string versions = WinPath(site.versions());
    int seen = 0;
    bool appending = false;
    std::map<ino_t, std::string> flushed;
    standin::SetOperationHook([&](const std::string& op,
                                  const std::string& path) {
      const bool inEngine = path.starts_with(engine);
      if (op == "Open a" && path == versions) appending = true;
      const bool point = inEngine || op == "RunProgram" ||
                         op == "FlushToDisk" || (op == "Write" && appending);
      const auto flush = [&](const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        const std::string bytes = ReadBytes(file);
        const std::string head = std::to_string(info.st_ino) + " " +
                                 std::to_string(bytes.size()) + "\n";
        const std::string entry = head + bytes;
        flushed[info.st_ino] = bytes;
        if (record.journal >= 0 &&
            ::write(record.journal, entry.data(), entry.size()) < 0)
          ::_exit(3);
      };
      if (op == "Flush" && inEngine) flush(HostPath(path));
      if (op == "FlushToDisk" && appending) flush(site.versions());
      if (op == "FlushVolume")
        for (const auto& entry :
             fs::recursive_directory_iterator(site.engine()))
          if (entry.is_regular_file()) flush(entry.path());
      if (op == "FlushToDisk") appending = false;
      if (point && record.check) record.check(flushed);
      if (point && ++seen == record.stopAfter) ::raise(SIGKILL);
      if (point) WriteBytes(count, std::to_string(seen));
    });
    bool pressed = false;
    standin::SetInputHook([&] {
      plat::WindowHandle main = standin::FindDialog(IDD_MAIN_DIALOG);
      if (main == nullptr || !standin::WaitingForInput()) return false;
      if (!pressed && standin::IsEnabled(main, IDC_PROCEED)) {
        pressed = true;
        standin::Click(main, IDC_PROCEED);
        return true;
      }
      WriteBytes(status, standin::GetText(main, IDC_STATUS_BOX));
      standin::Click(main, IDC_EXIT);
      return true;
    });
    int token = 0;
    ::_exit(AppMain(&token));
  }
  int wait = 0;
  EXPECT_EQ(::waitpid(child, &wait, 0), child);
  if (points != nullptr) *points = std::atoi(ReadBytes(count).c_str());
  if (WIFSIGNALED(wait) && WTERMSIG(wait) == SIGKILL) return "killed";
  EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << wait;
  return ReadBytes(status);
}

// The inodes' contents at their last flush, from the journal.
std::map<ino_t, std::string> Flushed(const fs::path& journal) {
  const std::string text = ReadBytes(journal);
  std::map<ino_t, std::string> flushed;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t line = text.find('\n', at);
    const std::string head = text.substr(at, line - at);
    const std::size_t space = head.find(' ');
    const auto inode = static_cast<ino_t>(std::stoull(head.substr(0, space)));
    const std::size_t size = std::stoull(head.substr(space + 1));
    flushed[inode] = text.substr(line + 1, size);
    at = line + 1 + size;
  }
  return flushed;
}

std::map<ino_t, std::string> Inodes(const fs::path& dir) {
  std::map<ino_t, std::string> inodes;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    inodes[info.st_ino] = ReadBytes(entry.path());
  }
  return inodes;
}

// What each engine file holds once what had not reached the disk is
// dropped; with `apply`, the files are made so.
std::map<std::string, std::string> CutPower(
    const Site& site, const std::map<ino_t, std::string>& before,
    const std::map<ino_t, std::string>& flushed, bool apply) {
  std::map<std::string, std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(site.engine())) {
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    std::string bytes;
    if (const auto f = flushed.find(info.st_ino); f != flushed.end())
      bytes = f->second;
    else if (const auto b = before.find(info.st_ino); b != before.end())
      bytes = b->second;
    if (apply && ReadBytes(entry.path()) != bytes)
      WriteBytes(entry.path(), bytes);
    kept[fs::relative(entry.path(), site.engine()).generic_string()] = bytes;
  }
  return kept;
}

// What is wrong with the engine after a cut: a file neither old nor new, or
// 151 recorded while a copied file is not new yet. Empty when sound.
std::string Unsound(std::map<std::string, std::string> cut,
                    const std::map<std::string, std::string>& old,
                    const std::map<std::string, std::string>& clean) {
  std::string wrong;
  bool allNew = true;
  for (auto& [name, bytes] : cut) {
    if (IsTemporaryName(fs::path(name).filename().string())) continue;
    if (name == "vorx.ini")
      for (std::size_t at;
           (at = bytes.find("update 1.51\r\n")) != std::string::npos;)
        bytes.erase(at, 13);
    const auto was = old.find(name);
    const auto will = clean.find(name);
    if (!(was != old.end() && was->second == bytes) &&
        !(will != clean.end() && will->second == bytes))
      wrong += name + " holds " + std::to_string(bytes.size()) +
               " bytes, neither old nor new; ";
  }
  for (const auto& [name, bytes] : clean) {
    if (bytes == "<folder>" || name.ends_with("veltrana.ver")) continue;
    const auto now = cut.find(name);
    if (now == cut.end() || now->second != bytes) allNew = false;
  }
  const auto versions = cut.find("Partition/Dms/Wizard/veltrana.ver");
  if (versions != cut.end() &&
      versions->second.find("version 151") != std::string::npos && !allNew)
    wrong += "151 recorded before every copied file is new; ";
  return wrong;
}

class Template {
 public:
  Template() {
    const std::string command =
        "python3 '" VELTRANA_SOURCE_DIR "/sample/make_sample.py' '" +
        (dir_.path() / "sample").string() + "' --host >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Site clean = Copy("clean");
    EXPECT_EQ(RunUpgrade(clean, {}, &points_), "Done");
    clean_ = Engine(clean);
  }
  Site Copy(const std::string& name) const {
    Site site{dir_.path() / name};
    std::error_code ignored;
    fs::remove_all(site.root, ignored);
    fs::copy(dir_.path() / "sample", site.root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Register(site);
    return site;
  }
  int points() const { return points_; }
  const std::map<std::string, std::string>& clean() const { return clean_; }
  std::map<std::string, std::string> old() const {
    return Engine(Site{dir_.path() / "sample"});
  }

 private:
  TempDir dir_;
  int points_ = 0;
  std::map<std::string, std::string> clean_;
};

// Each way the copies reach the disk: one flush of the volume, or one a file.
class EveryPoint : public ::testing::TestWithParam<bool> {};

// Every point of one run, checked from inside it as the run goes.
TEST_P(EveryPoint, LeavesOldOrNew) {
  const Template sample;
  ASSERT_GT(sample.points(), 300) << "the sample run's operations";
  const std::map<std::string, std::string> old = sample.old();
  const Site site = sample.Copy("every");
  const auto before = Inodes(site.engine());
  const fs::path report = site.root / "unsound.txt";
  Record record;
  record.refuseVolumeFlush = GetParam();
  int checked = 0;
  record.check = [&](const std::map<ino_t, std::string>& flushed) {
    ++checked;
    const std::string wrong =
        Unsound(CutPower(site, before, flushed, false), old, sample.clean());
    if (!wrong.empty() && !fs::exists(report))
      WriteBytes(report,
                 "at operation " + std::to_string(checked) + ": " + wrong);
  };
  EXPECT_EQ(RunUpgrade(site, record, nullptr), "Done");
  EXPECT_FALSE(fs::exists(report)) << ReadBytes(report);
  EXPECT_EQ(Engine(site), sample.clean());
}

INSTANTIATE_TEST_SUITE_P(Flushes, EveryPoint, ::testing::Bool(),
                         [](const auto& param) {
                           return param.param ? "FileByFile" : "Volume";
                         });

// A cut at points spread over the run, the disk made as the cut leaves it,
// and the program started again.
class PowerCut : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(PowerCut, CompletesWhenStartedAgain) {
  const Template sample;
  ASSERT_GT(sample.points(), 300) << "the sample run's operations";
  const std::map<std::string, std::string> old = sample.old();
  const auto [shard, fileByFile] = GetParam();
  for (int i = shard; i < kRestarts; i += kShards) {
    const int point = 1 + i * sample.points() / kRestarts;
    SCOPED_TRACE("cut after operation " + std::to_string(point) + " of " +
                 std::to_string(sample.points()));
    const Site site = sample.Copy("cut");
    const auto before = Inodes(site.engine());
    const fs::path journal = site.root / "journal";
    Record record;
    record.journal =
        ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    record.stopAfter = point;
    record.refuseVolumeFlush = fileByFile;
    const std::string ended = RunUpgrade(site, record, nullptr);
    ::close(record.journal);
    if (ended != "killed") {
      // Fewer operations this time (several files at once): it ran through.
      EXPECT_EQ(ended, "Done");
      continue;
    }
    EXPECT_EQ(Unsound(CutPower(site, before, Flushed(journal), true), old,
                      sample.clean()),
              "");
    const std::string again = RunUpgrade(site, {}, nullptr);
    EXPECT_TRUE(again == "Done" || again == "Installed version already ok")
        << again;
    int temporary = 0;
    EXPECT_EQ(Engine(site, &temporary), sample.clean());
    EXPECT_EQ(temporary, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCut,
                         ::testing::Combine(::testing::Range(0, kShards),
                                            ::testing::Bool()));

}  // namespace
