#include "file_operations.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string_view>

#include "file_copy.h"
#include "platform.h"
#include "windows_path.h"

namespace {
constexpr std::size_t kSystemTextBuffer = 512;
constexpr char kTemporarySuffix[] = ".~vu-";
constexpr char kShortTemporary[] = "~vu-";
constexpr std::size_t kTokenDigits = 8;
// The longest file name, and the longest path with its NUL, that every file
// system the program writes to takes.
constexpr std::size_t kLongestName = 255;

std::string Hex(uint32_t token, std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digits, '0');
  for (std::size_t i = digits; i-- > 0; token >>= 4)
    text[i] = kDigits[token & 15];
  return text;
}

bool IsHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A generator of its own on each thread, seeded once from the system's.
uint64_t NextRandom() {
  thread_local uint64_t state = [] {
    uint64_t seed = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= reinterpret_cast<uintptr_t>(&seed);
    try {
      std::random_device device;
      seed ^= (uint64_t{device()} << 32) | device();
    } catch (...) {
      // The clock and the address alone.
    }
    return seed;
  }();
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
}  // namespace

uint32_t NewTemporaryToken() { return static_cast<uint32_t>(NextRandom()); }

std::string TemporaryName(const std::string& destination, uint32_t token) {
  const std::string name = FileNamePart(destination);
  const std::size_t folder = destination.size() - name.size();
  const std::size_t added = sizeof kTemporarySuffix - 1 + kTokenDigits;
  const bool nameFits = name.size() + added <= kLongestName;
  if (nameFits && destination.size() + added < winpath::kMaxPath)
    return destination + kTemporarySuffix + Hex(token, kTokenDigits);
  // A short name beside it, with as many digits as MAX_PATH leaves.
  const std::size_t fixed = folder + sizeof kShortTemporary - 1;
  std::size_t digits =
      fixed + 1 < winpath::kMaxPath
          ? std::min(winpath::kMaxPath - 1 - fixed, kTokenDigits)
          : 0;
  // Where the system takes longer paths, the long form where the name
  // allows it.
  if (digits < kTokenDigits && plat::LongestPath() > winpath::kMaxPath) {
    if (nameFits)
      return destination + kTemporarySuffix + Hex(token, kTokenDigits);
    digits = kTokenDigits;
  }
  return destination.substr(0, folder) + kShortTemporary +
         Hex(token, std::max<std::size_t>(digits, 1));
}

bool IsTemporaryNameOf(const std::string& name, const std::string& of) {
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  return !of.empty() && name.size() == of.size() + suffix + kTokenDigits &&
         name.compare(0, of.size(), of) == 0 &&
         name.compare(of.size(), suffix, kTemporarySuffix) == 0 &&
         IsHex(std::string_view(name).substr(of.size() + suffix));
}

bool IsTemporaryName(const std::string& name) {
  const std::string_view text = name;
  const std::size_t shortFixed = sizeof kShortTemporary - 1;
  if (text.starts_with(kShortTemporary) && text.size() > shortFixed &&
      text.size() <= shortFixed + kTokenDigits &&
      IsHex(text.substr(shortFixed)))
    return true;
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  return name.size() > suffix + kTokenDigits &&
         IsTemporaryNameOf(name,
                           name.substr(0, name.size() - suffix - kTokenDigits));
}

std::vector<std::string> LeftTemporaryFiles(const std::string& folder,
                                            const std::string& of) {
  std::vector<std::string> left;
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  plat::FileSearch search;
  plat::FindEntry entry;
  // A name of exactly our form holds "~vu-"; the search may also give
  // others (a short 8.3 name matches too), which the check sets aside.
  const std::string pattern =
      prefix +
      (of.empty() ? std::string("*~vu-*") : of + kTemporarySuffix + "*");
  for (bool found = search.First(pattern, entry); found;
       found = search.Next(entry)) {
    if ((entry.attributes & plat::kAttrDirectory) != 0) continue;
    if (!(of.empty() ? IsTemporaryName(entry.name)
                     : IsTemporaryNameOf(entry.name, of)))
      continue;
    const std::string path = prefix + entry.name;
    // A link, or another name of a file, leads to a file that is not ours.
    if (plat::IsLinkName(path)) continue;
    left.push_back(path);
  }
  return left;
}

void RemoveLeftTemporaryFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Wine refuses to remove a read-only one (5).
    plat::SetAttributes(path, plat::kAttrNormal);
    plat::RemoveFile(path);
  }
}

void LogMakeDirectoryFailed(Run& run, const std::string& path, uint32_t error) {
  run.Log("failed make directory ", path, " - system returns ",
          SystemErrorText(error));
}

std::string SystemErrorText(uint32_t code) {
  return plat::FormatSystemMessage(code, false, kSystemTextBuffer);
}

std::string DirectoryPart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string FileNamePart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? path : path.substr(last + 1);
}

void NoteCopiedFolder(Run& run, const std::string& path) {
  std::string folder = DirectoryPart(path);
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!folder.empty()) run.copiedFolders().insert(folder);
}

bool MakeDirectory(Run& run, const std::string& path) {
  run.SetStatus(MessageId::CreatingDirectory, path);
  switch (plat::MakeDir(path)) {
    case plat::MakeDirResult::Made:
      run.Log("make directory ", path);
      NoteCopiedFolder(run, path);
      return true;
    case plat::MakeDirResult::AlreadyExists:
      // An existing file of that name counts as well (80 or 183).
      return true;
    case plat::MakeDirResult::Failed:
      break;
  }
  LogMakeDirectoryFailed(run, path, plat::GetLastError());
  return false;
}

bool FolderExists(const std::string& path) {
  uint32_t attributes = 0;
  uint64_t size = 0;
  return plat::GetFileInfo(winpath::WithoutTrailingSeparators(path), attributes,
                           size) &&
         (attributes & plat::kAttrDirectory) != 0;
}

bool FileExists(const std::string& path) {
  plat::File probe;
  return probe.OpenToRead(path);
}
