// The program's window: the entry's dialog run, MainDialog and AboutDialog.
#pragma once

#include <cstdint>

#include "platform.h"

// Runs MainDialog modally and posts the quit code.
void ShowMainDialog();

intptr_t MainDialogProc(plat::WindowHandle dialog, unsigned message,
                        uintptr_t wParam, intptr_t lParam);
intptr_t AboutDialogProc(plat::WindowHandle dialog, unsigned message,
                         uintptr_t wParam, intptr_t lParam);
