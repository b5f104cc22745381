// A small dialog manager with the behaviour the program relies on: modal
// loops that end on EndDialog, owners disabled while a modal child is open,
// Escape and the close box turned into IDCANCEL by the modal loop, and the
// quit message re-posted by a modal loop that takes it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "resource_ids.h"
#include "standin.h"
#include "standin_internal.h"

namespace {

// Runs modal dialogs inside one process, with windows, z-order, message queue, hooks and counters
// all held in the single State object. RunDialog builds a dialog from a built-in template, sends
// it the init message, then loops: Fetch gives the next message, DeliverModal handles Escape,
// Deliver applies the window rules and the dialog's procedure gets the rest. Input comes from the
// input hook or from terminal keys, and both end up as queued messages rather than direct calls.
// EndDialog only marks a dialog; its RunDialog loop notices the mark, re-enables the owner if
// still needed and destroys the windows.
constexpr unsigned kMsgQuit = 0x0012;
constexpr uintptr_t kKeyEscape = 0x1B;
constexpr uintptr_t kKeySpace = 0x20;
constexpr uint32_t kErrorInvalidWindow = 1400;
constexpr uint32_t kErrorControlNotFound = 1421;
constexpr uint32_t kErrorResourceNotFound = 1814;
// Synthetic close-box presses without any effect before a loop gives up.
constexpr int kMaxUnansweredCloses = 3;

// One record serves dialogs and controls, told apart by parent being 0. Links to other windows are
// handles, not pointers, so a lookup shows when the other side is gone.
struct Window {
  uintptr_t handle = 0;
  uintptr_t parent = 0;  // 0 for a dialog
  int id = 0;            // template id for a dialog, control id otherwise
  std::string text;      // caption or control text
  bool enabled = true;
  bool button = false;
  // Kept in lower case, since ApplyKey lowers the typed key before it compares. 0 means no key.
  char hotkey = 0;  // terminal key of a button
  // Set by a text change and cleared when UpdateWindow paints the status box, so several changes
  // between two updates count as one repaint.
  bool invalid = false;
  std::string painted;  // the text as the screen shows it
  // Dialogs only.
  plat::DialogProc proc = nullptr;
  void* user = nullptr;  // what RunDialog was given
  uintptr_t owner = 0;
  // True only while this dialog is the one that disabled its owner. An owner that was disabled
  // already is therefore not enabled by mistake when this dialog ends.
  bool disabledOwner = false;
  // An ended dialog stays in the window map until its RunDialog returns, so its handle still works
  // in the procedure that ended it.
  bool ended = false;
  intptr_t result = 0;
  std::vector<uintptr_t> children;
  // 0 means that no control has the focus.
  int focus = 0;  // control id with the keyboard focus
};

struct ControlTemplate {
  int id;
  const char* text;
  bool enabled;
  bool button;
  char hotkey;
};

struct State {
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<uintptr_t> dialogs;  // z-order, topmost last
  std::deque<plat::Message> queue;
  // Kept apart from the queue, so the quit message comes out only after the queued messages have
  // been taken.
  bool quitPending = false;
  int quitCode = 0;
  standin::InputHook hook;
  bool hookWaiting = false;
  // 0 means no failure is planned; RunDialog clears it when it uses it.
  uint32_t failNextCreation = 0;
  int repaints = 0;
  standin::ReadHook readHook;
  standin::SearchHook searchHook;
  // Counts close presses made up by Fetch since the last real input. It lives here because a
  // successful press makes Fetch return, so a local counter would start again each time.
  int unansweredCloses = 0;
  // Dialogs and controls draw from the same counter, and 0 stays free to mean no window. The first
  // main dialog gets 0x1000 and its four controls 0x1001 to 0x1004.
  uintptr_t nextHandle = 0x1000;
};

// Built on first use. Reset assigns into the same object, so a reference taken earlier still
// refers to the current state.
State& S() {
  static State state;
  return state;
}

// Milliseconds since the first call, cut to 32 bits, so the value wraps after about 49.7 days.
uint32_t Now() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start)
          .count());
}

