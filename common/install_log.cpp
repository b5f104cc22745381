/*
 * Passes each line to the optional copy first and then to the log's own file or memory, so that a
 * log that has failed still feeds its copy. The state moves one way, from NotOpened through Open
 * or Failed to Closed, and a closed log is not opened again.
 */
#include "install_log.h"

void InstallLog::Open(const std::string& path) {
  if (state_ != State::NotOpened) return;
  state_ = stream_.OpenOwn(path, plat::TextFile::Own::Fresh) ? State::Open
                                                             : State::Failed;
}

void InstallLog::OpenInMemory() {
  if (state_ != State::NotOpened) return;
  inMemory_ = true;
  state_ = State::Open;
}

void LogCopy::WriteLine(std::string_view line) {
  if (!stream_.IsOpen()) return;
  std::string whole(line);
  whole.push_back('\n');
  // Closing on a failed write makes IsOpen false, which drops the later lines and lets Accepting
  // answer false once the log has failed too.
  if (!stream_.Write(whole) || !stream_.Flush()) stream_.Close();
}

bool InstallLog::Accepting() const {
  return state_ == State::Open ||
         (Started() && copy_ != nullptr && copy_->IsOpen());
}

void InstallLog::WriteLine(std::string_view line) {
  if (Started() && copy_ != nullptr) copy_->WriteLine(line);
  if (state_ != State::Open) return;
  if (inMemory_) {
    memoryLines_.emplace_back(line);
    return;
  }
  std::string whole(line);
  whole.push_back('\n');
  if (!stream_.Write(whole) || !stream_.Flush()) state_ = State::Failed;
}

void InstallLog::Close() {
  // A log in memory never opened stream_, and its lines can still be read after the close.
  if ((state_ == State::Open || state_ == State::Failed) && !inMemory_)
    stream_.Close();
  if (state_ != State::NotOpened) state_ = State::Closed;
}
