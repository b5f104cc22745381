// Test driver for the end-to-end run under Wine: plays a scenario file against
// veltrana-upgrade.exe with real input and records what it saw.
//
// Usage: e2e-driver.exe SCENARIO RESULT
// One command per line; '#' starts a comment line. Texts are the rest of the
// line, kept byte for byte (Windows-1252), trailing blanks included.
//   timeout SECONDS            bound for every later wait (default 20)
//   reg-set KEY VALUE          default value of HKCR\KEY
//   reg-set-expand KEY VALUE   the same as an expandable (REG_EXPAND_SZ) value
//   reg-del KEY                delete HKCR\KEY and its subkeys, if present
//   reg-set-user KEY VALUE     default value of HKCU\Software\Classes\KEY
//   reg-del-user KEY           delete that key and its subkeys, if present
//   squat NAME KIND            create the kernel object NAME first, as any
//                              user may, and hold it until the end: KIND is
//                              mutex (default security), denied (a mutex
//                              that grants nobody anything) or event
//   expect-lock NAME           a mutex NAME exists, owned by the
//                              Administrators group
//   syserr CODE FILE           write the system text of CODE to FILE
//   start EXE DIR              start EXE with DIR as working directory
//                              (again when Wine fails in its own start-up);
//                              DIR -- ARGS gives EXE the command line ARGS
//   wait-window                wait for the shown main dialog of the process
//   expect-caption TEXT        main dialog caption equals TEXT
//   wait-status TEXT           wait until StatusBox equals TEXT
//   wait-status-prefix TEXT    wait until StatusBox begins with TEXT
//   expect-proceed enabled|disabled
//   expect-busy                the program handles no message right now
//   click ID                   real left click on control ID of the target,
//                              once it can take it (see ClickControl)
//   escape                     real Escape key press on the target, once it
//                              is shown, enabled and foreground
//   space                      the same with the Space key
//   cover                      a window of the driver's own comes to the
//                              front, so the main dialog is not foreground
//   expect-foreground          wait until the main dialog is foreground
//   run CODE EXE DIR           start another EXE in DIR and wait for it to
//                              end with exit CODE (the first one stays);
//                              DIR -- ARGS as for start
//   close                      close box (SC_CLOSE) of the target
//   wait-about                 wait for the About box; it becomes the target
//   wait-about-closed          wait until it is gone; main becomes the target
//   wait-file PATH             wait until PATH exists
//   touch PATH                 create PATH
//   wait-exit CODE             wait for the process to end with exit CODE
//   hold-still MS PATH         for MS milliseconds the About box stays open,
//                              the program answers, and neither StatusBox
//                              nor PATH changes
//   expect-last-line PATH TEXT the last line of PATH equals TEXT
//   expect-missing PATH        PATH does not exist
//   hold-open PATH             open PATH without any sharing until the end
//                              or its release
//   release PATH               close what hold-open PATH opened
//   wait-line PATH TEXT        wait until a line of PATH equals TEXT
//   run-out CODE OUT EXE DIR   as run, with the program's standard output in
//                              the file OUT and its errors in OUT.err
//   set-attr PATH VALUE        SetFileAttributesA (VALUE may be 0x...)
//   expect-attr-clear PATH MASK  PATH exists and carries no bit of MASK
// The first failed command ends the run with exit code 1; a program still
// running is then terminated through its own handle (after the screenshot
// asked for by E2E_FAILURE_SHOT, see RequestFailureShot). Each input command
// records what it waited for and what it saw, so a failure can be told.

#include <windows.h>
// Needs <windows.h> first.
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "resource_ids.h"

