#include "install_log.h"

#include "platform.h"

namespace install_log {
namespace {
plat::TextFile g_stream;
State g_state = State::NotOpened;
bool g_inMemory = false;
std::vector<std::string> g_memoryLines;
plat::TextFile g_copy;

bool Started() {
  return g_state != State::NotOpened && g_state != State::Closed;
}
}  // namespace

void Open(const std::string& path) {
  if (g_state != State::NotOpened) return;  // never reopened
  g_state = g_stream.Open(path, "w") ? State::Open : State::Failed;
}

void OpenInMemory() {
  if (g_state != State::NotOpened) return;
  g_inMemory = true;
  g_state = State::Open;
}

const std::vector<std::string>& MemoryLines() { return g_memoryLines; }

void WriteLine(std::string_view line) {
  if (Started()) WriteCopyLine(line);
  if (g_state != State::Open) return;
  if (g_inMemory) {
    g_memoryLines.emplace_back(line);
    return;
  }
  std::string whole(line);
  whole.push_back('\n');
  if (!g_stream.Write(whole) || !g_stream.Flush()) g_state = State::Failed;
}

void Close() {
  if ((g_state == State::Open || g_state == State::Failed) && !g_inMemory)
    g_stream.Close();
  if (g_state != State::NotOpened) g_state = State::Closed;
}

State CurrentState() { return g_state; }

bool OpenCopy(const std::string& path) { return g_copy.Open(path, "a"); }

void WriteCopyLine(std::string_view line) {
  if (!g_copy.IsOpen()) return;
  std::string whole(line);
  whole.push_back('\n');
  // A copy that cannot be written loses its lines, never the run.
  if (!g_copy.Write(whole) || !g_copy.Flush()) g_copy.Close();
}

void CloseCopy() { g_copy.Close(); }

bool Accepting() {
  return g_state == State::Open || (Started() && g_copy.IsOpen());
}

}  // namespace install_log
