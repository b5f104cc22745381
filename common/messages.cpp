/*
 * Gives the text for a message id, loaded on first use and kept from then on, and composes status
 * texts from it. The table of rows serves a check at compile time; the texts shown come from the
 * resources of the instance.
 */
#include "messages.h"

#include <string_view>

namespace {
struct CatalogueRow {
  int id;
  std::string_view texts[3];
};
constexpr CatalogueRow kRows[] = {
#define MESSAGE(name, id, en, fr, it) {id, {en, fr, it}},
#include "messages.def"
#undef MESSAGE
};

// The string table takes an id once, and an empty text is a status that
// silently says nothing.
constexpr bool EveryRowHasItsOwnIdAndThreeTexts() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    // Strictly ascending ids bring duplicates next to each other, so comparing neighbours is
    // enough: 7 after 7 fails just as 6 after 7 does.
    if (i > 0 && kRows[i].id <= kRows[i - 1].id) return false;
    for (const std::string_view text : kRows[i].texts)
      if (text.empty()) return false;
  }
  return true;
}
static_assert(EveryRowHasItsOwnIdAndThreeTexts(),
              "messages.def: ids ascending, each with three texts");
}  // namespace

const std::string& MessageCatalogue::Text(MessageId id) const {
  auto found = cache_.find(id);
  if (found == cache_.end())
    found = cache_
                .emplace(id, plat::LoadText(instance_, NumberOf(id),
                                            kStatusBufferSize))
                .first;
  // A std::map does not move its entries, so this reference stays valid while later texts are
  // added.
  return found->second;
}

std::string MessageCatalogue::Compose(MessageId id,
                                      const std::string* detail) const {
  std::string text = Text(id);
  if (detail != nullptr) {
    text.push_back(' ');
    text.append(*detail);
  }
  // A text of 1000 bytes, the blank and a detail of 50 make 1051 bytes, of which the last 28 are
  // cut.
  if (text.size() > kStatusBufferSize - 1) text.resize(kStatusBufferSize - 1);
  return text;
}
