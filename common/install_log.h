// The installation log "instal.log": one line per event, flushed at once.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// A second record of the run that an administrator asked for: opened for
// appending before the run, it gets every line from the moment instal.log
// is opened, even when instal.log itself cannot be written (a read-only
// package folder), and outlives the log's Close for the exit line.
class LogCopy {
 public:
  // A plain file or none: a link, or a file with other names, is refused.
  bool Open(const std::string& path) {
    path_ = path;
    return stream_.OpenOwn(path, plat::TextFile::Own::Append);
  }
  // As given to Open.
  const std::string& path() const { return path_; }
  bool IsOpen() const { return stream_.IsOpen(); }
  // A copy that cannot be written loses its lines, never the run.
  void WriteLine(std::string_view line);
  void Close() { stream_.Close(); }

 private:
  plat::TextFile stream_;
  std::string path_;
};

class InstallLog {
 public:
  enum class State { NotOpened, Open, Failed, Closed };

  InstallLog() = default;
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Creates or truncates the file, never through a link: a link of that
  // name is removed and the log made new in its place. A failure leaves the
  // log failed, silently. A log is opened once: later calls do nothing.
  void Open(const std::string& path);
  // Keeps the lines in memory instead: the checker writes nothing.
  void OpenInMemory();
  // The line, a line end and a flush; dropped unless the log is open. A
  // write that fails leaves the log failed: the rest is dropped.
  void WriteLine(std::string_view line);
  // A line made of text and integer pieces, integers in plain decimal.
  template <typename... Pieces>
  void Line(const Pieces&... pieces) {
    if (!Accepting()) return;
    std::string line;
    (Append(line, pieces), ...);
    WriteLine(line);
  }
  void Close();
  // Every line from the opening on goes to `copy` as well (null: none).
  void CopyTo(LogCopy* copy) { copy_ = copy; }
  // True when a line would go anywhere.
  bool Accepting() const;

  State state() const { return state_; }
  // The lines of a log kept in memory.
  const std::vector<std::string>& memoryLines() const { return memoryLines_; }

 private:
  static void Append(std::string& line, std::string_view text) {
    line.append(text);
  }
  template <std::integral Number>
  static void Append(std::string& line, Number number) {
    line.append(std::to_string(number));
  }

  bool Started() const {
    return state_ != State::NotOpened && state_ != State::Closed;
  }

  plat::TextFile stream_;
  LogCopy* copy_ = nullptr;
  State state_ = State::NotOpened;
  bool inMemory_ = false;
  std::vector<std::string> memoryLines_;
};
