// Where the start-up checks and the script run report what they do: the
// window, quiet mode or the checker sets it once, before either runs. The
// engine below knows nothing of windows; a member left null does nothing.
#pragma once

#include <string>

enum class Repaint {
  // May be called often, from inside a long copy too: paints only when a
  // status waits and it is time.
  WhenDue,
  // Paints at once: between two steps, before a long operation.
  Now,
};

struct RunReport {
  // A status: its catalogue id and the text composed from it.
  void (*status)(int id, const std::string& text) = nullptr;
  void (*repaint)(Repaint when) = nullptr;
  // Between two steps: waiting window messages may be handled here.
  void (*handleMessages)() = nullptr;
};

void SetRunReport(const RunReport& report);

void ReportStatus(int id, const std::string& text);
void ReportRepaint(Repaint when);
void ReportHandleMessages();
