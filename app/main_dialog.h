// The program's window: the entry's dialog run, MainDialog and AboutDialog.
#pragma once

#include <cstdint>

#include "install_log.h"
#include "messages.h"
#include "platform.h"
#include "run.h"
#include "startup_checks.h"

// Runs MainDialog modally, with the texts of `catalogue`, for the upgrade
// that `claim` holds, its log copied to `logCopy` unless that is null, and
// posts the quit code. The run reads the time from `clock`.
void ShowMainDialog(const MessageCatalogue& catalogue,
                    const UpgradeClaim& claim, LogCopy* logCopy,
                    RunClock clock = std::chrono::steady_clock::now);

intptr_t MainDialogProc(plat::WindowHandle dialog, unsigned message,
                        uintptr_t wParam, intptr_t lParam);
intptr_t AboutDialogProc(plat::WindowHandle dialog, unsigned message,
                         uintptr_t wParam, intptr_t lParam);
