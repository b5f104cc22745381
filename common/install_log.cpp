#include "install_log.h"

#include "platform.h"

namespace install_log {
namespace {
plat::TextFile g_stream;
State g_state = State::NotOpened;
bool g_inMemory = false;
std::vector<std::string> g_memoryLines;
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

}  // namespace install_log
