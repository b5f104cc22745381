// Pieces shared by the stand-in's own files; nothing outside
// platform_standin/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin::detail {

// Windows path ("Z:\a\b", "C:\x", "rel\y") to the Linux path it names. Drive
// Z: is the root, other letters come from VELTRANA_DRIVES ("C=/x;D=/y").
// Components that do not exist with the given case are matched
// case-insensitively, as Wine does. False for a drive with no mapping.
// foldLast: a missing last component may match one of another case.
bool ToHostPath(const std::string& windowsPath, std::string& hostPath,
                bool foldLast = true);
// The same without the case lookup: the components as spelled.
bool ToHostPathAsSpelled(const std::string& windowsPath, std::string& hostPath);
// Linux absolute path to its Windows form, under the mapped drive with the
// longest matching folder, else Z:.
std::string ToWindowsPath(const std::string& hostPath);

// Win32 code for an errno value. For ENOENT the code depends on whether the
// parent of hostPath exists (2 when it does, 3 when it does not).
uint32_t Win32FromErrno(int error, const std::string& hostPath = {});
// Sets the last error from errno (see Win32FromErrno).
void SetErrorFromErrno(const std::string& hostPath = {});

// Windows-1252 bytes to UTF-8 for the Linux terminal and stderr.
std::string ToUtf8(const std::string& text);

// The terminal front end of the dialog manager.
namespace terminal {
enum class KeyResult { Key, NothingYet, NoSource };
// Waits up to timeoutMs (-1: for ever) for one key byte.
KeyResult ReadKey(int timeoutMs, char& key);
// A redraw wanted by UpdateWindow (throttled) or before waiting (forced).
void Redraw(bool forced);
void MarkDirty();
// The child of RunProgramAndWait gets the terminal in its normal mode.
void SuspendForChild();
void ResumeAfterChild();
// True when stdin is our key source (a pipe or file, not a terminal): the
// child then must not eat our keys.
bool StdinIsKeyStream();
void Restore();
}  // namespace terminal

// The dialog manager's view for the terminal: the topmost dialog as text.
std::string DescribeTopDialog();

// What a copy's read of `wanted` bytes from `hostPath` may give (the test's
// read hook).
std::size_t ReadLimit(const std::string& hostPath, std::size_t wanted);

// The error the test's search hook makes the next entry of a search give
// (0: none).
uint32_t SearchFailure(const std::string& pattern, std::size_t given);

// Hands a finished operation to the test's operation hook, if any; the
// last error is kept for the caller.
void NotifyOperation(const std::string& operation, const std::string& path);

// True, with the last error set, when the test's lock hook says another
// process holds `hostPath`.
bool HeldByAnother(const std::string& hostPath);
// The same for a folder and everything in it: Windows moves no folder with
// anything open in it.
bool HeldWithin(const std::string& hostPath);

// Parts of standin::Reset kept by their own files.
void ResetStrings();
void ResetProcesses();
void ResetLocks();
void ResetHolds();

}  // namespace standin::detail
