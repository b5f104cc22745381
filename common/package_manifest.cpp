/*
 * Writes a list of SHA-256 digests for the files of a package folder, and checks a folder against
 * such a list. Both begin with ListFiles, a sorted walk through the folder that leaves out the
 * list and the log. Write hashes all files and then makes the list. Verify parses and sorts the
 * list, merges it with the walk, hashes the files found in both on several threads and tells the
 * problems in path order. Only a result without problems gets a table, and Find relies on that
 * table being sorted.
 */
#include "package_manifest.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "windows_path.h"

namespace manifest {

namespace {

constexpr std::string_view kLogName = "instal.log";
constexpr std::size_t kHexDigits = 64;

// What every start rewrites, and the list itself, cannot be listed.
bool IsOwnFile(std::string_view relative) {
  // The whole relative path is compared, without regard to case, so a file such as sub/instal.log
  // is an ordinary file that can be listed.
  return winpath::SameName(relative, kFileName) ||
         winpath::SameName(relative, kLogName);
}

std::string Join(const std::string& packageDir, std::string_view relative) {
  return packageDir + "\\" + PlatformPath(relative);
}

// Adds the files below `relative` (empty for the package itself) with / between the parts, going
// into each folder as it meets it. The order is the disk's, so the caller sorts. After a failure
// `files` holds what was found up to then.
bool WalkFolder(const std::string& packageDir, const std::string& relative,
                std::vector<std::string>& files, Problem& failure,
                const std::vector<std::string>& ownFiles) {
  const std::string folder =
      relative.empty() ? packageDir : Join(packageDir, relative);
  plat::FileSearch search;
  plat::FindEntry entry;
  auto failed = [&](uint32_t error) {
    failure = {Fault::Unreadable, relative.empty() ? "." : relative, 0, error};
    return false;
  };
  if (!search.First(folder + "\\*", entry)) {
    // A folder without entries is no failure: these two codes mean that nothing matched, and the
    // walk goes on with the next folder.
    const uint32_t error = plat::GetLastError();
    return error == plat::kErrorFileNotFound ||
           error == plat::kErrorNoMoreFiles || failed(error);
  }
  do {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path =
        relative.empty() ? entry.name : relative + "/" + entry.name;
    if ((entry.attributes & plat::kAttrDirectory) != 0) {
      if (!WalkFolder(packageDir, path, files, failure, ownFiles)) return false;
    } else if (!IsOwnFile(path) &&
               std::none_of(ownFiles.begin(), ownFiles.end(),
                            [&path](const std::string& own) {
                              return winpath::SameName(own, path);
                            })) {
      files.push_back(path);
    }
  } while (search.Next(entry));
  // Next gives false both at the end and on a failure, and only the error code tells them apart.
  // It must be read before another system call replaces it.
  const uint32_t error = plat::GetLastError();
  return error == plat::kErrorNoMoreFiles || failed(error);
}

// The mask drops the high half, so Hex can pass the whole byte: 0xA7 gives 'a' from the shifted
// value and '7' from the byte itself.
char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(const plat::Sha256Digest& digest) {
  std::string hex;
  for (const uint8_t byte : digest) {
    hex.push_back(HexDigit(byte >> 4));
    hex.push_back(HexDigit(byte));
  }
  return hex;
}

// sha256sum's own escape: a line that starts with a backslash holds \\, \n
// and \r for those bytes of its name.
std::string Line(const plat::Sha256Digest& digest, const std::string& path) {
  std::string name;
  bool escaped = false;
  for (const char c : path) {
    if (c == '\\' || c == '\n' || c == '\r') {
      escaped = true;
      name += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
    } else {
      name.push_back(c);
    }
  }
  std::string line = escaped ? "\\" : "";
  // The layout that ParseLine takes apart: digits at 0 to 63, blanks at 64 and 65, the name from
  // 66 on.
  line.append(Hex(digest)).append("  ").append(name).push_back('\n');
  return line;
}

// Undoes the escapes that Line writes. False for a backslash at the end of the name or before any
// other character, and `path` is then left half filled.
bool Unescape(std::string_view name, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      path.push_back(name[i]);
      continue;
    }
    if (++i == name.size()) return false;
    switch (name[i]) {
      case '\\':
        path.push_back('\\');
        break;
      case 'n':
        path.push_back('\n');
        break;
      case 'r':
        path.push_back('\r');
        break;
      default:
        return false;
    }
  }
  return true;
}

