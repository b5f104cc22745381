#include "run.h"

std::string Run::SetStatus(MessageId id) {
  std::string text = catalogue_.Compose(id, nullptr);
  report_.Status(id, text);
  return text;
}

std::string Run::SetStatus(MessageId id, const std::string& detail) {
  std::string text = catalogue_.Compose(id, &detail);
  report_.Status(id, text);
  return text;
}