plat::WindowHandle ToHandle(uintptr_t handle) {
  return reinterpret_cast<plat::WindowHandle>(handle);
}

// A null handle finds nothing, because handles start well above 0. The pointer is good only until
// the window is erased.
Window* Find(plat::WindowHandle handle) {
  const auto it = S().windows.find(reinterpret_cast<uintptr_t>(handle));
  return it == S().windows.end() ? nullptr : it->second.get();
}

Window* Find(uintptr_t handle) { return Find(ToHandle(handle)); }

Window* FindChecked(plat::WindowHandle handle) {
  Window* window = Find(handle);
  if (window == nullptr) plat::SetLastError(kErrorInvalidWindow);
  return window;
}

// Gives a control's dialog, and a dialog or null back unchanged, so callers may pass either kind
// of handle.
Window* DialogOf(Window* window) {
  return window == nullptr || window->parent == 0 ? window
                                                  : Find(window->parent);
}

// The first child with the id wins. The About template has two labels with id -1, of which only
// the first can be reached this way.
Window* Control(Window* dialog, int controlId) {
  if (dialog == nullptr) return nullptr;
  for (const uintptr_t child : dialog->children) {
    Window* control = Find(child);
    if (control != nullptr && control->id == controlId) return control;
  }
  return nullptr;
}

// The dialog that takes input: topmost, not ended, enabled.
Window* ActiveDialog() {
  for (auto it = S().dialogs.rbegin(); it != S().dialogs.rend(); ++it) {
    Window* dialog = Find(*it);
    if (dialog == nullptr || dialog->ended) continue;
    // The topmost dialog that has not ended decides alone: if it is disabled, no dialog beneath it
    // gets the input instead.
    return dialog->enabled ? dialog : nullptr;
  }
  return nullptr;
}

// The window is not checked here. A message whose window is gone by the time it is delivered is
// dropped in Deliver.
void Post(plat::WindowHandle window, unsigned message, uintptr_t wParam,
          intptr_t lParam) {
  plat::Message msg;
  msg.window = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = Now();
  S().queue.push_back(msg);
}

bool Templates(int templateId, std::string& caption,
               std::vector<ControlTemplate>& controls) {
  if (templateId == IDD_MAIN_DIALOG) {
    caption = "Dialog";
    // The order of resources/app.rc, which is the tab order.
    controls = {{IDC_PROCEED, "Proceed", false, true, 'p'},
                {IDC_EXIT, "Exit", true, true, 'x'},
                {IDC_ABOUT, "About", true, true, 'a'},
                {IDC_STATUS_BOX, "", true, false, 0}};
    return true;
  }
  if (templateId == IDD_ABOUT_DIALOG) {
    caption = "About";
    controls = {{IDI_APP_ICON, "", true, false, 0},
                {-1, "Veltrana Upgrade 1.51", true, false, 0},
                {-1, "All rights reserved.", true, false, 0},
                {plat::kIdOk, "OK", true, true, 'o'}};
    return true;
  }
  return false;
}

// Returns 0, the same as a message not handled, when the dialog is gone or has no procedure.
intptr_t CallProc(uintptr_t dialogHandle, unsigned message, uintptr_t wParam,
                  intptr_t lParam) {
  Window* dialog = Find(dialogHandle);
  if (dialog == nullptr || dialog->proc == nullptr) return 0;
  return dialog->proc(ToHandle(dialogHandle), message, wParam, lParam);
}

