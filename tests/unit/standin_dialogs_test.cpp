// The stand-in's dialog manager: what reaches a dialog procedure, and when
// modal loops end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "resource_ids.h"
#include "standin.h"

namespace {

// What the procedures saw, "template:message:id" each.
std::vector<std::string> g_seen;
// Run by the main procedure on these commands.
std::function<intptr_t(plat::WindowHandle, int)> g_onCommand;
// False lets a close message fall through to the dialog manager, which turns it into a Cancel
// command; true makes Record end the dialog itself.
bool g_handleClose = false;

// Shared body of both procedures. It logs before it acts, so a nested dialog's entries come after
// the command that opened it. A result of 1 means the message was handled here; 0 leaves it to the
// dialog manager.
intptr_t Record(int templateId, plat::WindowHandle dialog, unsigned message,
                uintptr_t wParam) {
  if (message == plat::kMsgInitDialog) {
    g_seen.push_back(std::to_string(templateId) + ":init");
    return 1;
  }
  if (message == plat::kMsgClose) {
    g_seen.push_back(std::to_string(templateId) + ":close");
    // 77 differs from Cancel's 2, so the value RunDialog returns tells a close answered here from
    // one turned into Cancel.
    if (g_handleClose) plat::EndDialog(dialog, 77);
    return g_handleClose ? 1 : 0;
  }
  if (message != plat::kMsgCommand) return 0;
  // The low 16 bits of a command's wParam hold the control id; the high bits carry the
  // notification code and are masked off.
  const int id = static_cast<int>(wParam & 0xFFFF);
  g_seen.push_back(std::to_string(templateId) +
                   ":command:" + std::to_string(id));
  // Only the main dialog consults g_onCommand. The About dialog, and the main one while no handler
  // is set, end on whatever command arrives.
  if (templateId == IDD_MAIN_DIALOG && g_onCommand)
    return g_onCommand(dialog, id);
  // The id becomes RunDialog's result, so a test reads from it which button ended the dialog.
  plat::EndDialog(dialog, id);
  return 1;
}

intptr_t MainProc(plat::WindowHandle d, unsigned m, uintptr_t w, intptr_t) {
  return Record(IDD_MAIN_DIALOG, d, m, w);
}
intptr_t AboutProc(plat::WindowHandle d, unsigned m, uintptr_t w, intptr_t) {
  return Record(IDD_ABOUT_DIALOG, d, m, w);
}

// Steps run one per call of the input hook; then no more input.
void Steps(std::vector<std::function<void()>> steps) {
  // The hook runs after this function has returned, and std::function may copy it, so the list and
  // the position are shared on the heap instead of captured by reference or copied apart.
  auto remaining =
      std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<std::size_t>(0);
  standin::SetInputHook([remaining, next] {
    // Once the steps are used up the hook reports no input. A dialog still open then is closed as
    // if cancelled, so a test that forgets to click Exit ends with kIdCancel and does not hang.
    if (*next >= remaining->size()) return false;
    (*remaining)[(*next)++]();
    return true;
  });
}

// Looked up afresh at each call, since every RunDialog makes a new window; null once the dialog
// has ended.
plat::WindowHandle Main() { return standin::FindDialog(IDD_MAIN_DIALOG); }

class StandinDialogs : public ::testing::Test {
 protected:
  // The recording globals outlive a test, so a handler or log left by one would otherwise leak
  // into the next.
  void SetUp() override {
    standin::Reset();
    g_seen.clear();
    g_onCommand = nullptr;
    g_handleClose = false;
  }
};

TEST_F(StandinDialogs, ClicksReachOnlyEnabledButtonsOfTheActiveDialog) {
  // These steps run inside RunDialog's loop further down. A click is only queued by its step and
  // handled after it, which is why each outcome shows in g_seen and not in the step itself.
  Steps({[] {
           EXPECT_FALSE(standin::IsEnabled(Main(), IDC_PROCEED));
           EXPECT_TRUE(standin::IsEnabled(Main(), IDC_ABOUT));
           standin::Click(Main(), IDC_PROCEED);  // disabled: lost
         },
         [] {
           plat::EnableWindow(plat::GetDlgItem(Main(), IDC_PROCEED), true);
           // The button is enabled when clicked and disabled when the click is handled; the state
           // at handling time decides.
           standin::Click(Main(), IDC_PROCEED);
           // Disabled again before the click is handled: lost as well.
           plat::EnableWindow(plat::GetDlgItem(Main(), IDC_PROCEED), false);
           standin::Click(Main(), IDC_STATUS_BOX);  // not a button
         },
         [] { standin::Click(Main(), IDC_EXIT); }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc),
            IDC_EXIT);
  // Of four clicks only the one on Exit, id 1011, reaches the procedure.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"102:init", "102:command:1011"}));
  EXPECT_EQ(Main(), nullptr);
}

TEST_F(StandinDialogs, EscapeAndCloseBoxBecomeCancel) {
  // Each row gives one input, whether the procedure answers the close, RunDialog's result and the
  // exact log. Escape goes straight to command 2, while the close box sends a close first and
  // command 2 follows only if that close is unanswered.
  const struct {
    const char* what;
    std::function<void()> input;
    bool handleClose;
    intptr_t result;
    std::vector<std::string> seen;
  } cases[] = {
      {"escape",
       [] { standin::PressEscape(Main()); },
       false,
       plat::kIdCancel,
       {"102:init", "102:command:2"}},
      {"close box",
       [] { standin::PressCloseBox(Main()); },
       false,
       plat::kIdCancel,
       {"102:init", "102:close", "102:command:2"}},
      {"WM_CLOSE",
       [] { standin::PostMessage(Main(), plat::kMsgClose, 0, 0); },
       false,
       plat::kIdCancel,
       {"102:init", "102:close", "102:command:2"}},
      {"close handled",
       [] { standin::PressCloseBox(Main()); },
       true,
       77,
       {"102:init", "102:close"}},
      {"no input at all",
       nullptr,
       false,
       plat::kIdCancel,
       {"102:init", "102:close", "102:command:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each row clears the state again.
    standin::Reset();
    g_seen.clear();
    g_handleClose = c.handleClose;
    // The row without input installs no hook; wrapping its empty function in Steps would throw
    // when called.
    if (c.input) Steps({c.input});
    EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc),
              c.result);
    EXPECT_EQ(g_seen, c.seen);
  }
}

TEST_F(StandinDialogs, NestedModalDialogDisablesItsOwner) {
  // The nested RunDialog blocks inside the main dialog's command handler, so "about returned" is
  // logged only after the About dialog's own entries.
  g_onCommand = [](plat::WindowHandle dialog, int id) -> intptr_t {
    if (id == IDC_ABOUT) {
      const intptr_t result =
          plat::RunDialog(nullptr, IDD_ABOUT_DIALOG, dialog, AboutProc);
      g_seen.push_back("about returned " + std::to_string(result));
      return 1;
    }
    plat::EndDialog(dialog, id);
    return 1;
  };
  // The About dialog is opened twice, as two windows, so its handle is fetched at each use.
  const auto about = [] { return standin::FindDialog(IDD_ABOUT_DIALOG); };
  Steps({[] { standin::Click(Main(), IDC_ABOUT); },
         [&] {
           EXPECT_EQ(standin::GetText(about(), 0), "About");
           // Control id 0 means the dialog itself, here and in GetText.
           EXPECT_FALSE(standin::IsEnabled(Main(), 0));
           standin::Click(Main(), IDC_EXIT);  // owner disabled: lost
           standin::PressEscape(Main());
         },
         [&] { standin::Click(about(), plat::kIdOk); },
         [&] {
           // By this step the nested loop has ended: its window is gone and the owner takes input
           // again.
           EXPECT_EQ(about(), nullptr);
           EXPECT_TRUE(standin::IsEnabled(Main(), 0));
           standin::Click(Main(), IDC_ABOUT);
         },
         [&] { standin::PressCloseBox(about()); },
         [] { standin::Click(Main(), IDC_EXIT); }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc),
            IDC_EXIT);
  // The first About dialog ends on OK with 1, the second on its close box with 2. No 1011 appears
  // between them, so the Exit click on the disabled owner was dropped and not kept for later.
  EXPECT_EQ(g_seen,
            (std::vector<std::string>{
                "102:init", "102:command:1010", "103:init", "103:command:1",
                "about returned 1", "102:command:1010", "103:init", "103:close",
                "103:command:2", "about returned 2", "102:command:1011"}));
}

// What a procedure found as its state: with the init message, then through
// DialogUser on each command.
struct UserSeen {
  std::string when;
  // Compared by address only and not dereferenced.
  const void* user;
  bool operator==(const UserSeen&) const = default;
};
std::vector<UserSeen> g_users;
// Two separate objects, because only their distinct addresses matter.
int g_mainState = 0;
int g_aboutState = 0;

// Serves both dialogs, so a pointer kept per procedure instead of per window would show up as the
// wrong state. The init message carries RunDialog's last argument in lParam; later messages have
// to ask DialogUser.
intptr_t UserProc(plat::WindowHandle dialog, unsigned message, uintptr_t wParam,
                  intptr_t lParam) {
  if (message == plat::kMsgInitDialog) {
    g_users.push_back({"init", reinterpret_cast<const void*>(lParam)});
    return 1;
  }
  if (message != plat::kMsgCommand) return 0;
  const int id = static_cast<int>(wParam & 0xFFFF);
  g_users.push_back({"command", plat::DialogUser(dialog)});
  if (id == IDC_ABOUT) {
    plat::RunDialog(nullptr, IDD_ABOUT_DIALOG, dialog, UserProc, &g_aboutState);
    // Read again after the nested dialog has come and gone, to show that it did not replace its
    // owner's pointer.
    g_users.push_back({"after about", plat::DialogUser(dialog)});
    return 1;
  }
  plat::EndDialog(dialog, id);
  return 1;
}

TEST_F(StandinDialogs, EachDialogGetsBackItsOwnUserPointer) {
  // SetUp does not clear this list.
  g_users.clear();
  // Kept outside the steps so the last check can ask about a window that no longer exists.
  plat::WindowHandle main = nullptr;
  Steps({[&] {
           main = Main();
           // A control is no dialog: it carries none.
           EXPECT_EQ(plat::DialogUser(plat::GetDlgItem(main, IDC_EXIT)),
                     nullptr);
           standin::Click(main, IDC_ABOUT);
         },
         [] {
           standin::Click(standin::FindDialog(IDD_ABOUT_DIALOG), plat::kIdOk);
         },
         [] { standin::Click(Main(), IDC_EXIT); }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, UserProc,
                            &g_mainState),
            IDC_EXIT);
  EXPECT_EQ(g_users, (std::vector<UserSeen>{{"init", &g_mainState},
                                            {"command", &g_mainState},
                                            {"init", &g_aboutState},
                                            {"command", &g_aboutState},
                                            {"after about", &g_mainState},
                                            {"command", &g_mainState}}));
  // Gone with its dialog.
  EXPECT_EQ(plat::DialogUser(main), nullptr);
}

TEST_F(StandinDialogs, ModalLoopRepostsQuitAndGetMessageEndsOnIt) {
  // The quit ends the dialog with 0 and without a Cancel command, yet the message is put back, so
  // the outer GetNextMessage returns false and yields the code 5.
  Steps({[] { plat::PostQuitMessage(5); }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc), 0);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"102:init"}));
  plat::Message msg;
  int code = -1;
  EXPECT_FALSE(plat::GetNextMessage(msg, &code));
  EXPECT_EQ(code, 5);
}

