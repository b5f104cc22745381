/*
 * Compares, resolves and matches Windows paths purely as text, so no answer depends on what is on
 * disk. Resolve splits off the root, walks the components and joins them again; Resolved and
 * ResolvedNames differ only in whether a device name replaces the whole path. Place strips the
 * separators at the end of that result and Key folds it, the form that SamePath compares and
 * IsUnder expects from its caller. Folding goes byte by byte through FoldChar, so comparisons and
 * MatchesPattern share one idea of case.
 */
#include "windows_path.h"

#include <algorithm>
#include <vector>

namespace winpath {

char FoldChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would miss the ranges below.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z') return static_cast<char>(byte + 32);
  // Windows-1252: À-Þ but ×, and Š, Œ, Ž, Ÿ, whose lower cases are the
  // bytes 0x9A, 0x9C, 0x9E and ÿ.
  if (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)
    return static_cast<char>(byte + 32);
  switch (byte) {
    case 0x8A:
    case 0x8C:
    case 0x8E:
      return static_cast<char>(byte + 16);
    case 0x9F:
      return static_cast<char>(0xFF);
    default:
      return c;
  }
}

std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

bool LessName(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldChar(a[i]));
    const auto y = static_cast<unsigned char>(FoldChar(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool StartsWithName(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameName(text.substr(0, prefix.size()), prefix);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithoutTrailingSeparators(std::string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

bool IsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::string_view kDevices[] = {"CON", "PRN",    "AUX",
                                                  "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices)
    if (SameName(base, device)) return true;
  // Exactly one digit from 1 to 9: "COM0" and "COM10" are ordinary names.
  return base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
         (SameName(base.substr(0, 3), "COM") ||
          SameName(base.substr(0, 3), "LPT"));
}

namespace {

// The part of `path` that ".." never climbs above: "C:\", "\",
// "\\server\share\", "C:" (a drive's current folder), or nothing.
std::size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':')
    return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The server and the share.
    std::size_t at = 2;
    // For "\\srv\pub\a" the two rounds end after "\\srv\pub\", a root of 10 characters.
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

std::string Resolve(std::string_view path, bool devices) {
  // "\\?\" asks the system to take the path as it is.
  if (path.starts_with("\\\\?\\")) return std::string(path);
  std::string root(path.substr(0, RootLength(path)));
  for (char& c : root)
    if (c == '/') c = '\\';
  const bool trailing = path.size() > root.size() && IsSeparator(path.back());
  std::vector<std::string_view> parts;
  std::size_t climbs = 0;  // the ".." above a relative path's start
  std::size_t at = root.size();
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty()) {
      // With a root, a ".." that finds no part is dropped: "C:\a\..\..\b" gives "C:\b", while
      // "a\..\..\b" gives "..\b".
      parts.pop_back();
    } else if (root.empty()) {
      ++climbs;
    }
  }
  // The dots and blanks go once "." and ".." are taken: "..." was a name.
  if (devices && !parts.empty() && !trailing && IsDeviceName(parts.back())) {
    std::string_view base = parts.back();
    // The folders before the device go as well: "C:\a\nul .txt" becomes "\\.\nul".
    base = base.substr(0, base.find_first_of(".:"));
    while (base.back() == ' ') base.remove_suffix(1);
    return "\\\\.\\" + std::string(base);
  }
  std::string out = root;
  for (std::size_t i = 0; i < climbs; ++i)
    out += i + 1 < climbs || !parts.empty() || trailing ? "..\\" : "..";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (i + 1 < parts.size() || trailing) {
      // A folder loses one dot only, so "a..\b" becomes "a.\b"; the last name loses all its dots
      // and blanks.
      if (part.back() == '.') part.remove_suffix(1);
    } else {
      while (!part.empty() && (part.back() == '.' || part.back() == ' '))
        part.remove_suffix(1);
    }
    out += part;
    if (i + 1 < parts.size() || trailing) out += '\\';
  }
  return out;
}

}  // namespace

std::string Resolved(std::string_view path) { return Resolve(path, true); }

std::string ResolvedNames(std::string_view path) {
  return Resolve(path, false);
}

std::string Place(std::string_view path) {
  return WithoutTrailingSeparators(ResolvedNames(path));
}

std::string Key(std::string_view path) { return Fold(Place(path)); }

bool SamePath(std::string_view a, std::string_view b) {
  return Key(a) == Key(b);
}

bool IsUnder(std::string_view path, std::string_view folder) {
  // The character after the prefix must be a separator, or "c:\data2" would count as under
  // "c:\data".
  return path.starts_with(folder) &&
         (path.size() == folder.size() || path[folder.size()] == '\\' ||
          (!folder.empty() && folder.back() == '\\'));
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // starP is the latest "*" and starN the place in the name where its share ends.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest "*" takes one more character and matching resumes behind it: for
      // "*.txt" and "a.b.txt" it grows until it holds "a.b".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so a remaining "." or ".*" may stand for nothing: "readme.*" takes
  // "readme".
  if (p < pattern.size() && pattern[p] == '.' &&
      pattern.find_first_not_of('*', p + 1) == std::string_view::npos)
    return true;
  return p == pattern.size();
}

}  // namespace winpath
