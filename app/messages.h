// The message catalogue and the status box of the main window.
#pragma once

#include <cstddef>
#include <string>

#include "platform.h"

inline constexpr std::size_t kStatusBufferSize = 1024;

// Message ids of the catalogue.
enum MessageId : int {
  kMsgTitle = 103,
  kMsgShortTitle = 109,
  kMsgInitialisation = 110,
  kMsgNoEnginePath = 111,
  kMsgNotInstalled = 112,
  kMsgNoScript = 113,
  kMsgInternalError = 114,
  kMsgReady = 115,
  kMsgSyntaxError = 116,
  kMsgCreatingDirectory = 117,
  kMsgCannotCreateDirectory = 118,
  kMsgDone = 119,
  kMsgUnknownCommand = 120,
  kMsgBadArgumentCount = 121,
  kMsgCopyingFile = 122,
  kMsgCannotCopyFile = 123,
  kMsgVersionAlreadyOk = 124,
  kMsgCannotExecute = 125,
  kMsgUnexpectedEnd = 126,
  kMsgCannotSetVersion = 127,
  kMsgCannotMove = 128,
  kMsgLanguageNotAvailable = 129,
  kMsgEngineNotUpdated = 130,
};

// The text of `id` in the user's interface language, at most 1023 bytes.
std::string LookUpMessage(int id);

// Shows the text of `id`, optionally a blank and `detail`, in the status box
// of `dialog`, cut to 1023 bytes; returns the text shown.
std::string SetStatus(plat::WindowHandle dialog, int id);
std::string SetStatus(plat::WindowHandle dialog, int id,
                      const std::string& detail);
// The same on the main window during the script run. The box is repainted
// at once, at most four times a second; a text that comes sooner waits for
// FlushStatus unless a later one replaces it first.
std::string SetStatus(int id);
std::string SetStatus(int id, const std::string& detail);
// Puts the latest status in the box: before the window handles messages.
void FlushStatus();
