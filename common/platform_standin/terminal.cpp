// The terminal front end: shows the topmost dialog and turns key bytes into
// clicks, Escape and the close box. Keys come from a terminal in raw mode or
// from a pipe (`printf 'px' | veltrana-upgrade`).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin_internal.h"

namespace {

enum class Mode { Unknown, None, Tty, Pipe };

Mode g_mode = Mode::Unknown;
bool g_atEnd = false;
bool g_raw = false;
bool g_dirty = true;
termios g_saved{};
std::chrono::steady_clock::time_point g_lastDraw{};

void LeaveRaw() {
  if (g_raw) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
  }
}

void EnterRaw() {
  if (g_mode != Mode::Tty || g_raw) return;
  termios raw = g_saved;
  // Ctrl-C still interrupts; the handler below restores the terminal.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) g_raw = true;
}

void OnSignal(int signalNumber) {
  if (g_raw) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

Mode CurrentMode() {
  if (g_mode != Mode::Unknown) return g_mode;
  const char* off = std::getenv("VELTRANA_STANDIN_NO_TERMINAL");
  if (off != nullptr && *off != '\0') {
    g_mode = Mode::None;
  } else if (::isatty(STDIN_FILENO) &&
             ::tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    g_mode = Mode::Tty;
    std::atexit(LeaveRaw);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    EnterRaw();
  } else {
    g_mode = Mode::Pipe;
  }
  return g_mode;
}

// One byte within timeoutMs; false on timeout, g_atEnd once input ended.
bool ReadByte(int timeoutMs, char& byte) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&input, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    g_atEnd = true;
    return false;
  }
  if (ready == 0) return false;
  ssize_t got = 0;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    g_atEnd = true;
    return false;
  }
  return true;
}

void Draw() {
  const std::string frame =
      standin::detail::ToUtf8(standin::detail::DescribeTopDialog());
  std::string out = "\x1b[H\x1b[2J";
  for (const char c : frame) {
    if (c == '\n') out += '\r';  // raw mode leaves output alone, but be safe
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  g_dirty = false;
  g_lastDraw = std::chrono::steady_clock::now();
}

}  // namespace

namespace standin::detail::terminal {

KeyResult ReadKey(int timeoutMs, char& key) {
  const Mode mode = CurrentMode();
  if (mode == Mode::None || g_atEnd) return KeyResult::NoSource;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now())
              .count());
      if (left < 0) left = 0;
    }
    if (!ReadByte(left, key))
      return g_atEnd ? KeyResult::NoSource : KeyResult::NothingYet;
    if (mode == Mode::Pipe && (key == '\n' || key == '\r')) {
      if (timeoutMs == 0) return KeyResult::NothingYet;
      continue;
    }
    if (mode == Mode::Tty && key == 0x1B) {
      // A lone Escape, or the start of an arrow key's sequence.
      char next = 0;
      if (ReadByte(30, next)) {
        while (ReadByte(5, next)) {
        }
        if (timeoutMs == 0) return KeyResult::NothingYet;
        continue;
      }
    }
    return KeyResult::Key;
  }
}

void Redraw(bool forced) {
  if (CurrentMode() != Mode::Tty) return;
  if (forced) {
    if (g_dirty) Draw();
    return;
  }
  g_dirty = true;
  // At most ten frames a second, so drawing never costs more than the work.
  if (std::chrono::steady_clock::now() - g_lastDraw >=
      std::chrono::milliseconds(100))
    Draw();
}

void MarkDirty() { g_dirty = true; }

void SuspendForChild() { LeaveRaw(); }

void ResumeAfterChild() {
  EnterRaw();
  g_dirty = true;
}

bool StdinIsKeyStream() { return CurrentMode() == Mode::Pipe; }

void Restore() { LeaveRaw(); }

}  // namespace standin::detail::terminal