namespace {

// The program's own ids.
constexpr int kStatusBox = IDC_STATUS_BOX;
constexpr int kProceed = IDC_PROCEED;
constexpr DWORD kPollMs = 20;
// A reading that takes longer means the program is inside a step.
constexpr UINT kReadTimeoutMs = 500;

FILE* g_out = nullptr;
DWORD g_timeout_ms = 20000;
PROCESS_INFORMATION g_child{};
bool g_started = false;
HWND g_main = nullptr;
HWND g_target = nullptr;
// What hold-open opened, by the path it was given.
std::vector<std::pair<std::string, HANDLE>> g_held;
HWND g_cover = nullptr;

void Record(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), g_out);
  std::fputc('\n', g_out);
  std::fflush(g_out);
}

struct Failure {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure{what}; }

bool ChildRunning() {
  return g_started && WaitForSingleObject(g_child.hProcess, 0) == WAIT_TIMEOUT;
}

// Sleeps one poll, handling what comes for the driver's own window.
void Pause() {
  const ULONGLONG end = GetTickCount64() + kPollMs;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now),
                              QS_ALLINPUT);
  }
}

// Polls `ready` until it holds or the timeout passes; stops early when the
// program has ended, since nothing it owns can appear any more.
template <typename F>
bool WaitFor(F ready, bool needs_child = true) {
  const ULONGLONG end = GetTickCount64() + g_timeout_ms;
  for (;;) {
    if (ready()) return true;
    if (needs_child && !ChildRunning()) return ready();
    if (GetTickCount64() >= end) return false;
    Pause();
  }
}

struct Found {
  HWND main = nullptr;
  HWND about = nullptr;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != g_child.dwProcessId) return TRUE;
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (std::string(cls) != "#32770" || !IsWindowVisible(window)) return TRUE;
  auto* found = reinterpret_cast<Found*>(param);
  char caption[256] = {};
  GetWindowTextA(window, caption, sizeof caption);
  if (GetWindow(window, GW_OWNER) == nullptr)
    found->main = window;
  else if (std::string(caption) == "About")
    found->about = window;
  return TRUE;
}

