// The program's window: the entry's dialog run, MainDialog and AboutDialog.
#pragma once

#include <cstdint>

#include "install_log.h"
#include "messages.h"
#include "platform.h"
#include "startup_checks.h"

// Runs MainDialog modally, with the texts of `catalogue`, for the upgrade
// that `claim` holds, its log copied to `logCopy` unless that is null, and
// posts the quit code.
void ShowMainDialog(const MessageCatalogue& catalogue,
                    const UpgradeClaim& claim, LogCopy* logCopy);

intptr_t MainDialogProc(plat::WindowHandle dialog, unsigned message,
                        uintptr_t wParam, intptr_t lParam);
intptr_t AboutDialogProc(plat::WindowHandle dialog, unsigned message,
                         uintptr_t wParam, intptr_t lParam);
