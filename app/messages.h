// The message catalogue and the status texts composed from it.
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
  kMsgPackageDamaged = 131,
};

// The program's own module, whose string table holds the catalogue: set by
// the entry, read by every message load and dialog.
void SetInstanceHandle(plat::InstanceHandle instance);
plat::InstanceHandle InstanceHandle();

// The text of `id` in the user's interface language, at most 1023 bytes.
std::string LookUpMessage(int id);

// Composes the text of `id`, optionally a blank and `detail`, cut to 1023
// bytes, and reports it as the status (whoever serves the run shows it);
// returns the text.
std::string SetStatus(int id);
std::string SetStatus(int id, const std::string& detail);
