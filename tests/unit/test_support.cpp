/*
 * Gives tests folders and environment variables that clean up after themselves at scope end, and
 * helpers for Windows paths, raw file bytes and lines. A test typically makes a folder, writes a
 * file below it and hands the code under test that file's Windows path.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() /
                               ("veltrana-test-" + std::to_string(random()));
    std::error_code error;
    // False covers a name already taken as well as an error, so either one leads to another random
    // name.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only folders made by a test must not survive it.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The rights are added before the increment steps into the folder, which may be unreadable
    // until then.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(path_, ignored);
}

SavedVariable::SavedVariable(std::string name) : name_(std::move(name)) {
  const char* value = std::getenv(name_.c_str());
  // Unset and set-but-empty are different states, and getenv tells them apart only by the null
  // pointer.
  had_ = value != nullptr;
  if (had_) value_ = value;
}

SavedVariable::~SavedVariable() {
#ifdef _WIN32
  // An empty value removes the variable here, so this also restores the unset state.
  _putenv_s(name_.c_str(), had_ ? value_.c_str() : "");
#else
  if (had_)
    setenv(name_.c_str(), value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
#endif
}

std::string WinPath(const fs::path& path) {
#ifdef _WIN32
  std::string text = fs::absolute(path).lexically_normal().string();
#else
  // The stand-in sees the Linux root as drive Z:, as Wine does.
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
#endif
  for (char& c : text)
    if (c == '/') c = '\\';
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Only CR LF splits; a lone line feed stays inside its line. "a\r\nb" and "a\r\nb\r\n" both give a
// and b, "\r\n\r\n" gives two empty lines, and empty input gives none.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& all,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : all)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}
