// The installation log "instal.log": one line per event, flushed at once.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace install_log {

enum class State { NotOpened, Open, Failed, Closed };

// Creates or truncates the file; a failure leaves the log failed, silently.
void Open(const std::string& path);
// Writes the line, a line end and flushes; dropped unless the log is open.
// Opens the log in memory instead: the checker writes nothing.
void OpenInMemory();
// The lines written to the log in memory.
const std::vector<std::string>& MemoryLines();
void WriteLine(std::string_view line);
void Close();
State CurrentState();

// A second record of the run that an administrator asked for: opened for
// appending before the run, it gets every line from the moment instal.log
// is opened, even when instal.log itself cannot be written (a read-only
// package folder), and outlives Close for the exit line.
bool OpenCopy(const std::string& path);
void WriteCopyLine(std::string_view line);
void CloseCopy();
// True when a line would go anywhere.
bool Accepting();

inline void AppendPiece(std::string& line, std::string_view text) {
  line.append(text);
}
template <std::integral Number>
void AppendPiece(std::string& line, Number number) {
  line.append(std::to_string(number));
}

}  // namespace install_log

// A log line made of text and integer pieces, integers in plain decimal.
template <typename... Pieces>
void LogLine(const Pieces&... pieces) {
  if (!install_log::Accepting()) return;
  std::string line;
  (install_log::AppendPiece(line, pieces), ...);
  install_log::WriteLine(line);
}
