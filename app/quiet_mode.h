// The program's command line: the switches deployment systems pass, the
// unattended run they start, the usage box and the administrator's log copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install_log.h"
#include "messages.h"

// Exit codes beside the catalogue ids (111 to 130) of the last status. The
// Windows Installer's numbers, which deployment systems read without being
// told: 1618 is retried, 1639 and 1622 are failures of the call itself.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitAnotherUpgradeRuns = 1618;
inline constexpr int kExitLogUnavailable = 1622;
inline constexpr int kExitBadCommandLine = 1639;

enum class SwitchKind {
  Quiet,     // no window: the run starts at once at "Ready"
  NoEffect,  // accepted, since other installers take it
  Log,       // takes a path
  Usage,
};

struct SwitchRow {
  std::string_view name;  // as typed after /, - or --, in any case
  SwitchKind kind;
};

inline constexpr SwitchRow kSwitches[] = {
    {"quiet", SwitchKind::Quiet},
    {"silent", SwitchKind::Quiet},
    {"S", SwitchKind::Quiet},
    {"q", SwitchKind::Quiet},
    {"qn", SwitchKind::Quiet},
    {"verysilent", SwitchKind::Quiet},
    {"suppressmsgboxes", SwitchKind::NoEffect},
    {"norestart", SwitchKind::NoEffect},
    {"log", SwitchKind::Log},
    {"?", SwitchKind::Usage},
};

struct CommandLine {
  bool quiet = false;
  bool usage = false;
  // The first word that is no switch of ours, or a switch missing its value.
  std::string invalid;
  bool hasLog = false;
  std::string logPath;
};

// Only words that start with / or - are switches; others (a file a shortcut
// or a drop passes) are ignored.
CommandLine ReadCommandLine(const std::vector<std::string>& words);

// The usage box's text, made from the table.
std::string UsageText();

// What runs the main window and gives its exit code; `logCopy` is the
// administrator's copy of the log, null without /log.
using WindowRun = int (*)(const MessageCatalogue& catalogue, LogCopy* logCopy);

// Runs what the command line asks for and returns the process exit code.
int RunCommandLine(const MessageCatalogue& catalogue, const CommandLine& line,
                   WindowRun window);

// The run without a window: as a window run in which Proceed was pressed at
// "Ready" and Exit after the run (at once after a failed start-up check).
int RunQuiet(const MessageCatalogue& catalogue, LogCopy* logCopy);
