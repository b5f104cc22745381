// Every test starts as a process started afresh would find the stand-in, in
// a current folder that exists: the tests share one process, in any order.
#include <gtest/gtest.h>

#include <filesystem>

#include "standin.h"

namespace {

class FreshStandin final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    standin::Reset();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStandin);
  return true;
}();

}  // namespace
