// The message catalogue: every text the user reads, by id, in the user's
// interface language, and the status texts composed from it.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform.h"

inline constexpr std::size_t kStatusBufferSize = 1024;

// The ids of the program's string table, one per row of messages.def.
enum class MessageId : int {
#define MESSAGE(name, id, en, fr, it) name = id,
#include "messages.def"
#undef MESSAGE
};

// The number of the id, as the string table, the log and exit codes have it.
constexpr int NumberOf(MessageId id) { return static_cast<int>(id); }

// The texts of one program's string table. Each text is loaded once: a copy
// shows a status per file, and the texts never change while we run.
class MessageCatalogue {
 public:
  explicit MessageCatalogue(plat::InstanceHandle instance)
      : instance_(instance) {}
  MessageCatalogue(const MessageCatalogue&) = delete;
  MessageCatalogue& operator=(const MessageCatalogue&) = delete;

  // The module whose resources hold the texts and the dialogs.
  plat::InstanceHandle instance() const { return instance_; }
  // At most 1023 bytes; empty when the table has no such text.
  const std::string& Text(MessageId id) const;
  // The text, a blank and `detail` when there is one, cut to 1023 bytes.
  std::string Compose(MessageId id, const std::string* detail) const;

 private:
  plat::InstanceHandle instance_;
  mutable std::map<MessageId, std::string> cache_;
};