Found FindDialogs() {
  Found found;
  EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string Caption(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// The program may be busy inside a script step: never block on it.
bool ReadStatus(std::string& text) {
  HWND box = GetDlgItem(g_main, kStatusBox);
  if (box == nullptr) return false;
  std::vector<char> buffer(8192, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(box, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kReadTimeoutMs,
                           &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

void NeedMain() {
  if (g_main == nullptr || !IsWindow(g_main)) Fail("no main dialog");
}

// Answers a message in time: the program (or the desktop) is not inside a
// long step, and has handled the messages sent to it before. Its input
// comes after those, so this alone does not show that input was handled.
bool Answers(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0,
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kReadTimeoutMs,
                             &result) != 0;
}

GUITHREADINFO ThreadInfo(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info;
}

std::string Point(POINT p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}

std::string Rect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" +
         std::to_string(r.right) + "," + std::to_string(r.bottom);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right &&
         a.bottom == b.bottom;
}

// What a wait before input saw last, for the failure message.
std::string g_seen;

// The target can take input: shown, enabled, foreground and active in its
// thread, and (unless the program is inside a step) answering. Returns
// whether the program answered.
bool WaitInputReady(HWND window) {
  ULONGLONG next_ask = 0;
  bool answers = false;
  const bool ok = WaitFor([&] {
    if (!IsWindow(window)) {
      g_seen = "window gone";
      return false;
    }
    if (!IsWindowVisible(window) || IsIconic(window)) {
      g_seen = "not visible";
      return false;
    }
    if (!IsWindowEnabled(window)) {
      g_seen = "disabled";
      return false;
    }
    if (GetForegroundWindow() != window) {
      // The desktop applies the request when the program gets to it; asked
      // again now and then in case it was refused.
      if (GetTickCount64() >= next_ask) {
        SetForegroundWindow(window);
        next_ask = GetTickCount64() + 1000;
      }
      g_seen = "not foreground";
      return false;
    }
    answers = Answers(window);
    const GUITHREADINFO info = ThreadInfo(window);
    if (answers && info.hwndActive != window) {
      g_seen = "not active in its thread";
      return false;
    }
    return true;
  });
  if (!ok) Fail("window not ready for input: " + g_seen);
  return answers;
}

void SendInputs(std::vector<INPUT> inputs) {
  const UINT sent =
      SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) Fail("SendInput failed");
}

INPUT MouseInput(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  return input;
}

// An absolute move of the pointer to `at`.
INPUT MoveTo(POINT at) {
  const LONG width = GetSystemMetrics(SM_CXSCREEN);
  const LONG height = GetSystemMetrics(SM_CYSCREEN);
  INPUT move = MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
  move.mi.dx = at.x * 65535 / (width - 1);
  move.mi.dy = at.y * 65535 / (height - 1);
  return move;
}

bool CursorAt(POINT at, POINT& now) {
  GetCursorPos(&now);
  return now.x == at.x && now.y == at.y;
}

// Moves the pointer to `at` and waits until it rests there over `hit` for
// two polls in a row, the desktop and the program having handled their
// queues each time. Every move is also an X pointer warp, and the desktop
// may feed a crossing event of it back as a move to the pointer's old place;
// moving again is harmless, so a pointer that did not stay is moved again.
// Returns the number of moves.
int MoveAndRest(POINT at, HWND hit, HWND program, bool idle) {
  const INPUT move = MoveTo(at);
  const HWND desktop = GetDesktopWindow();
  int moves = 0;
  int still = 0;
  ULONGLONG next_move = 0;
  std::string strays;
  const bool ok = WaitFor([&] {
    const ULONGLONG now = GetTickCount64();
    if (now >= next_move) {
      SendInputs({move});
      ++moves;
      next_move = now + 1000;
    }
    POINT before{};
    POINT after{};
    const bool was_at = CursorAt(at, before);
    still = was_at ? still : 0;
    if (!Answers(desktop)) {
      g_seen = "desktop busy";
      return false;
    }
    if (idle && !Answers(program)) {
      g_seen = "program busy";
      return false;
    }
    if (!CursorAt(at, after) || !was_at) {
      g_seen = "cursor at " + Point(after) + ", not resting at " + Point(at);
      next_move = 0;
      still = 0;
      strays += ' ';
      strays += Point(was_at ? after : before);
      return false;
    }
    if (WindowFromPoint(after) != hit) {
      g_seen = "another window under the cursor";
      still = 0;
      return false;
    }
    return ++still >= 2;
  });
  if (!ok) Fail("cursor did not rest on the control: " + g_seen);
  if (!strays.empty()) g_seen = "cursor seen at" + strays;
  return moves;
}

// The control's place on the screen, once it holds still across a round
// trip through the program's queue.
RECT StableRect(HWND control, HWND program, bool idle) {
  RECT last{};
  GetWindowRect(control, &last);
  RECT now{};
  const bool ok = WaitFor([&] {
    if (idle) Answers(program);
    if (!GetWindowRect(control, &now)) {
      g_seen = "control gone";
      return false;
    }
    const bool same = SameRect(now, last) && now.right > now.left &&
                      now.bottom > now.top && IsWindowVisible(control);
    last = now;
    g_seen = "control moving or hidden: " + Rect(now);
    return same;
  });
  if (!ok) Fail("control did not hold still: " + g_seen);
  return now;
}

// A real left click in the middle of control ID of the target. The pointer
// is moved first and let rest; press and release carry no move. When the
// program is idle, the release follows only once the button holds the
// capture and shows pushed with the pointer on it, so the release clicks.
// A button that lost the capture or stayed unpushed clicks nothing on the
// release, so the click is then made again.
void ClickControl(int id) {
  if (g_target == nullptr || !IsWindow(g_target)) Fail("no target window");
  HWND control = GetDlgItem(g_target, id);
  if (control == nullptr) Fail("no control " + std::to_string(id));
  const ULONGLONG t0 = GetTickCount64();
  std::string note;
  constexpr int kPresses = 3;
  for (int press = 1;; ++press) {
    const bool idle = WaitInputReady(g_target);
    const bool enabled = IsWindowEnabled(control) != 0;
    // A disabled control is under the pointer as its dialog.
    const HWND hit = enabled ? control : g_target;
    const RECT rect = StableRect(control, g_target, idle);
    const POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    const int moves = MoveAndRest(at, hit, g_target, idle);
    note += std::string(idle ? "idle" : "busy") +
            (enabled ? "" : ", control disabled") + ", foreground, rect " +
            Rect(rect) + ", cursor rests at " + Point(at) + " (" +
            std::to_string(moves) + " move";
    if (moves > 1) note += "s, " + g_seen;
    note += ")";
    SendInputs({MouseInput(MOUSEEVENTF_LEFTDOWN)});
    // Only an idle program shows whether the press got there, and only a
    // button shows it as its pushed state.
    char cls[16] = {};
    GetClassNameA(control, cls, sizeof cls);
    if (!idle || !enabled || lstrcmpiA(cls, "Button") != 0) {
      SendInputs({MouseInput(MOUSEEVENTF_LEFTUP)});
      note += ", pressed and released";
      break;
    }
    // The press lands when the button takes the capture; it stays pushed
    // while the pointer is on it, and then the release clicks. A move fed
    // back by the desktop may still take the pointer off: it is brought
    // back before the release, as a user would. A program that does not
    // answer in time (the machine is busy) is asked again.
    const ULONGLONG pressed = GetTickCount64();
    bool captured = false;
    bool lost = false;
    int answers = 0;
    int moved_back = 0;
    ULONGLONG next_move = 0;
    POINT p{};
    const bool ended = WaitFor([&] {
      if (ThreadInfo(control).hwndCapture != control) {
        // Lost after it was taken: the press is over. Never taken while the
        // program kept handling its queue (input comes after the messages
        // sent to it): the press went nowhere.
        if (!captured && Answers(g_target)) ++answers;
        lost = captured || (answers >= 3 && GetTickCount64() - pressed >= 1000);
        g_seen = captured ? "capture lost" : "no capture";
        return lost;
      }
      captured = true;
      DWORD_PTR state = 0;
      if (!SendMessageTimeoutA(control, BM_GETSTATE, 0, 0,
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, kReadTimeoutMs,
                               &state)) {
        g_seen = "captured, no answer";
        return false;
      }
      if (!CursorAt(at, p)) {
        g_seen = "pointer moved off to " + Point(p);
        if (GetTickCount64() >= next_move) {
          SendInputs({MoveTo(at)});
          ++moved_back;
          next_move = GetTickCount64() + 1000;
        }
        return false;
      }
      g_seen = "captured, not pushed";
      return (state & BST_PUSHED) != 0;
    });
    // Right after the last look at the pointer, so nothing comes between.
    SendInputs({MouseInput(MOUSEEVENTF_LEFTUP)});
    const bool held = ended && !lost;
    if (!ended) {
      const GUITHREADINFO info = ThreadInfo(control);
      GetCursorPos(&p);
      Fail("click " + std::to_string(id) + ": " + note +
           ", the button did not hold the press (" + g_seen + "; cursor at " +
           Point(p) + ", foreground " +
           (GetForegroundWindow() == g_target ? "target" : "other") +
           ", active " + (info.hwndActive == g_target ? "target" : "other") +
           ", capture " + (info.hwndCapture == nullptr ? "none" : "other") +
           ")");
    }
    note += ", pressed (held after " +
            std::to_string(GetTickCount64() - pressed) + " ms)";
    if (moved_back > 0)
      note += ", pointer brought back " + std::to_string(moved_back) + "x";
    if (held) {
      note += ", released";
      // The button lets the capture go before it tells the dialog.
      if (!WaitFor([&] { return ThreadInfo(control).hwndCapture != control; }))
        Fail("button kept the capture after the release");
      break;
    }
    // Not pushed, or the capture lost: the release clicked nothing, and
    // the click can be made again.
    note += ", " + g_seen + ", released on nothing";
    if (press == kPresses) Fail("click " + std::to_string(id) + ": " + note);
    note += "; again: ";
  }
  Record("click: " + note + ", " + std::to_string(GetTickCount64() - t0) +
         " ms");
}

void PressKey(WORD key, const char* name) {
  if (g_target == nullptr || !IsWindow(g_target)) Fail("no target window");
  const bool idle = WaitInputReady(g_target);
  INPUT down{};
  down.type = INPUT_KEYBOARD;
  down.ki.wVk = key;
  INPUT up = down;
  up.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInputs({down, up});
  Record(std::string(name) + ": " + (idle ? "idle" : "busy") + ", foreground");
}

// Under load Wine sometimes fails inside its own start of a process, before
// anything of the program runs; starting again is then harmless.
void StartProcess(const std::string& exe, std::string dir,
                  PROCESS_INFORMATION& process, HANDLE out = nullptr,
                  HANDLE err = nullptr) {
  std::string line = "\"" + exe + "\"";
  const std::size_t args = dir.find(" -- ");
  if (args != std::string::npos) {
    line += " " + dir.substr(args + 4);
    dir.resize(args);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (out != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
  }
  constexpr int kStarts = 3;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr,
                       out != nullptr, 0, nullptr, dir.c_str(), &startup,
                       &process))
      return;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kStarts)
      Fail("cannot start " + exe + ": error " + std::to_string(error));
    Record("start: error 1359 inside Wine's start-up, starting again");
  }
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The whole file, or nothing with false when it cannot be read.
bool ReadAll(const std::string& path, std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  for (int c; (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(file);
  return true;
}

// Splits "WORD REST": the first word, and the rest after one blank.
void SplitFirst(const std::string& line, std::string& first,
                std::string& rest) {
  const auto blank = line.find(' ');
  first = line.substr(0, blank);
  rest = blank == std::string::npos ? "" : line.substr(blank + 1);
}

int ToInt(const std::string& text, int base = 10) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  if (text.empty() || *end != '\0') Fail("not a number: " + text);
  return static_cast<int>(value);
}

void WaitStatus(const std::string& expected, bool prefix_only) {
  NeedMain();
  std::string status;
  const bool ok = WaitFor([&] {
    if (!ReadStatus(status)) return false;
    return prefix_only ? status.compare(0, expected.size(), expected) == 0
                       : status == expected;
  });
  Record("status: " + status);
  if (!ok) Fail("status differs");
}

void Run(const std::string& command, const std::string& arg) {
  if (command == "timeout") {
    g_timeout_ms = static_cast<DWORD>(ToInt(arg)) * 1000;
  } else if (command == "reg-set") {
    std::string key, value;
    SplitFirst(arg, key, value);
    if (RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(),
                     static_cast<DWORD>(value.size())) != ERROR_SUCCESS)
      Fail("cannot set " + key);
  } else if (command == "reg-set-expand") {
    std::string key, value;
    SplitFirst(arg, key, value);
    HKEY handle = nullptr;
    // RegSetValueA writes REG_SZ only.
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
      Fail("cannot create " + key);
    const LSTATUS status =
        RegSetValueExA(handle, nullptr, 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) Fail("cannot set " + key);
  } else if (command == "reg-del") {
    const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, arg.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      Fail("cannot delete " + arg);
  } else if (command == "reg-set-user") {
    std::string key, value;
    SplitFirst(arg, key, value);
    const std::string path = "Software\\Classes\\" + key;
    if (RegSetValueA(HKEY_CURRENT_USER, path.c_str(), REG_SZ, value.c_str(),
                     static_cast<DWORD>(value.size())) != ERROR_SUCCESS)
      Fail("cannot set HKCU " + key);
  } else if (command == "reg-del-user") {
    const std::string path = "Software\\Classes\\" + arg;
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      Fail("cannot delete HKCU " + arg);
  } else if (command == "squat") {
    std::string name, kind;
    SplitFirst(arg, name, kind);
    // An empty DACL: nobody, its maker aside, may open it.
    SECURITY_DESCRIPTOR nobody{};
    InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION);
    ACL empty{};
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES denied{sizeof denied, &nobody, FALSE};
    HANDLE object = nullptr;
    if (kind == "mutex")
      object = CreateMutexA(nullptr, TRUE, name.c_str());
    else if (kind == "denied")
      object = CreateMutexA(&denied, TRUE, name.c_str());
    else if (kind == "event")
      object = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    else
      Fail("unknown kind " + kind);
    if (object == nullptr || GetLastError() == ERROR_ALREADY_EXISTS)
      Fail("cannot be first to make " + name);
    // Held until the driver ends.
  } else if (command == "expect-lock") {
    HANDLE lock = OpenMutexA(SYNCHRONIZE | READ_CONTROL, FALSE, arg.c_str());
    if (lock == nullptr)
      Fail("no mutex " + arg + ", error " + std::to_string(GetLastError()));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        GetSecurityInfo(lock, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr, &descriptor);
    const bool administrators =
        read == ERROR_SUCCESS && owner != nullptr &&
        IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    LocalFree(descriptor);
    CloseHandle(lock);
    if (!administrators) Fail("not owned by Administrators: " + arg);
  } else if (command == "syserr") {
    std::string code, path;
    SplitFirst(arg, code, path);
    char text[512] = {};
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(ToInt(code)), 0, text, sizeof text, nullptr);
    WriteFile(path, std::string(text, length));
  } else if (command == "start") {
    std::string exe, dir;
    SplitFirst(arg, exe, dir);
    if (g_started) Fail("a program is running already");
    StartProcess(exe, dir, g_child);
    g_started = true;
  } else if (command == "run" || command == "run-out") {
    std::string code, rest, exe, dir, out;
    SplitFirst(arg, code, rest);
    if (command == "run-out") SplitFirst(std::string(rest), out, rest);
    SplitFirst(rest, exe, dir);
    PROCESS_INFORMATION other{};
    HANDLE output = nullptr;
    HANDLE errors = nullptr;
    if (!out.empty()) {
      SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
      output = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherited, CREATE_ALWAYS, 0, nullptr);
      errors =
          CreateFileA((out + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                      &inherited, CREATE_ALWAYS, 0, nullptr);
      if (output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE)
        Fail("cannot write " + out);
    }
    StartProcess(exe, dir, other, output, errors);
    if (output != nullptr) CloseHandle(output);
    if (errors != nullptr) CloseHandle(errors);
    const bool ended = WaitFor(
        [&] { return WaitForSingleObject(other.hProcess, 0) == WAIT_OBJECT_0; },
        false);
    DWORD exit = 0;
    if (!ended) TerminateProcess(other.hProcess, 255);
    WaitForSingleObject(other.hProcess, 5000);
    GetExitCodeProcess(other.hProcess, &exit);
    CloseHandle(other.hProcess);
    CloseHandle(other.hThread);
    Record("run: exit " + std::to_string(exit));
    if (!ended) Fail("the other program did not end");
    if (exit != static_cast<DWORD>(ToInt(code))) Fail("exit code differs");
  } else if (command == "cover") {
    NeedMain();
    if (g_cover == nullptr)
      // Away from the main dialog, whose controls stay free to click.
      g_cover = CreateWindowExA(0, "Static", "cover",
                                WS_POPUP | WS_VISIBLE | WS_BORDER, 700, 600,
                                200, 100, nullptr, nullptr, nullptr, nullptr);
    if (g_cover == nullptr) Fail("cannot make a window");
    ULONGLONG next_ask = 0;
    const bool ok = WaitFor([&] {
      if (GetForegroundWindow() == g_cover) return true;
      if (GetTickCount64() >= next_ask) {
        SetForegroundWindow(g_cover);
        next_ask = GetTickCount64() + 1000;
      }
      return false;
    });
    Record(std::string("cover: ") + (ok ? "foreground" : "not foreground"));
    if (!ok) Fail("the driver's window did not come to the front");
  } else if (command == "expect-foreground") {
    NeedMain();
    const bool ok = WaitFor([] { return GetForegroundWindow() == g_main; });
    HWND front = GetForegroundWindow();
    Record("foreground: " +
           (front == nullptr ? std::string("none") : Caption(front)));
    if (!ok) Fail("main dialog is not foreground");
  } else if (command == "wait-window") {
    if (!WaitFor([] { return FindDialogs().main != nullptr; }))
      Fail("main dialog did not appear");
    g_main = g_target = FindDialogs().main;
    Record("caption: " + Caption(g_main));
  } else if (command == "expect-caption") {
    NeedMain();
    if (Caption(g_main) != arg) Fail("caption differs: " + Caption(g_main));
  } else if (command == "wait-status" || command == "wait-status-prefix") {
    WaitStatus(arg, command == "wait-status-prefix");
  } else if (command == "expect-proceed") {
    NeedMain();
    const bool enabled = IsWindowEnabled(GetDlgItem(g_main, kProceed)) != 0;
    Record(std::string("proceed: ") + (enabled ? "enabled" : "disabled"));
    if (arg != "enabled" && arg != "disabled") Fail("bad state " + arg);
    if (enabled != (arg == "enabled")) Fail("proceed state differs");
  } else if (command == "expect-busy") {
    NeedMain();
    std::string status;
    if (ReadStatus(status)) Fail("program answered: " + status);
  } else if (command == "click") {
    ClickControl(ToInt(arg));
  } else if (command == "escape") {
    PressKey(VK_ESCAPE, "escape");
  } else if (command == "space") {
    PressKey(VK_SPACE, "space");
  } else if (command == "close") {
    if (g_target == nullptr || !IsWindow(g_target)) Fail("no target window");
    PostMessageA(g_target, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (command == "wait-about") {
    HWND about = nullptr;
    if (!WaitFor([&] { return (about = FindDialogs().about) != nullptr; }))
      Fail("About box did not appear");
    g_target = about;
  } else if (command == "wait-about-closed") {
    if (!WaitFor([] { return FindDialogs().about == nullptr; }))
      Fail("About box stays open");
    g_target = g_main;
  } else if (command == "wait-file") {
    if (!WaitFor([&] { return FileExists(arg); })) Fail("no file " + arg);
  } else if (command == "touch") {
    WriteFile(arg, "");
  } else if (command == "wait-exit") {
    if (!g_started) Fail("nothing started");
    if (!WaitFor([] { return !ChildRunning(); }, false))
      Fail("program did not end");
    DWORD code = 0;
    GetExitCodeProcess(g_child.hProcess, &code);
    Record("exit: " + std::to_string(code));
    CloseHandle(g_child.hProcess);
    CloseHandle(g_child.hThread);
    g_started = false;
    g_main = g_target = nullptr;
    if (code != static_cast<DWORD>(ToInt(arg))) Fail("exit code differs");
  } else if (command == "hold-still") {
    std::string ms, path;
    SplitFirst(arg, ms, path);
    NeedMain();
    std::string status, bytes, now_status, now_bytes;
    if (!ReadStatus(status)) Fail("program is busy");
    ReadAll(path, bytes);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ToInt(ms));
    while (GetTickCount64() < end) {
      if (FindDialogs().about == nullptr) Fail("About box closed");
      if (!ReadStatus(now_status)) Fail("program is busy");
      if (now_status != status) Fail("status changed: " + now_status);
      ReadAll(path, now_bytes);
      if (now_bytes != bytes) Fail(path + " changed");
      Pause();
    }
    Record("still: " + status);
  } else if (command == "expect-last-line") {
    std::string path, text, bytes;
    SplitFirst(arg, path, text);
    if (!ReadAll(path, bytes)) Fail("cannot read " + path);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
      bytes.pop_back();
    const auto start = bytes.rfind('\n');
    const std::string last =
        start == std::string::npos ? bytes : bytes.substr(start + 1);
    Record("last line: " + last);
    if (last != text) Fail("last line differs");
  } else if (command == "expect-missing") {
    if (FileExists(arg)) Fail(arg + " exists");
  } else if (command == "hold-open") {
    HANDLE file = CreateFileA(arg.c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      Fail("cannot open " + arg + ": error " + std::to_string(GetLastError()));
    g_held.emplace_back(arg, file);
  } else if (command == "release") {
    auto held = g_held.begin();
    while (held != g_held.end() && held->first != arg) ++held;
    if (held == g_held.end()) Fail("not held: " + arg);
    CloseHandle(held->second);
    g_held.erase(held);
  } else if (command == "wait-line") {
    std::string path, text;
    SplitFirst(arg, path, text);
    std::string bytes;
    const bool ok = WaitFor([&] {
      if (!ReadAll(path, bytes)) return false;
      return ("\n" + bytes).find("\n" + text + "\r\n") != std::string::npos;
    });
    Record("line " + std::string(ok ? "found: " : "not found: ") + text);
    if (!ok) Fail("no such line in " + path);
  } else if (command == "set-attr") {
    std::string path, value;
    SplitFirst(arg, path, value);
    if (!SetFileAttributesA(path.c_str(), static_cast<DWORD>(ToInt(value, 0))))
      Fail("cannot set attributes of " + path);
  } else if (command == "expect-attr-clear") {
    std::string path, mask;
    SplitFirst(arg, path, mask);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx",
                  static_cast<unsigned long>(attributes));
    Record(std::string("attributes: ") + text);
    if (attributes == INVALID_FILE_ATTRIBUTES) Fail("no file " + path);
    if ((attributes & static_cast<DWORD>(ToInt(mask, 0))) != 0)
      Fail("attributes not clear");
  } else {
    Fail("unknown command " + command);
  }
}