// What the window procedures do with a message, without the modal loop's
// keyboard handling: commands of disabled buttons are lost as a real button
// would lose the click, the close box becomes WM_CLOSE and then IDCANCEL.
void Deliver(const plat::Message& msg) {
  Window* target = Find(msg.window);
  Window* dialog = DialogOf(target);
  if (dialog == nullptr) return;
  // Copied because the procedure may run any code, and the steps after it need only the handle.
  const uintptr_t handle = dialog->handle;
  switch (msg.message) {
    case plat::kMsgKeyDown:
      // A focused button clicks itself on Space, wherever the key is
      // delivered; it ignores Escape.
      if (msg.wParam == kKeySpace && target != dialog && target->button &&
          target->enabled)
        CallProc(handle, plat::kMsgCommand,
                 static_cast<uintptr_t>(target->id) & 0xFFFF,
                 static_cast<intptr_t>(target->handle));
      return;
    case plat::kMsgCommand: {
      Window* source = Find(static_cast<uintptr_t>(msg.lParam));
      // Checked again at delivery, since a button may have been disabled, or a child dialog
      // opened, after the click was queued. Commands with lParam 0, such as the cancel from
      // Escape, have no source window and pass.
      if (source != nullptr && source->parent == handle &&
          (!source->enabled || ActiveDialog() != dialog))
        return;
      CallProc(handle, msg.message, msg.wParam, msg.lParam);
      return;
    }
    case plat::kMsgSysCommand:
      // A nonzero answer means the procedure handled the message itself, which stops the chain to
      // WM_CLOSE and IDCANCEL.
      if (CallProc(handle, msg.message, msg.wParam, msg.lParam) != 0) return;
      // Windows uses the low four bits of a system command internally, so they are masked off:
      // 0xF063 is compared as 0xF060.
      if ((msg.wParam & 0xFFF0) != plat::kSysCommandClose) return;
      [[fallthrough]];
    case plat::kMsgClose:
      if (CallProc(handle, plat::kMsgClose, 0, 0) != 0) return;
      // Posted rather than called, so the cancel arrives after messages that are already waiting.
      Post(ToHandle(handle), plat::kMsgCommand, plat::kIdCancel, 0);
      return;
    default:
      CallProc(handle, msg.message, msg.wParam, msg.lParam);
  }
}

// The modal loop's keyboard handling for its own dialog.
void DeliverModal(uintptr_t modal, const plat::Message& msg) {
  Window* dialog = DialogOf(Find(msg.window));
  // Escape aimed at a control counts as well, since DialogOf leads to the same dialog. A key for
  // another dialog goes to Deliver, which ignores Escape.
  if (dialog != nullptr && dialog->handle == modal &&
      msg.message == plat::kMsgKeyDown && msg.wParam == kKeyEscape) {
    CallProc(modal, plat::kMsgCommand, plat::kIdCancel, 0);
    return;
  }
  Deliver(msg);
}

// Turns a terminal key into the press a user would make on the active dialog. Escape and Q are
// tested before the buttons, so neither can serve as a button's hotkey.
void ApplyKey(char key) {
  Window* dialog = ActiveDialog();
  if (dialog == nullptr) return;
  const plat::WindowHandle handle = ToHandle(dialog->handle);
  if (key == 0x1B) {
    standin::PressEscape(handle);
    return;
  }
  if (key == 'q' || key == 'Q') {
    standin::PressCloseBox(handle);
    return;
  }
  const char lower =
      static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
  for (const uintptr_t child : dialog->children) {
    const Window* control = Find(child);
    // Labels are skipped before the comparison, as their hotkey 0 would otherwise match a key of
    // value 0.
    if (control == nullptr || !control->button) continue;
    if (control->hotkey == lower ||
        ((key == '\r' || key == '\n') && control->id == plat::kIdOk)) {
      // Click does its own checks: P in the main dialog finds Proceed, but nothing is posted while
      // that button is disabled.
      standin::Click(handle, control->id);
      return;
    }
  }
}

