/*
 * Rewrites paths as plain text, without looking at the disk, so that two spellings of one path can
 * be compared byte by byte.
 */
#include "overlay.h"

#include <cctype>

std::string Spelled(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/') c = '\\';
    // The size test lets a leading pair through, as in \\server\share; a longer run, or one
    // further in, shrinks to one.
    if (c == '\\' && !out.empty() && out.back() == '\\' && out.size() > 1)
      continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

std::string Fold(std::string path) {
  path = Spelled(path);
  for (char& c : path)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// Compares bytes as they are, so both sides must be folded alike beforehand. The separator test
// keeps c:\ab from counting as under c:\a.
bool IsUnder(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '\\');
}

std::string WithoutTrailingBackslash(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}
