/*
 * Takes an InstallLog through its states and compares the bytes on disk, or the lines in memory,
 * with what was passed to Line. Lines are kept only between a successful open and Close or a
 * failed write; outside that span they vanish without an error. A log that was closed or opened in
 * memory ignores a later Open.
 */
#include "install_log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(InstallLog, WritesPiecesAsOneLineWithCrLfAndKeepsBytes) {
  TempDir dir;
  WriteBytes(dir.path() / "instal.log", "an earlier run\r\n");
  InstallLog log;
  log.Line("dropped before opening");
  log.Open(WinPath(dir.path() / "instal.log"));
  EXPECT_EQ(log.state(), InstallLog::State::Open);
  EXPECT_EQ(ReadBytes(dir.path() / "instal.log"), "");  // truncated
  // The lone byte E9 is not valid UTF-8, so any conversion on the way to disk would show.
  log.Line("R\xE9pertoire '", std::string("Z:\\x"), "'");
  log.Line("Files copied : ", 0);
  log.Line("n ", -42, " ", 2147483647);
  // Each line is on disk as soon as it is written.
  EXPECT_EQ(
      ReadBytes(dir.path() / "instal.log"),
      "R\xE9pertoire 'Z:\\x'\r\nFiles copied : 0\r\nn -42 2147483647\r\n");
  log.Close();
  log.Line("dropped after closing");
  log.Open(WinPath(dir.path() / "instal.log"));  // never reopened
  log.Line("dropped too");
  EXPECT_EQ(log.state(), InstallLog::State::Closed);
  // Three: neither the earlier run's line nor the three dropped ones count.
  EXPECT_EQ(Lines(ReadBytes(dir.path() / "instal.log")).size(), 3u);
}

TEST(InstallLog, FailedOpenDropsEveryLine) {
  TempDir dir;
  InstallLog log;
  // The parent folder does not exist, and Open must not make it.
  log.Open(WinPath(dir.path() / "missing" / "instal.log"));
  EXPECT_EQ(log.state(), InstallLog::State::Failed);
  log.Line("nothing");
  log.Close();
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(InstallLog, InMemoryKeepsItsLinesAndIsNotReopened) {
  TempDir dir;
  InstallLog log;
  log.OpenInMemory();
  log.Open(WinPath(dir.path() / "instal.log"));
  log.Line("version ", 151);
  log.Close();
  log.Line("dropped after closing");
  EXPECT_EQ(log.memoryLines(), std::vector<std::string>{"version 151"});
  EXPECT_FALSE(fs::exists(dir.path() / "instal.log"));
}

TEST(InstallLog, FullDiskDropsTheRestSilently) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  InstallLog log;
  // Linux opens /dev/full normally but fails writes for lack of space, so the first Line meets the
  // error, not Open.
  log.Open("Z:\\dev\\full");
  ASSERT_EQ(log.state(), InstallLog::State::Open);
  log.Line("does not fit");
  EXPECT_EQ(log.state(), InstallLog::State::Failed);
  log.Line("dropped");
  log.Close();
}

}  // namespace
