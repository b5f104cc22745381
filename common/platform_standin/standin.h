// Test and demo controls of the Linux stand-in platform. Only tests and the
// stand-in itself include this; the application never does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace standin {

// Called whenever the dialog manager looks for input and its queue is empty
// (GetMessage, a modal loop, PeekMessage; PeekMessage calls it at most once).
// True means "I acted, ask me again" (the manager loops while it waits, so a
// waiting hook must act when it returns true). A hook that returns false
// lets the manager fall back to the terminal or, with no terminal input left,
// to the close box of the active dialog (at most three unanswered presses,
// then the loop gives up, so nothing ever hangs).
using InputHook = std::function<bool()>;
void SetInputHook(InputHook hook);
// Inside the hook: true when the caller waits for input (a modal loop or
// GetMessage), false when it only peeks (a run between two steps).
bool WaitingForInput();

void PostMessage(plat::WindowHandle window, unsigned message, uintptr_t wParam,
                 intptr_t lParam);

// The topmost open dialog made from `templateId`, or nullptr.
plat::WindowHandle FindDialog(int templateId);
// controlId 0 reads the caption.
std::string GetText(plat::WindowHandle dialog, int controlId);
bool IsEnabled(plat::WindowHandle dialog, int controlId);
// The control given to FocusControl last, 0 before.
int FocusedControl(plat::WindowHandle dialog);

// User input as the real system delivers it: a click reaches only an enabled
// button of the active (topmost, enabled, not ended) dialog, checked when it
// is posted and again when it is delivered; Escape becomes WM_COMMAND
// IDCANCEL only in the dialog's own modal loop, the close box (WM_SYSCOMMAND
// SC_CLOSE, then WM_CLOSE) wherever it is delivered, unless the procedure
// handles WM_CLOSE.
void Click(plat::WindowHandle dialog, int controlId);
void PressEscape(plat::WindowHandle dialog);
// Space goes to the focused control (a click on a button gives it the
// focus, disabling it takes the focus away) and clicks an enabled button,
// in a modal loop and in a pump alike.
void PressSpace(plat::WindowHandle dialog);
void PressCloseBox(plat::WindowHandle dialog);

// With a runner set, RunProgramAndWait calls it with the program's name
// instead of starting a process, and returns what it returns (the fuzz
// targets must not start whatever a script names).
using ProgramRunner = std::function<int(const std::string& name)>;
void SetProgramRunner(ProgramRunner runner);

// Called after every file operation that changes the disk or opens a text
// file ("MoveFile" with the destination, "MakeDir", "Open r",
// "Open w", "Open a" with the path, "Write" with none, "Written" with the
// path of a File opened for writing, when it is closed) and after every
// program run ("RunProgram" with the name), whatever the outcome: a test
// may stop the process there.
using OperationHook =
    std::function<void(const std::string& operation, const std::string& path)>;
void SetOperationHook(OperationHook hook);

// With false, flushes to the disk ("Flush", "FlushToDisk", "FlushFolder",
// "FlushVolume") are notified but not made: a test that models the disk
// itself needs no wait for the real one.
void SetDiskFlushes(bool real);
// With true, FlushVolume fails with access denied, as for a user who is no
// administrator on Windows.
void RefuseVolumeFlushes(bool refuse);

// The next RunDialog call fails with this error code.
void FailNextDialogCreation(uint32_t errorCode);

// Overrides the interface language taken from LC_ALL / LC_MESSAGES / LANG:
// "en", "fr", "it" or any other code (which gets English).
void SetUiLanguage(const std::string& code);

// Message boxes shown so far, "caption|text" each, newest last.
const std::vector<std::string>& ShownMessageBoxes();

// Number of repaints of the status box by UpdateWindow: a call counts only
// when the text changed since the last paint, as Windows paints only an
// invalid region. Not throttled; the terminal's frames are.
int RepaintCount();
// The status box of `dialog` as its last repaint left it on the screen.
std::string PaintedStatus(plat::WindowHandle dialog);

// Called before each read of a copy, with the source's Linux path and the
// bytes wanted; the read gives at most what it returns. A hook that sleeps
// holds the copy, as a large file or a slow disk would.
using ReadHook =
    std::function<std::size_t(const std::string& hostPath, std::size_t wanted)>;
void SetReadHook(ReadHook hook);

// Called before each entry of a file search after its first, with the
// pattern and the entries given so far; a non-zero result makes that next
// entry fail with this error code, as FindNextFile can on a network or
// removable drive.
using SearchHook =
    std::function<uint32_t(const std::string& pattern, std::size_t given)>;
void SetSearchHook(SearchHook hook);

// Another process's hold on a file or folder, as a test arranges it: the
// error that opening it with no sharing gives (32 a sharing violation, 33 a
// lock; 0 none), and the name of the program where the system would tell
// it. The hook is asked with the Linux path by the probe, and by replacing,
// moving, renaming and opening for writing, which then fail with that error;
// a folder is moved only when it and everything in it are free.
struct Hold {
  uint32_t error = 0;
  std::string program;
};
using LockHook = std::function<Hold(const std::string& hostPath)>;
void SetLockHook(LockHook hook);

// What plat::ProgramArguments gives: the entry's, or a test's.
void SetProgramArguments(std::vector<std::string> arguments);

// Clears everything the stand-in holds, as in a process started afresh:
// windows, queue, hooks, counters, message boxes, the language override, the
// program's arguments, the locks taken and the last error.
void Reset();

}  // namespace standin