TEST_F(StandinDialogs, PeekMessageNeverWaitsAndDispatchHasNoDialogKeys) {
  int hookCalls = 0;
  standin::SetInputHook([&] {
    ++hookCalls;
    return true;  // claims input every time, posts nothing
  });
  plat::Message msg;
  EXPECT_FALSE(plat::PeekNextMessage(msg));
  // One call of the hook is enough: a hook that claims input but posts none must not make
  // PeekNextMessage loop.
  EXPECT_EQ(hookCalls, 1);

  g_onCommand = [](plat::WindowHandle dialog, int id) -> intptr_t {
    if (id != IDC_PROCEED) {
      plat::EndDialog(dialog, id);
      return 1;
    }
    // A pump as a long-running command has it: Escape is not Cancel here.
    standin::PressEscape(dialog);
    standin::Click(dialog, IDC_ABOUT);
    plat::Message pumped;
    std::vector<unsigned> messages;
    // Dispatching the queued About click re-enters this handler, which ends the dialog with
    // IDC_ABOUT while the Proceed command is still being handled. RunDialog returns only after the
    // outer call is done.
    while (plat::PeekNextMessage(pumped)) {
      messages.push_back(pumped.message);
      plat::DispatchToWindow(pumped);
    }
    EXPECT_EQ(messages,
              (std::vector<unsigned>{plat::kMsgKeyDown, plat::kMsgCommand}));
    return 1;
  };
  standin::SetInputHook(nullptr);
  Steps({[] {
    plat::EnableWindow(plat::GetDlgItem(Main(), IDC_PROCEED), true);
    standin::Click(Main(), IDC_PROCEED);
  }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc),
            IDC_ABOUT);
  // 1006 is Proceed and 1010 About. A command 2 would mean that Escape had been translated.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"102:init", "102:command:1006",
                                              "102:command:1010"}));
}

