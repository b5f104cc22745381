// Where the start-up checks and the script run report what they do: the
// window, quiet mode or the checker serves them. The engine below knows
// nothing of windows; what a report does not take does nothing.
#pragma once

#include <string>

#include "messages.h"

enum class Repaint {
  // May be called often, from inside a long copy too: paints only when a
  // status waits and it is time.
  WhenDue,
  // Paints at once: between two steps, before a long operation.
  Now,
};

// The base takes nothing: a run that nobody watches.
class RunReport {
 public:
  virtual ~RunReport() = default;
  // A status: its catalogue id and the text composed from it.
  virtual void Status(MessageId /*id*/, const std::string& /*text*/) {}
  virtual void RepaintStatus(Repaint /*when*/) {}
  // Between two steps: waiting window messages may be handled here.
  virtual void HandleMessages() {}
};