// The next message; with `wait`, input is asked for until some arrives and
// the close box is pressed once no input can ever come. False only when
// nothing is waiting (PeekMessage) or nothing can ever arrive.
bool Fetch(plat::Message& msg, bool wait) {
  bool hookCalled = false;
  for (;;) {
    State& s = S();
    // Looked at first in each round, because hooks, keys and close presses deliver their result
    // through this queue.
    if (!s.queue.empty()) {
      msg = s.queue.front();
      s.queue.pop_front();
      return true;
    }
    if (s.quitPending) {
      // Cleared as it is handed out, so one request gives one quit message; a modal loop that
      // takes it has to post it again.
      s.quitPending = false;
      msg = plat::Message{};
      msg.message = kMsgQuit;
      msg.wParam = static_cast<uintptr_t>(s.quitCode);
      msg.time = Now();
      return true;
    }
    // A peek asks the hook at most once, or a hook that keeps acting without posting would hold it
    // here. A waiting call asks again in each round.
    if (s.hook && !(hookCalled && !wait)) {
      hookCalled = true;
      // A copy: the hook may replace itself.
      const standin::InputHook hook = s.hook;
      s.hookWaiting = wait;
      const bool acted = hook();
      S().hookWaiting = false;
      if (acted) {
        s.unansweredCloses = 0;
        continue;
      }
      // The hook may have posted something although it reported no action.
      if (!S().queue.empty()) continue;
    }
    if (wait) standin::detail::terminal::Redraw(true);
    char key = 0;
    switch (standin::detail::terminal::ReadKey(wait ? -1 : 0, key)) {
      case standin::detail::terminal::KeyResult::Key:
        S().unansweredCloses = 0;
        ApplyKey(key);
        // A key that posted nothing, such as one without a matching button, ends a peek; a waiting
        // call goes on reading.
        if (!wait && S().queue.empty()) return false;
        continue;
      case standin::detail::terminal::KeyResult::NothingYet:
        if (!wait) return false;
        continue;
      case standin::detail::terminal::KeyResult::NoSource:
        break;
    }
    if (!wait) return false;
    // No input will ever come: the user closes the window.
    Window* active = ActiveDialog();
    // Three presses in a row are made and the fourth attempt gives up, as the counter becomes 4.
    // This ends the loop of a dialog whose procedure ignores IDCANCEL.
    if (active == nullptr || ++S().unansweredCloses > kMaxUnansweredCloses)
      return false;
    standin::PressCloseBox(ToHandle(active->handle));
    if (S().queue.empty()) return false;
  }
}

// The children go first, since their handles are listed in the dialog's own record. Messages still
// queued for these windows are left and later dropped by Deliver. The close counter restarts so
// that the dialog beneath gets its full number of presses.
void DestroyDialog(uintptr_t handle) {
  Window* dialog = Find(handle);
  if (dialog == nullptr) return;
  for (const uintptr_t child : dialog->children) S().windows.erase(child);
  S().windows.erase(handle);
  std::erase(S().dialogs, handle);
  S().unansweredCloses = 0;
  standin::detail::terminal::MarkDirty();
}

}  // namespace