TEST_F(StandinDialogs, ControlsCreationFailureAndRepaints) {
  // The failure applies to one creation only. The procedure is not called for it, and the dialog
  // run at the end of this test opens normally.
  standin::FailNextDialogCreation(8);
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc), -1);
  EXPECT_EQ(plat::GetLastError(), 8u);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(plat::RunDialog(nullptr, 999, nullptr, MainProc), -1);

  Steps({[] {
    const plat::WindowHandle main = Main();
    EXPECT_EQ(standin::GetText(main, IDC_STATUS_BOX), "");
    EXPECT_TRUE(plat::SetCaption(main, "Title"));
    EXPECT_TRUE(plat::SetControlText(main, IDC_STATUS_BOX, "first"));
    EXPECT_FALSE(plat::SetControlText(main, 4242, "nowhere"));
    EXPECT_EQ(standin::GetText(main, 0), "Title");
    EXPECT_EQ(standin::GetText(main, IDC_STATUS_BOX), "first");
    // Counted from here, because opening the dialog may already have painted.
    const int before = standin::RepaintCount();
    EXPECT_TRUE(plat::UpdateWindow(main));
    EXPECT_TRUE(plat::UpdateWindow(main));  // nothing changed: no paint
    plat::SetControlText(main, IDC_STATUS_BOX, "second");
    EXPECT_TRUE(plat::UpdateWindow(main));
    // Three updates give two paints: the second found nothing changed.
    EXPECT_EQ(standin::RepaintCount(), before + 2);
  }});
  EXPECT_EQ(plat::RunDialog(nullptr, IDD_MAIN_DIALOG, nullptr, MainProc),
            plat::kIdCancel);
  // A handle made from the number 1 belongs to no window.
  EXPECT_FALSE(
      plat::UpdateWindow(reinterpret_cast<plat::WindowHandle>(uintptr_t{1})));
}

}  // namespace
