// The stand-in's process entry.
#include "platform.h"
#include "standin.h"
#include "standin_internal.h"

namespace {
// Any non-null token will do: only the stand-in looks at it.
int g_instanceToken = 0;
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  standin::SetProgramArguments(arguments);
  const int code = AppMain(&g_instanceToken);
  standin::detail::terminal::Restore();
  return code;
}
