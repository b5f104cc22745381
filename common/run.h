// What one upgrade gathers from the start-up checks to Exit: its log, the
// files copied, where the script reader stands, and where statuses go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "install_log.h"
#include "messages.h"
#include "run_report.h"
#include "token_file.h"

// Where a run reads the time: the steady clock, or a test's own, so that
// what depends on time passing can be checked without waiting for it.
using RunClock = std::function<std::chrono::steady_clock::time_point()>;

class Run {
 public:
  Run(const MessageCatalogue& catalogue, RunReport& report,
      RunClock clock = std::chrono::steady_clock::now)
      : catalogue_(catalogue), report_(report), clock_(std::move(clock)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const MessageCatalogue& catalogue() const { return catalogue_; }
  InstallLog& log() { return log_; }
  template <typename... Pieces>
  void Log(const Pieces&... pieces) {
    log_.Line(pieces...);
  }

  // Composes the text of `id` (and a blank and `detail`) and reports it as
  // the status; returns the text.
  std::string SetStatus(MessageId id);
  std::string SetStatus(MessageId id, const std::string& detail);
  void Repaint(Repaint when) { report_.RepaintStatus(when); }
  void HandleMessages() { report_.HandleMessages(); }
  std::chrono::steady_clock::time_point Now() const { return clock_(); }

  // A copy may count from several threads.
  void CountFileCopied() {
    filesCopied_.fetch_add(1, std::memory_order_relaxed);
  }
  int32_t filesCopied() const {
    return filesCopied_.load(std::memory_order_relaxed);
  }

  // The script's words are read from one place, so lines count across them.
  TokenPosition& scriptPosition() { return scriptPosition_; }

  // How many files a tree copy works on at once; 1 copies one after
  // another. Unset, VELTRANA_COPY_THREADS of the environment decides, else 4.
  int copyThreads();
  void SetCopyThreads(int count);
  // The first file of the package that the run found changed, or not
  // listed in its manifest, as it used it: the detail of the damaged
  // status. Only the thread that reports notes it.
  void NoteDamaged(const std::string& file) {
    if (damagedFile_.empty()) damagedFile_ = file;
  }
  bool packageDamaged() const { return !damagedFile_.empty(); }
  const std::string& damagedFile() const { return damagedFile_; }

  // The folders that the run copied files into, to be flushed before the
  // version says the files are there.
  std::set<std::string>& copiedFolders() { return copiedFolders_; }

  // The package folder as the system reaches it, links resolved: a copy's
  // source whose file lies elsewhere is refused. Empty: not checked.
  const std::string& packageFolder() const { return packageFolder_; }
  void SetPackageFolder(std::string folder) {
    packageFolder_ = std::move(folder);
  }

 private:
  const MessageCatalogue& catalogue_;
  RunReport& report_;
  RunClock clock_;
  InstallLog log_;
  std::atomic<int32_t> filesCopied_{0};
  TokenPosition scriptPosition_;
  int copyThreads_ = 0;  // 0: not chosen yet
  std::set<std::string> copiedFolders_;
  std::string packageFolder_;
  std::string damagedFile_;
};
