#include "messages.h"

const std::string& MessageCatalogue::Text(MessageId id) const {
  auto found = cache_.find(id);
  if (found == cache_.end())
    found = cache_
                .emplace(id, plat::LoadText(instance_, NumberOf(id),
                                            kStatusBufferSize))
                .first;
  return found->second;
}

std::string MessageCatalogue::Compose(MessageId id,
                                      const std::string* detail) const {
  std::string text = Text(id);
  if (detail != nullptr) {
    text.push_back(' ');
    text.append(*detail);
  }
  if (text.size() > kStatusBufferSize - 1) text.resize(kStatusBufferSize - 1);
  return text;
}
