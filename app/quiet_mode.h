// The program started with switches: the unattended run for deployment tools
// (/quiet, /silent, /S), and the usage box (/?).
#pragma once

#include <string>
#include <vector>

#include "messages.h"

// Exit codes beside the catalogue ids of the last status.
inline constexpr int kQuietDone = 0;
inline constexpr int kQuietUnknownSwitch = 1;
// Another start runs on the same package folder or engine: nothing done.
inline constexpr int kQuietRunningElsewhere = 2;

// Runs what the switches ask for and returns the process exit code.
int RunWithSwitches(const MessageCatalogue& catalogue,
                    const std::vector<std::string>& switches);

// The run without a window: as a window run in which Proceed was pressed at
// "Ready" and Exit after the run (at once after a failed start-up check).
// 0 after "Done", else the catalogue id of the last status.
int RunQuiet(const MessageCatalogue& catalogue);
