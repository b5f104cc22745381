// The installation log "instal.log": one line per event, flushed at once.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

class InstallLog {
 public:
  enum class State { NotOpened, Open, Failed, Closed };

  InstallLog() = default;
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Creates or truncates the file; a failure leaves the log failed,
  // silently. A log is opened once: later calls do nothing.
  void Open(const std::string& path);
  // Keeps the lines in memory instead: the checker writes nothing.
  void OpenInMemory();
  // The line, a line end and a flush; dropped unless the log is open. A
  // write that fails leaves the log failed: the rest is dropped.
  void WriteLine(std::string_view line);
  // A line made of text and integer pieces, integers in plain decimal.
  template <typename... Pieces>
  void Line(const Pieces&... pieces) {
    if (state_ != State::Open) return;
    std::string line;
    (Append(line, pieces), ...);
    WriteLine(line);
  }
  void Close();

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

  plat::TextFile stream_;
  State state_ = State::NotOpened;
  bool inMemory_ = false;
  std::vector<std::string> memoryLines_;
};
