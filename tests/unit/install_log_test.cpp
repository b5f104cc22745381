#include "install_log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(InstallLog, WritesPiecesAsOneLineWithCrLfAndKeepsBytes) {
  TempDir dir;
  WriteBytes(dir.path() / "instal.log", "an earlier run\r\n");
  LogLine("dropped before opening");
  install_log::Open(WinPath(dir.path() / "instal.log"));
  EXPECT_EQ(install_log::CurrentState(), install_log::State::Open);
  EXPECT_EQ(ReadBytes(dir.path() / "instal.log"), "");  // truncated
  LogLine("R\xE9pertoire '", std::string("Z:\\x"), "'");
  LogLine("Files copied : ", 0);
  LogLine("n ", -42, " ", 2147483647);
  // Each line is on disk as soon as it is written.
  EXPECT_EQ(
      ReadBytes(dir.path() / "instal.log"),
      "R\xE9pertoire 'Z:\\x'\r\nFiles copied : 0\r\nn -42 2147483647\r\n");
  install_log::Close();
  LogLine("dropped after closing");
  install_log::Open(WinPath(dir.path() / "instal.log"));  // never reopened
  LogLine("dropped too");
  EXPECT_EQ(install_log::CurrentState(), install_log::State::Closed);
  EXPECT_EQ(Lines(ReadBytes(dir.path() / "instal.log")).size(), 3u);
}

TEST(InstallLog, FailedOpenDropsEveryLine) {
  TempDir dir;
  install_log::Open(WinPath(dir.path() / "missing" / "instal.log"));
  EXPECT_EQ(install_log::CurrentState(), install_log::State::Failed);
  LogLine("nothing");
  install_log::Close();
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(InstallLog, FullDiskDropsTheRestSilently) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  install_log::Open("Z:\\dev\\full");
  ASSERT_EQ(install_log::CurrentState(), install_log::State::Open);
  LogLine("does not fit");
  EXPECT_EQ(install_log::CurrentState(), install_log::State::Failed);
  LogLine("dropped");
  install_log::Close();
}

}  // namespace
