#include "install_log.h"

#include "platform.h"

namespace install_log {
namespace {
plat::TextFile g_stream;
State g_state = State::NotOpened;
}  // namespace

void Open(const std::string& path) {
  if (g_state != State::NotOpened) return;  // never reopened
  g_state = g_stream.Open(path, "w") ? State::Open : State::Failed;
}

void WriteLine(std::string_view line) {
  if (g_state != State::Open) return;
  std::string whole(line);
  whole.push_back('\n');
  if (!g_stream.Write(whole) || !g_stream.Flush()) g_state = State::Failed;
}

void Close() {
  if (g_state == State::Open || g_state == State::Failed) g_stream.Close();
  if (g_state != State::NotOpened) g_state = State::Closed;
}

State CurrentState() { return g_state; }

}  // namespace install_log
