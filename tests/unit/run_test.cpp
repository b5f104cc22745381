// How many threads a run's copy takes, as VELTRANA_COPY_THREADS asks.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "messages.h"
#include "test_support.h"

namespace {

TEST(CopyThreads, ComeFromTheEnvironmentWithinOneAndSixteen) {
  struct Case {
    std::optional<std::string> setting;  // none: not set
    int threads;
  };
  // Set to nothing is a setting of 0, not the default.
  const Case cases[] = {{std::nullopt, 4}, {"", 1},    {"0", 1},  {"-3", 1},
                        {"3", 3},          {"16", 16}, {"99", 16}};
  const MessageCatalogue catalogue(nullptr);
  RunReport nobody;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(not set)"));
    const SavedVariable saved("VELTRANA_COPY_THREADS");
    if (c.setting)
      ::setenv("VELTRANA_COPY_THREADS", c.setting->c_str(), 1);
    else
      ::unsetenv("VELTRANA_COPY_THREADS");
    ::Run run(catalogue, nobody);
    EXPECT_EQ(run.copyThreads(), c.threads);
    // Read once: a later change does not move a run that has chosen.
    ::setenv("VELTRANA_COPY_THREADS", "7", 1);
    EXPECT_EQ(run.copyThreads(), c.threads);
  }
}

}  // namespace