// A path that names a file inside the package, and nothing else.
bool IsPackagePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  // Paths in the list separate their parts with /, so a backslash is refused, as is a colon, which
  // would allow a drive letter.
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // An empty part comes from a doubled slash, as in a//b. Refusing ".." keeps a listed path from
    // climbing out of the package.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return !IsOwnFile(path);
}

struct Entry {
  std::string path;
  plat::Sha256Digest digest{};
  int line = 0;
};

// One line as sha256sum -c reads it: 64 hex digits, a blank, a blank or
// '*', the path; a CR before the line end (an editor's) is dropped.
bool ParseLine(std::string_view line, Entry& entry) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  // At least 67 characters: 64 digits, two separators and one character of a name. The length is
  // tested first, so that the fixed positions below exist.
  if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' ||
      (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
    return false;
  for (std::size_t i = 0; i < entry.digest.size(); ++i) {
    // Byte i comes from the digits at 2i and 2i + 1: "a7" gives 10 * 16 + 7 = 167. HexValue takes
    // capitals too, though Hex writes small letters.
    const int high = HexValue(line[2 * i]);
    const int low = HexValue(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    entry.digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  std::string_view name = line.substr(kHexDigits + 2);
  if (escaped) {
    if (!Unescape(name, entry.path)) return false;
  } else {
    entry.path = std::string(name);
  }
  // What `find . -type f | xargs sha256sum` gives.
  if (entry.path.starts_with("./")) entry.path.erase(0, 2);
  // Tested after the escapes are undone and "./" is removed, so the rules apply to the path that
  // will be opened.
  return IsPackagePath(entry.path);
}

// A file's hash, taken on one of several threads.
struct Hashed {
  std::string path;  // relative
  // The digest it must have; none: any digest will do.
  const plat::Sha256Digest* expected = nullptr;
  plat::Sha256Digest digest{};
  bool read = false;
  uint32_t error = 0;  // when not read
};

// Files are opened, read and hashed on this many threads at once: while
// one waits for its file, another hashes.
constexpr int kHashThreads = 4;

// Shared by the threads of one HashFiles call. The two atomics are all they agree on: `next` hands
// out the files, and `stop` is the index at which the handing out ends.
struct HashWork {
  const std::string* packageDir = nullptr;
  std::vector<Hashed>* files = nullptr;
  bool stopAtFault = false;
  std::atomic<std::size_t> next{0};
  // With `stopAtFault`: no file after the first unreadable or changed one
  // is read; every one before it is.
  std::atomic<std::size_t> stop{0};
};

void HashSome(void* argument) {
  auto& work = *static_cast<HashWork*>(argument);
  for (;;) {
    // Each index goes to one thread, so no two threads write to the same Hashed and no lock is
    // needed.
    const std::size_t at = work.next.fetch_add(1);
    if (at >= work.stop.load()) return;
    Hashed& file = (*work.files)[at];
    file.read =
        plat::FileSha256(Join(*work.packageDir, file.path), file.digest);
    if (!file.read) file.error = plat::GetLastError();
    const bool fault = !file.read || (file.expected != nullptr &&
                                      file.digest != *file.expected);
    // Without `stopAtFault` a fault is just recorded in the file's entry, and all files get their
    // turn.
    if (!fault || !work.stopAtFault) continue;
    std::size_t stop = work.stop.load();
    // Lowers `stop` to this index unless another thread has set it lower already; a failed
    // exchange loads the current value into `stop` for the next test. With faults at 6 and 4 it
    // ends at 4 in either order. Indexes are handed out upwards, so every file before 4 has been
    // taken and will be finished.
    while (at < stop && !work.stop.compare_exchange_weak(stop, at)) {
    }
  }
}

// Hashes the files in their order's turns, on several threads where there
// are many.
void HashFiles(const std::string& packageDir, std::vector<Hashed>& files,
               bool stopAtFault) {
  HashWork work;
  work.packageDir = &packageDir;
  work.files = &files;
  work.stopAtFault = stopAtFault;
  work.stop = files.size();
  std::vector<std::unique_ptr<plat::Thread>> threads;
  if (files.size() > 1) {
    // Counts from 1 because the calling thread is the first of the four. If a thread cannot be
    // started, those already running share the work.
    for (int i = 1; i < kHashThreads; ++i) {
      threads.push_back(std::make_unique<plat::Thread>());
      if (!threads.back()->Start(&HashSome, &work)) {
        threads.pop_back();
        break;
      }
    }
  }
  // This thread takes its share too, and all of it without a thread.
  HashSome(&work);
  // The threads hold a pointer to `work` on this stack, so they must end before it goes. After the
  // joins the caller can read the results without further care.
  for (auto& thread : threads) thread->Join();
}

enum class Listing { Absent, Present, Unreadable };

// A missing list is not a problem and adds none; any other failure to open it does. A bad line is
// recorded and skipped, so one reading finds all of them.
Listing ReadManifest(const std::string& packageDir, std::vector<Entry>& entries,
                     std::vector<Problem>& problems) {
  plat::TextFile file;
  if (!file.Open(Join(packageDir, kFileName), "rb")) {
    const uint32_t error = plat::GetLastError();
    if (error == plat::kErrorFileNotFound) return Listing::Absent;
    problems.push_back({Fault::Unreadable, std::string(kFileName), 0, error});
    return Listing::Unreadable;
  }
  std::string line;
  int number = 0;
  bool more = true;
  while (more) {
    line.clear();
    int c = file.GetChar();
    // The end of the file right after a line end makes no further line, while a last line without
    // a line end still counts: "a\nb" and "a\nb\n" both have two. A blank line in between is
    // counted and reported as bad.
    if (c < 0) break;
    for (; c >= 0 && c != '\n'; c = file.GetChar())
      line.push_back(static_cast<char>(c));
    more = c >= 0;
    ++number;
    Entry entry;
    entry.line = number;
    if (!ParseLine(line, entry)) {
      problems.push_back({Fault::BadLine, std::string(kFileName), number, 0});
      continue;
    }
    entries.push_back(std::move(entry));
  }
  // Stable, so that lines with the same path stay in the order of the list and the later one is
  // named as the repeat.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return Listing::Present;
}

}  // namespace

std::string PlatformPath(std::string_view relative) {
  std::string path(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Describe(const Problem& problem) {
  switch (problem.fault) {
    case Fault::Changed:
      return "changed since manifest.sha256 was written";
    case Fault::Missing:
      return "listed in manifest.sha256 but missing";
    case Fault::Unlisted:
      return "not listed in manifest.sha256";
    case Fault::Unreadable:
      return "cannot be read (system error " + std::to_string(problem.error) +
             ")";
    case Fault::BadLine:
      return "line " + std::to_string(problem.line) +
             " is not \"<64 hex digits>  <path>\" with the path of a file "
             "inside the package (other than manifest.sha256 and instal.log)";
    case Fault::ListedTwice:
      return "line " + std::to_string(problem.line) +
             " lists a path that an earlier line lists";
  }
  return {};
}

bool ListFiles(const std::string& packageDir, std::vector<std::string>& files,
               Problem& failure, const std::vector<std::string>& ownFiles) {
  files.clear();
  if (!WalkFolder(packageDir, {}, files, failure, ownFiles)) return false;
  // Ordered by bytes, as ReadManifest orders its entries; the merge in Verify would report false
  // gaps if the two orders differed.
  std::sort(files.begin(), files.end());
  return true;
}

bool Write(const std::string& packageDir, int& listed, Problem& failure) {
  listed = 0;
  std::vector<std::string> files;
  if (!ListFiles(packageDir, files, failure)) return false;
  // All hashed before the file is made: a failure leaves no half list.
  std::vector<Hashed> hashed(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) hashed[i].path = files[i];
  HashFiles(packageDir, hashed, true);
  std::string text;
  for (const Hashed& file : hashed) {
    // Files after the first unreadable one may not have been tried and have `read` false with
    // error 0. Going in order meets the real failure first, because every file before it was read.
    if (!file.read) {
      failure = {Fault::Unreadable, file.path, 0, file.error};
      return false;
    }
    text += Line(file.digest, file.path);
  }
  plat::TextFile file;
  // "wb": the bytes as they are, LF line ends as sha256sum writes them.
  if (!file.Open(Join(packageDir, kFileName), "wb") || !file.Write(text) ||
      !file.Close()) {
    failure = {Fault::Unreadable, std::string(kFileName), 0,
               plat::GetLastError()};
    return false;
  }
  listed = static_cast<int>(files.size());
  return true;
}

// Looks for the exact spelling by binary search, then for the same name in another case through
// the whole table. With Readme.txt and README.TXT both listed, README.TXT finds its own entry, but
// readme.txt matches both and gives null. The result points into `table` and lasts as long as its
// files are not changed.
const Listed* Find(const Table& table, std::string_view relative) {
  const auto at =
      std::lower_bound(table.files.begin(), table.files.end(), relative,
                       [](const Listed& listed, std::string_view path) {
                         return listed.path < path;
                       });
  if (at != table.files.end() && at->path == relative) return &*at;
  const Listed* found = nullptr;
  for (const Listed& listed : table.files) {
    if (!winpath::SameName(listed.path, relative)) continue;
    // Two that differ in case only: which one the system opened is unknown.
    if (found != nullptr) return nullptr;
    found = &listed;
  }
  return found;
}

// Compares the places both paths resolve to, so different spellings of the package folder still
// match. From C:\pkg, C:\pkg\a\b.wiz gives a/b.wiz; C:\pkgs\x fails for want of a backslash after
// the folder, and C:\pkg itself has nothing left to name. `relative` is set only on success.
bool RelativeTo(const std::string& packageDir, const std::string& path,
                std::string& relative) {
  const std::string folder = winpath::Place(packageDir);
  const std::string place = winpath::Place(path);
  if (place.size() <= folder.size() + 1 ||
      !winpath::SameName(std::string_view(place).substr(0, folder.size()),
                         folder) ||
      place[folder.size()] != '\\')
    return false;
  relative = place.substr(folder.size() + 1);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return true;
}

Verdict Verify(const std::string& packageDir, bool firstOnly,
               const Known& known) {
  Verdict verdict;
  std::vector<Entry> entries;
  const Listing listing = ReadManifest(packageDir, entries, verdict.problems);
  if (listing == Listing::Absent) return verdict;
  // Damaged until shown otherwise: each early return below leaves it so, and it becomes Whole at
  // the end if no problem was added.
  verdict.state = State::Damaged;
  if (listing == Listing::Unreadable) return verdict;
  // The entries are sorted, so repeats are neighbours; a path on three lines gives two problems.
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i].path == entries[i - 1].path)
      verdict.problems.push_back(
          {Fault::ListedTwice, std::string(kFileName), entries[i].line, 0});
  // With `firstOnly` a fault in the list itself settles the matter before the folder is walked or
  // a file is hashed.
  if (firstOnly && !verdict.problems.empty()) return verdict;

  std::vector<std::string> files;
  Problem failure;
  if (!ListFiles(packageDir, files, failure, known.ownFiles)) {
    verdict.problems.push_back(failure);
    return verdict;
  }
  auto add = [&](Problem problem) {
    verdict.problems.push_back(std::move(problem));
    // Tells the caller whether to stop, so that each place that adds a problem can break on it.
    return firstOnly;
  };
  // The merge of the two lists, in their order: each step a problem known
  // without reading, or an entry whose file is to be hashed (or whose digest
  // is held already).
  struct Step {
    Fault fault = Fault::Changed;  // Missing, Unlisted; else Changed: hash
    std::size_t entry = 0;         // Missing, Changed
    std::string file;              // Unlisted
    std::size_t hashed = 0;        // Changed, not held: its place in `toHash`
    const Listed* held = nullptr;
  };
  std::vector<Step> steps;
  std::vector<Hashed> toHash;
  std::size_t listedAt = 0;
  std::size_t fileAt = 0;
  // With a and c listed and b and c on the disk, a is Missing, b is Unlisted and c is to be
  // hashed.
  while (listedAt < entries.size() || fileAt < files.size()) {
    const bool listed = listedAt < entries.size();
    const bool present = fileAt < files.size();
    if (listed && (!present || entries[listedAt].path < files[fileAt])) {
      steps.emplace_back();
      steps.back().fault = Fault::Missing;
      steps.back().entry = listedAt++;
      // Nothing after this path can be the first problem, but the files merged before it are still
      // hashed, since one of them may have changed.
      if (firstOnly) break;
      continue;
    }
    if (present && (!listed || files[fileAt] < entries[listedAt].path)) {
      steps.emplace_back();
      steps.back().fault = Fault::Unlisted;
      steps.back().file = files[fileAt++];
      if (firstOnly) break;
      continue;
    }
    const std::size_t at = listedAt++;
    const Entry& entry = entries[at];
    ++fileAt;
    // A path listed twice was counted above; its second line checks nothing.
    while (listedAt < entries.size() && entries[listedAt].path == entry.path)
      ++listedAt;
    // Held by the spelling it was opened by, which the system matched
    // without case.
    auto held = std::find_if(
        known.held.begin(), known.held.end(),
        [&entry](const Listed& each) { return each.path == entry.path; });
    // The exact spelling goes first, so that a held file whose name differs in case only is not
    // taken in its place.
    if (held == known.held.end())
      held = std::find_if(known.held.begin(), known.held.end(),
                          [&entry](const Listed& each) {
                            return winpath::SameName(each.path, entry.path);
                          });
    Step step;
    step.entry = at;
    if (held != known.held.end()) {
      step.held = &*held;
    } else {
      // An index and not a pointer, because `toHash` may move its elements as it grows.
      step.hashed = toHash.size();
      // `expected` points into `entries`, which must not change until the hashing is done.
      toHash.push_back({.path = entry.path, .expected = &entry.digest});
    }
    steps.push_back(std::move(step));
  }
  // Read on several threads, told in the order of the paths.
  HashFiles(packageDir, toHash, firstOnly);
  // `toHash` was filled in the order of the steps. With `firstOnly` the files after the first
  // fault may be unread, but the loop breaks at that fault or sooner and never takes them for
  // unreadable.
  for (const Step& step : steps) {
    if (step.fault == Fault::Unlisted) {
      if (add({Fault::Unlisted, step.file})) break;
      continue;
    }
    const Entry& entry = entries[step.entry];
    if (step.fault == Fault::Missing) {
      if (add({Fault::Missing, entry.path})) break;
      continue;
    }
    plat::Sha256Digest digest{};
    // A held file is judged by the digest it was held with, and is not read from the disk again.
    if (step.held != nullptr) {
      digest = step.held->digest;
    } else {
      const Hashed& file = toHash[step.hashed];
      if (!file.read) {
        if (add({Fault::Unreadable, entry.path, 0, file.error})) break;
        continue;
      }
      digest = file.digest;
    }
    if (digest != entry.digest) {
      if (add({Fault::Changed, entry.path})) break;
    }
  }
  if (verdict.problems.empty()) {
    verdict.state = State::Whole;
    verdict.table.present = true;
    // Filled from the sorted entries, which gives Find the order that its binary search needs.
    for (Entry& entry : entries)
      if (verdict.table.files.empty() ||
          verdict.table.files.back().path != entry.path)
        verdict.table.files.push_back({std::move(entry.path), entry.digest});
  }
  return verdict;
}

}  // namespace manifest