namespace standin {

void SetInputHook(InputHook hook) { S().hook = std::move(hook); }

// True only while the hook runs for a waiting call, which lets the hook tell a blocked program
// from one that is just peeking.
bool WaitingForInput() { return S().hookWaiting; }

int FocusedControl(plat::WindowHandle dialog) {
  Window* target = FindChecked(dialog);
  return target == nullptr ? 0 : target->focus;
}

void PostMessage(plat::WindowHandle window, unsigned message, uintptr_t wParam,
                 intptr_t lParam) {
  Post(window, message, wParam, lParam);
}

plat::WindowHandle FindDialog(int templateId) {
  for (auto it = S().dialogs.rbegin(); it != S().dialogs.rend(); ++it) {
    const Window* dialog = Find(*it);
    if (dialog != nullptr && dialog->id == templateId) return ToHandle(*it);
  }
  return nullptr;
}

// Control id 0 stands for the window itself. A missing window gives an empty string, the same as
// an empty text.
std::string GetText(plat::WindowHandle dialog, int controlId) {
  Window* window = Find(dialog);
  if (controlId != 0) window = Control(window, controlId);
  return window == nullptr ? std::string() : window->text;
}

bool IsEnabled(plat::WindowHandle dialog, int controlId) {
  Window* window = Find(dialog);
  if (controlId != 0) window = Control(window, controlId);
  return window != nullptr && window->enabled;
}

// Posts the command instead of calling the procedure, so the effect comes when the program next
// takes messages. A disabled button, a label or a dialog that is not active ignores the click.
void Click(plat::WindowHandle dialog, int controlId) {
  Window* window = DialogOf(Find(dialog));
  const Window* control = Control(window, controlId);
  if (control == nullptr || !control->button || !control->enabled ||
      window != ActiveDialog())
    return;
  window->focus = controlId;  // the press gives the button the focus
  Post(ToHandle(window->handle), plat::kMsgCommand,
       static_cast<uintptr_t>(controlId) & 0xFFFF,
       static_cast<intptr_t>(control->handle));
}

void PressEscape(plat::WindowHandle dialog) {
  Window* window = DialogOf(Find(dialog));
  if (window == nullptr || window != ActiveDialog()) return;
  Post(ToHandle(window->handle), plat::kMsgKeyDown, kKeyEscape, 0);
}

void PressSpace(plat::WindowHandle dialog) {
  Window* window = DialogOf(Find(dialog));
  if (window == nullptr || window != ActiveDialog()) return;
  // Keys go to the focused control; with none, to the dialog itself.
  const Window* focused = Control(window, window->focus);
  Post(ToHandle(focused != nullptr ? focused->handle : window->handle),
       plat::kMsgKeyDown, kKeySpace, 0);
}

// Closing takes two deliveries: the first turns the system command into a posted IDCANCEL, the
// second hands that to the procedure.
void PressCloseBox(plat::WindowHandle dialog) {
  Window* window = DialogOf(Find(dialog));
  if (window == nullptr || window != ActiveDialog()) return;
  Post(ToHandle(window->handle), plat::kMsgSysCommand, plat::kSysCommandClose,
       0);
}

void FailNextDialogCreation(uint32_t errorCode) {
  S().failNextCreation = errorCode;
}

int RepaintCount() { return S().repaints; }

// The text as last painted, which differs from GetText between a text change and the next
// UpdateWindow.
std::string PaintedStatus(plat::WindowHandle dialog) {
  const Window* status = Control(DialogOf(Find(dialog)), IDC_STATUS_BOX);
  return status == nullptr ? std::string() : status->painted;
}

void SetReadHook(ReadHook hook) { S().readHook = std::move(hook); }

void SetSearchHook(SearchHook hook) { S().searchHook = std::move(hook); }

namespace detail {
uint32_t SearchFailure(const std::string& pattern, std::size_t given) {
  const SearchHook hook = S().searchHook;
  return hook ? hook(pattern, given) : 0;
}

// With 4096 bytes wanted, a hook answer of 10000 becomes 4096 and an answer of 0 becomes 1.
std::size_t ReadLimit(const std::string& hostPath, std::size_t wanted) {
  // A copy: the hook may replace itself.
  const ReadHook hook = S().readHook;
  // Never 0: a read of nothing is the end of the file.
  return hook ? std::clamp<std::size_t>(hook(hostPath, wanted), 1, wanted)
              : wanted;
}
}  // namespace detail

void Reset() {
  // Windows, queue, hooks and a pending quit go together. Handles start again at 0x1000, so one
  // kept across a reset may name another window.
  S() = State{};
  detail::ResetStrings();
  detail::ResetProcesses();
  detail::ResetLocks();
  detail::ResetHolds();
  plat::SetLastError(0);
  detail::terminal::MarkDirty();
}

}  // namespace standin

std::string standin::detail::DescribeTopDialog() {
  if (S().dialogs.empty()) return {};
  const Window* dialog = Find(S().dialogs.back());
  if (dialog == nullptr) return {};
  std::string text = "== " + dialog->text + " ==\n";
  std::string buttons;
  for (const uintptr_t child : dialog->children) {
    const Window* control = Find(child);
    if (control == nullptr) continue;
    if (!control->button) {
      if (!control->text.empty()) text += control->text + "\n";
      continue;
    }
    std::string label = control->text;
    // Looks for the hotkey in either case and takes the first place found: Exit with x is shown as
    // E[x]it, and OK with o as [O]K.
    const std::size_t at = label.find_first_of(std::string{
        control->hotkey, static_cast<char>(std::toupper(control->hotkey))});
    if (at != std::string::npos) {
      // The closing bracket goes in first, because inserting the opening one would shift the
      // position.
      label.insert(at + 1, "]");
      label.insert(at, "[");
    }
    if (!control->enabled) label += " (disabled)";
    if (!buttons.empty()) buttons += "  ";
    buttons += label;
  }
  text += "\n" + buttons + "   (Esc, [Q] close)\n";
  return text;
}