// A failure's picture while the program still shows it: the harness names a
// stem in E2E_FAILURE_SHOT, takes the screen on STEM.request and answers
// with STEM.taken (waited for at most 30 s).
void RequestFailureShot() {
  const char* stem = std::getenv("E2E_FAILURE_SHOT");
  if (stem == nullptr || *stem == '\0') return;
  FILE* request = std::fopen((std::string(stem) + ".request").c_str(), "wb");
  if (request == nullptr) return;
  std::fclose(request);
  const std::string taken = std::string(stem) + ".taken";
  const ULONGLONG end = GetTickCount64() + 30000;
  while (!FileExists(taken) && GetTickCount64() < end) Sleep(kPollMs);
}

std::vector<std::string> ReadLines(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return {};
  std::vector<std::string> lines(1);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n')
      lines.emplace_back();
    else if (c != '\r')
      lines.back() += static_cast<char>(c);
  }
  std::fclose(file);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e-driver SCENARIO RESULT\n");
    return 2;
  }
  g_out = std::fopen(argv[2], "wb");
  if (g_out == nullptr) return 2;
  int result = 0;
  try {
    int commands = 0;
    for (const auto& line : ReadLines(argv[1])) {
      if (line.empty() || line[0] == '#') continue;
      ++commands;
      Record("> " + line);
      std::string command, arg;
      SplitFirst(line, command, arg);
      Run(command, arg);
    }
    if (commands == 0) Fail("empty scenario");
    Record("OK");
  } catch (const Failure& failure) {
    Record("FAIL: " + failure.what);
    result = 1;
    RequestFailureShot();
  }
  if (ChildRunning()) {
    TerminateProcess(g_child.hProcess, 255);
    WaitForSingleObject(g_child.hProcess, 5000);
    Record("terminated the program");
  }
  for (const auto& held : g_held) CloseHandle(held.second);
  std::fclose(g_out);
  return result;
}