namespace plat {

// Returns -1 with the last error set when the dialog cannot be created, otherwise the value given
// to EndDialog. A loop stopped by a quit message or by lack of input gives 0.
intptr_t RunDialog(InstanceHandle /*instance*/, int templateId,
                   WindowHandle owner, DialogProc proc, void* user) {
  State& s = S();
  if (s.failNextCreation != 0) {
    SetLastError(s.failNextCreation);
    s.failNextCreation = 0;
    return -1;
  }
  std::string caption;
  std::vector<ControlTemplate> controls;
  if (!Templates(templateId, caption, controls)) {
    SetLastError(kErrorResourceNotFound);
    return -1;
  }
  Window* ownerDialog = nullptr;
  if (owner != nullptr) {
    // The owner may be given as a control; the dialog that holds it is then the one disabled.
    ownerDialog = DialogOf(Find(owner));
    if (ownerDialog == nullptr) {
      SetLastError(kErrorInvalidWindow);
      return -1;
    }
  }
  auto dialog = std::make_unique<Window>();
  const uintptr_t handle = s.nextHandle++;
  dialog->handle = handle;
  dialog->id = templateId;
  dialog->text = caption;
  dialog->proc = proc;
  dialog->user = user;
  dialog->owner = ownerDialog == nullptr ? 0 : ownerDialog->handle;
  for (const ControlTemplate& item : controls) {
    auto control = std::make_unique<Window>();
    control->handle = s.nextHandle++;
    control->parent = handle;
    control->id = item.id;
    control->text = item.text;
    control->enabled = item.enabled;
    control->button = item.button;
    control->hotkey = item.hotkey;
    dialog->children.push_back(control->handle);
    s.windows[control->handle] = std::move(control);
  }
  s.windows[handle] = std::move(dialog);
  s.dialogs.push_back(handle);

  // Needs a template with at least one control, which both templates have.
  const uintptr_t focus = Find(handle)->children.front();
  CallProc(handle, kMsgInitDialog, focus, reinterpret_cast<intptr_t>(user));
  // Disabled after WM_INITDIALOG, as the system does.
  if (Window* self = Find(handle); self != nullptr && !self->ended) {
    Window* ownerNow = Find(self->owner);
    if (ownerNow != nullptr && ownerNow->enabled) {
      ownerNow->enabled = false;
      self->disabledOwner = true;
    }
  }
  standin::detail::terminal::MarkDirty();

  // Looked up anew in each round, since the procedures run inside the loop can change the windows.
  while (Window* self = Find(handle)) {
    if (self->ended) break;
    Message msg;
    if (!Fetch(msg, true)) {
      std::fprintf(stderr,
                   "[stand-in] no input can reach dialog %d; it is ended\n",
                   templateId);
      break;
    }
    if (msg.message == kMsgQuit) {
      // Posted again so that each enclosing modal loop, and finally the main message loop, also
      // sees the quit and stops.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    DeliverModal(handle, msg);
  }
  intptr_t result = 0;
  if (Window* self = Find(handle)) {
    result = self->result;
    // EndDialog has already cleared this flag, so the branch serves loops left through a quit
    // message or lack of input.
    if (self->disabledOwner) {
      if (Window* ownerNow = Find(self->owner)) ownerNow->enabled = true;
    }
  }
  DestroyDialog(handle);
  return result;
}

void* DialogUser(WindowHandle dialog) {
  const Window* window = Find(dialog);
  return window == nullptr || window->parent != 0 ? nullptr : window->user;
}

// The caller keeps running after this, and the modal loop stops once control is back there. The
// owner is enabled right away, and ActiveDialog skips ended dialogs, so input can reach it
// already. A second call replaces the result.
bool EndDialog(WindowHandle dialog, intptr_t result) {
  Window* window = DialogOf(FindChecked(dialog));
  if (window == nullptr) return false;
  window->ended = true;
  window->result = result;
  if (window->disabledOwner) {
    window->disabledOwner = false;
    if (Window* owner = Find(window->owner)) owner->enabled = true;
  }
  standin::detail::terminal::MarkDirty();
  return true;
}

WindowHandle GetDlgItem(WindowHandle dialog, int controlId) {
  Window* control = Control(FindChecked(dialog), controlId);
  if (control == nullptr) {
    SetLastError(kErrorControlNotFound);
    return nullptr;
  }
  return ToHandle(control->handle);
}

bool SetCaption(WindowHandle window, const std::string& text) {
  Window* target = FindChecked(window);
  if (target == nullptr) return false;
  target->text = text;
  target->invalid = true;
  standin::detail::terminal::MarkDirty();
  return true;
}

bool SetControlText(WindowHandle dialog, int controlId,
                    const std::string& text) {
  Window* control = Control(FindChecked(dialog), controlId);
  if (control == nullptr) {
    SetLastError(kErrorControlNotFound);
    return false;
  }
  return SetCaption(ToHandle(control->handle), text);
}

// As Windows: true when the window was disabled before.
bool EnableWindow(WindowHandle window, bool enable) {
  Window* target = FindChecked(window);
  if (target == nullptr) return false;
  // False also comes back for an unknown handle, where the last error is set.
  const bool wasDisabled = !target->enabled;
  target->enabled = enable;
  // A disabled window cannot keep the focus.
  if (Window* dialog = DialogOf(target); !enable && dialog != target &&
                                         dialog != nullptr &&
                                         dialog->focus == target->id)
    dialog->focus = 0;
  standin::detail::terminal::MarkDirty();
  return wasDisabled;
}

// The id is stored unchecked; if no control has it, PressSpace sends the key to the dialog itself.
void FocusControl(WindowHandle dialog, int controlId) {
  Window* target = FindChecked(dialog);
  if (target != nullptr) target->focus = controlId;
}

bool UpdateWindow(WindowHandle window) {
  Window* target = FindChecked(window);
  if (target == nullptr) return false;
  Window* dialog = DialogOf(target);
  // Only what changed since the last paint is painted.
  Window* status = Control(dialog, IDC_STATUS_BOX);
  // Updating the dialog or the status box itself paints the box; updating another control leaves
  // its change pending.
  if (status != nullptr && status->invalid &&
      (target == dialog || target == status)) {
    status->invalid = false;
    status->painted = status->text;
    ++S().repaints;
  }
  standin::detail::terminal::Redraw(false);
  return true;
}

bool GetNextMessage(Message& msg, int* quitCode) {
  if (!Fetch(msg, true)) {
    std::fprintf(stderr, "[stand-in] GetMessage: nothing can ever arrive\n");
    msg = Message{};
    msg.message = kMsgQuit;
  }
  // As with GetMessage, quit is the one message that returns false, and its code is passed on
  // through wParam.
  if (msg.message != kMsgQuit) return true;
  if (quitCode != nullptr) *quitCode = static_cast<int>(msg.wParam);
  return false;
}

// Unlike GetNextMessage, this returns true for the quit message too, so the caller has to look for
// it.
bool PeekNextMessage(Message& msg) { return Fetch(msg, false); }

void TranslateMessage(const Message& /*msg*/) {}

// Skips the modal keyboard handling, so Escape dispatched this way has no effect.
void DispatchToWindow(const Message& msg) { Deliver(msg); }

void PostQuitMessage(int code) {
  S().quitPending = true;
  S().quitCode = code;
}

}  // namespace plat
