// Runs each case of a table of copy faults through CopyOneFile and through
// the copy it replaced (probe with fopen, SetFileAttributesA, CopyFileA,
// SetFileAttributesA), on the same fixture made afresh, and requires the same
// result, log line (so the same system error code and text) and the same
// files on disk: contents, attributes and last-write time. Where the system's
// copy leaves a part of a file (a full disk), CopyOneFile must leave the
// files as they were before instead.
//   copy-faults WORK [--user FOREIGN] [--full FULL] [--in-place KEPT]
// WORK: a folder of ours. --user: the unprivileged cases; FOREIGN is a folder
// that this user cannot write, holding ro.txt (0444) and rw.txt (0666) of
// another owner. --full: only the cases of a full disk, FULL being the root
// of a file system of 64 KiB. --in-place: only the copies in place, KEPT
// being a folder that this user cannot add to on a file system of 64 KiB,
// holding old.dat, ours and writable, the volume's only file.
// Prints one line per case and exits with 0 when every case agrees.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "file_operations.h"
#include "messages.h"
#include "platform.h"
#include "run.h"

namespace {

// ---- The copy as it was -----------------------------------------------------

// Both copies log into one run, as the program's copy does.
const MessageCatalogue g_catalogue(nullptr);
RunReport g_nobody;
// Globals of one file are built in the order they are declared, so this must stay below the two
// objects its constructor is given.
Run g_run(g_catalogue, g_nobody);
// The old copy's own count. RunOnce takes the difference of this or of g_run.filesCopied() around
// one copy, so neither needs to be reset between cases.
int g_oldCopied = 0;

// A file exists here when it opens for reading. A folder, or a file locked against readers,
// therefore counts as missing, which is why those two cases expect the probe's log line.
bool OldFileExists(const std::string& path) {
  plat::TextFile probe;
  return probe.Open(path, "r");
}

// Probes the source, clears the destination's attributes, copies, then clears them again, because
// CopyFileA hands on the source's attributes. The first clearing happens even when the copy then
// fails, so a failed copy can still leave a read-only destination writable.
bool OldCopyOneFile(const std::string& source, const std::string& destination) {
  if (!OldFileExists(source)) {
    // Read before the log line is put together, since other system calls on the way may change the
    // thread's last error.
    const uint32_t error = plat::GetLastError();
    g_run.Log("failed copy file ", source, " to ", destination,
              " - source file does not exist - system returns : ",
              SystemErrorText(error));
    return false;
  }
  g_run.SetStatus(MessageId::CopyingFile, destination);
  ::SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
  // FALSE lets an existing file be overwritten. CopyFileA refuses a read-only or hidden
  // destination with access denied, hence the clearing just before; its result is ignored because
  // a new destination has nothing to clear.
  if (!::CopyFileA(source.c_str(), destination.c_str(), FALSE)) {
    const uint32_t error = plat::GetLastError();
    g_run.Log("failed copy file ", source, " to ", destination,
              " - unknown error - system returns ", SystemErrorText(error));
    return false;
  }
  ::SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
  g_run.Log("copy file ", source, " to ", destination);
  ++g_oldCopied;
  return true;
}

// ---- Fixtures ---------------------------------------------------------------

// Distinct last-write times, so that the result tells whose time a file has.
constexpr ULONGLONG kSourceTime = 126000000000000000ULL;  // 2000-04
// Both are FILETIME values, counts of 100 ns since 1601. They must differ from each other and from
// the present, or State could not tell the source's time, the old time and a new one apart.
constexpr ULONGLONG kOldTime = 128000000000000000ULL;     // 2006-08

// CREATE_ALWAYS empties a file that is already there, so a shorter content leaves no old tail. A
// short write counts as failure, so a fixture that does not fit on its volume is reported and not
// used.
bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
                            &done, nullptr) &&
                  done == bytes.size();
  CloseHandle(h);
  return ok;
}

// Asks for the right to write attributes and nothing more, and leaves the creation and access
// times alone by passing null for them.
bool SetWriteTime(const std::string& path, ULONGLONG time) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft;
  // FILETIME holds the 64-bit count as two 32-bit halves; the cast keeps the low one and the shift
  // brings down the high one.
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok;
}

// A file with its content, last-write time and attributes.
bool Make(const std::string& path, const std::string& bytes, ULONGLONG time,
          DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  // The order matters: writing the content sets the last-write time, so the time comes after it,
  // and a read-only attribute would refuse both opens, so the attributes come last.
  return WriteBytes(path, bytes) && SetWriteTime(path, time) &&
         SetFileAttributesA(path.c_str(), attributes);
}

// Bytes count up from the seed and start again every 61, so different seeds give different files.
// As 61 divides no power of two, a block written at the wrong place shows: 65536 % 61 is 22, so
// the second 64 KiB start 22 steps into the pattern.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return bytes;
}

// Empties a folder with everything below it, and removes the folder itself if asked. A folder that
// does not exist is no error: the search fails and nothing is done. Deletions that fail are not
// reported.
void Wipe(const std::string& dir, bool removeSelf) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      // DeleteFileA refuses a read-only file, and several fixtures leave one behind.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        Wipe(path, true);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(find, &data));
    // Closed before the folder is removed, because an open search keeps a handle on the folder.
    FindClose(find);
  }
  if (removeSelf) RemoveDirectoryA(dir.c_str());
}

// What a case's setup hands to RunOnce: the two paths to copy between, and what to look at or
// release afterwards. Setup must create the files itself; the paths alone create nothing.
struct Fixture {
  std::string source;
  std::string destination;
  std::vector<std::string> watched;  // files whose state is compared
  std::vector<HANDLE> held;          // released after the copy
  // Looked at for the new copy alone, since the old one knows nothing of temporary files and
  // leaves them lying.
  std::vector<std::string> gone;     // must not exist after CopyOneFile
};

// `share` is what others may still do while the handle is open: 0 shuts out readers and writers
// alike, FILE_SHARE_READ shuts out writers but lets State and the probe read. The caller must
// check for INVALID_HANDLE_VALUE.
HANDLE HoldOpen(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What a file is after the copy, as text to compare and to print.
std::string State(const std::string& path) {
  // An absent file becomes text too, with the error code, so that a missing file (2) and a missing
  // folder on the way (3) compare as different results.
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info))
    return "absent(" + std::to_string(GetLastError()) + ")";
  const ULONGLONG written =
      (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  char attributes[16];
  std::snprintf(attributes, sizeof attributes, "0x%lx",
                static_cast<unsigned long>(info.dwFileAttributes));
  std::string text = std::string("attr ") + attributes + " time " +
                     (written == kSourceTime ? "source's"
                      : written == kOldTime  ? "old"
                                             : "new");
  // A folder has no content to sum, and the open below would fail on it without backup semantics.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return text + " dir";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file locked by a held handle ends here with code 32, which is why RunOnce releases the
  // handles before it takes the final states.
  if (h == INVALID_HANDLE_VALUE)
    return text + " unreadable(" + std::to_string(GetLastError()) + ")";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  CloseHandle(h);
  // FNV-1a: equal contents, equal sums.
  unsigned long long sum = 1469598103934665603ULL;
  for (unsigned char c : bytes) sum = (sum ^ c) * 1099511628211ULL;
  // Room for a size of up to 12 digits: 6 characters before it, then 5, 16 hex digits and the
  // terminator make 40.
  char hash[40];
  std::snprintf(hash, sizeof hash, " size %zu fnv %016llx", bytes.size(), sum);
  return text + hash;
}

// One row of the table. RunOnce runs it twice, once for each copy. `code` and `sourceMissing`
// decide which log text main expects, and `untouched` decides whether the new copy is measured
// against the old copy's result or against its own starting state.
struct Case {
  std::string name;
  // Makes the fixture below the case's folder; false when it cannot.
  std::function<bool(const std::string& dir, Fixture& f)> setup;
  // 0: copied; otherwise the code in the failure's log line.
  DWORD code;
  bool sourceMissing;  // the failure is the probe's
  // The files stay as before the copy, where CopyFileA leaves a part.
  bool untouched = false;
};

// What one copy did in one run of a case. main compares two of these field by field, so anything
// that may differ between the runs by chance, such as a clock time, must stay out of it.
struct Outcome {
  bool ok = false;
  int copied = 0;
  std::string log;
  // Compared for the `untouched` cases alone. It is taken while the fixture's handles are still
  // held, so a locked file reads as unreadable here and would not match its final state.
  std::vector<std::string> before;  // the watched files before the copy
  std::vector<std::string> states;
  std::vector<std::string> gone;  // what became of the names that must go
};

std::string g_logPath;
// How many bytes of the log NewLogText has already handed out; the next call starts there.
long g_logRead = 0;

// Returns what was added to the log since the last call. The file is opened in binary mode, so
// line ends arrive as "\r\n" and the length of the text is exactly the distance to move g_logRead
// on.
std::string NewLogText() {
  std::string text;
  if (FILE* log = std::fopen(g_logPath.c_str(), "rb")) {
    std::fseek(log, g_logRead, SEEK_SET);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0)
      text.append(buffer, got);
    std::fclose(log);
  }
  g_logRead += static_cast<long>(text.size());
  return text;
}

// Builds the fixture from nothing, runs one of the two copies and records the result. False means
// that the fixture could not be made; a copy that fails is a normal outcome and is found in
// out.ok.
bool RunOnce(const Case& c, const std::string& dir, bool newPath,
             Outcome& out) {
  Wipe(dir, false);
  CreateDirectoryA(dir.c_str(), nullptr);
  Fixture f;
  if (!c.setup(dir, f)) return false;
  // Called for its effect on g_logRead: whatever is in the log by now is skipped, so out.log holds
  // this copy's lines alone.
  NewLogText();
  for (const std::string& path : f.watched) out.before.push_back(State(path));
  const int before = newPath ? g_run.filesCopied() : g_oldCopied;
  out.ok = newPath ? CopyOneFile(g_run, f.source, f.destination)
                   : OldCopyOneFile(f.source, f.destination);
  out.copied = (newPath ? g_run.filesCopied() : g_oldCopied) - before;
  // The handles had to stay open during the copy to cause the fault, and must be closed now so
  // that State can read the contents and the next Wipe can delete the files.
  for (HANDLE h : f.held) CloseHandle(h);
  out.log = NewLogText();
  for (const std::string& path : f.watched) out.states.push_back(State(path));
  if (newPath)
    for (const std::string& path : f.gone) out.gone.push_back(State(path));
  return true;
}

// Makes line ends visible, so that a log text prints on one line and a difference between "\n" and
// "\r\n" can be seen.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Picks one table of cases from the options, runs each case with the old copy and then the new,
// and compares the outcomes. Exits with 1 when a case fails or its fixture cannot be made, and
// with 2 when WORK is not given.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: copy-faults WORK [--user FOREIGN] [--full FULL]\n");
    return 2;
  }
  const std::string work = argv[1];
  std::string foreign;
  std::string full;
  std::string kept;
  // Options come in pairs of name and value. A last name without its value and names not listed
  // here are passed over in silence.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--user") foreign = argv[i + 1];
    if (std::string(argv[i]) == "--full") full = argv[i + 1];
    if (std::string(argv[i]) == "--in-place") kept = argv[i + 1];
  }
  g_logPath = work + "\\copy.log";
  // g_logRead starts at 0, so lines from an earlier run would otherwise be taken for the first
  // case's.
  DeleteFileA(g_logPath.c_str());
  g_run.log().Open(g_logPath);

  const std::string small = Pattern(5000, 'a');
  // 3145805 bytes, an odd number, so a copy in chunks of any even size ends with a chunk that is
  // not full.
  const std::string large = Pattern(3 * 1024 * 1024 + 77, 'A');
  auto plain = [&](const std::string& dir, Fixture& f,
                   const std::string& bytes) {
    f.source = dir + "\\src.dat";
    f.destination = dir + "\\dst.dat";
    f.watched = {f.source, f.destination};
    // The archive attribute sets the source apart from a destination whose attributes were
    // cleared, so State shows if they were merely taken over.
    return Make(f.source, bytes, kSourceTime, FILE_ATTRIBUTE_ARCHIVE);
  };
  // The old file is longer than the new content, 9000 bytes against 5000, so a copy that fails to
  // cut it off shows in size and sum.
  auto withOld = [&](const std::string& dir, Fixture& f, DWORD attributes) {
    return plain(dir, f, small) &&
           Make(f.destination, Pattern(9000, 'q'), kOldTime, attributes);
  };

  // The setups capture the helpers above and the paths by reference, so the table must not outlive
  // main's locals.
  std::vector<Case> cases;
  // The folder takes no temporary file, so the old file itself is written:
  // where the new content does not fit, the system's copy leaves a part of
  // it, ours must fail before a byte of it changes.
  auto inPlace = [&](const std::string& d, Fixture& f, std::size_t size,
                     char seed) {
    if (!plain(d, f, Pattern(size, seed))) return false;
    f.destination = kept + "\\old.dat";
    f.watched = {f.source, f.destination};
    // Rewriting a file that exists needs no right to add to its folder, so each run can start from
    // the same 20000 bytes.
    return Make(f.destination, Pattern(20000, 'p'), kOldTime);
  };
  // --in-place wins over --user, and --user over --full; the tables are not combined.
  if (!kept.empty()) {
    // The volume holds 65536 bytes: 200000 can never fit, while 30000 fit though they are more
    // than the 20000 being replaced.
    cases = {
        {"in place, full disk",
         [&](auto& d, auto& f) { return inPlace(d, f, 200000, 'r'); },
         ERROR_DISK_FULL, false, true},
        {"in place, room for the new content",
         [&](auto& d, auto& f) { return inPlace(d, f, 30000, 's'); }, 0, false},
    };
  } else if (foreign.empty()) {
    cases = {
        {"new destination",
         [&](auto& d, auto& f) { return plain(d, f, small); }, 0, false},
        {"empty source", [&](auto& d, auto& f) { return plain(d, f, ""); }, 0,
         false},
        {"source of several chunks",
         [&](auto& d, auto& f) { return plain(d, f, large); }, 0, false},
        {"longer destination overwritten",
         [&](auto& d, auto& f) { return withOld(d, f, FILE_ATTRIBUTE_NORMAL); },
         0, false},
        {"read-only, hidden, system destination",
         [&](auto& d, auto& f) {
           return withOld(d, f,
                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM);
         },
         0, false},
        {"read-only source",
         [&](auto& d, auto& f) {
           return plain(d, f, small) &&
                  SetFileAttributesA(f.source.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         0, false},
        {"destination open to a reader",
         [&](auto& d, auto& f) {
           if (!withOld(d, f, FILE_ATTRIBUTE_NORMAL)) return false;
           // The reader shares everything, so neither copy may fail: CopyFileA needs the write
           // sharing, and putting another file in the place of an open one needs the delete
           // sharing.
           f.held.push_back(HoldOpen(
               f.destination, GENERIC_READ,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
           return f.held.back() != INVALID_HANDLE_VALUE;
         },
         0, false},
        {"temporary file left by a stopped run",
         [&](auto& d, auto& f) {
           if (!withOld(d, f, FILE_ATTRIBUTE_NORMAL)) return false;
           // The name comes from the program's own function, so the leftover has the form that
           // CopyOneFile must recognise. It is read-only, so clearing it away takes more than a
           // plain delete.
           f.gone = {TemporaryName(f.destination, 0x5eed0001)};
           return Make(f.gone[0], Pattern(700, 't'), kOldTime,
                       FILE_ATTRIBUTE_READONLY);
         },
         0, false},
        {"missing source",
         [&](auto& d, auto& f) {
           f.source = d + "\\absent.dat";
           f.destination = d + "\\dst.dat";
           f.watched = {f.destination};
           return true;
         },
         ERROR_FILE_NOT_FOUND, true},
        {"source is a folder",
         [&](auto& d, auto& f) {
           f.source = d + "\\folder";
           f.destination = d + "\\dst.dat";
           f.watched = {f.destination};
           return CreateDirectoryA(f.source.c_str(), nullptr) != 0;
         },
         ERROR_ACCESS_DENIED, true},
        {"locked source",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           // With no sharing at all the probe's open already fails, so the failure is logged as a
           // missing source, with the sharing violation as its code.
           f.held.push_back(HoldOpen(f.source, GENERIC_READ, 0));
           return f.held.back() != INVALID_HANDLE_VALUE;
         },
         ERROR_SHARING_VIOLATION, true},
        {"locked destination",
         [&](auto& d, auto& f) {
           if (!withOld(d, f, FILE_ATTRIBUTE_NORMAL)) return false;
           // The source is free here, so the probe succeeds and the fault arises in the copy
           // itself, unlike with a locked source.
           f.held.push_back(HoldOpen(f.destination, GENERIC_READ, 0));
           return f.held.back() != INVALID_HANDLE_VALUE;
         },
         ERROR_SHARING_VIOLATION, false},
        {"destination held read-only by a reader",
         [&](auto& d, auto& f) {
           if (!withOld(d, f, FILE_ATTRIBUTE_NORMAL)) return false;
           f.held.push_back(
               HoldOpen(f.destination, GENERIC_READ, FILE_SHARE_READ));
           return f.held.back() != INVALID_HANDLE_VALUE;
         },
         ERROR_SHARING_VIOLATION, false},
        {"destination is a folder",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           return CreateDirectoryA(f.destination.c_str(), nullptr) != 0;
         },
         ERROR_ACCESS_DENIED, false},
        {"missing destination folder",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           f.destination = d + "\\nowhere\\dst.dat";
           // The missing folder is watched as well: a copy that created it on the way would differ
           // from CopyFileA.
           f.watched = {f.source, d + "\\nowhere"};
           return true;
         },
         ERROR_PATH_NOT_FOUND, false},
        {"source is its own destination",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           f.destination = f.source;
           f.watched = {f.source};
           // The old copy clears the read-only attribute before CopyFileA fails on the shared
           // file, so the new copy must leave the source without it too.
           return SetFileAttributesA(f.source.c_str(),
                                     FILE_ATTRIBUTE_READONLY) != 0;
         },
         ERROR_SHARING_VIOLATION, false},
        {"source is its own destination in other case",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           // File names ignore case, so this is the same file again, though the two paths differ
           // as text.
           f.destination = d + "\\SRC.DAT";
           f.watched = {f.source};
           return true;
         },
         ERROR_SHARING_VIOLATION, false},
    };
    if (!full.empty()) {
      cases.clear();
      cases.push_back({"full disk, new destination",
                       [&](auto& d, auto& f) {
                         // FULL lies outside the case's folder, so RunOnce's Wipe does not reach
                         // it. What the previous copy left there would take up room and change the
                         // result.
                         Wipe(full, false);
                         if (!plain(d, f, Pattern(200000, 'f'))) return false;
                         f.destination = full + "\\dst.dat";
                         f.watched = {f.source, f.destination};
                         return true;
                       },
                       ERROR_DISK_FULL, false, true});
      cases.push_back({"full disk, destination overwritten",
                       [&](auto& d, auto& f) {
                         Wipe(full, false);
                         if (!plain(d, f, Pattern(200000, 'g'))) return false;
                         f.destination = full + "\\dst.dat";
                         f.watched = {f.source, f.destination};
                         return Make(f.destination, Pattern(20000, 'h'),
                                     kOldTime);
                       },
                       ERROR_DISK_FULL, false, true});
      // Where "<name>.~vu-…" would pass MAX_PATH: the program's short
      // temporary name, not a copy in place.
      cases.push_back(
          {"full disk, temporary name past MAX_PATH",
           [&](auto& d, auto& f) {
             Wipe(full, false);
             if (!plain(d, f, Pattern(200000, 'k'))) return false;
             // Makes the whole path 258 characters, just inside MAX_PATH, which is 260 with the
             // terminator. For "F:" the folder part is 3, the name is 251 letters and ".dat", and
             // 3 + 251 + 4 is 258. The check before it keeps at least four letters in the name.
             const std::size_t folder = full.size() + 1;
             if (folder + 8 > 258) return false;
             f.destination =
                 full + "\\" + std::string(258 - folder - 4, 'm') + ".dat";
             f.watched = {f.source, f.destination};
             return Make(f.destination, Pattern(20000, 'l'), kOldTime);
           },
           ERROR_DISK_FULL, false, true});
      cases.push_back({"full disk, read-only destination overwritten",
                       [&](auto& d, auto& f) {
                         Wipe(full, false);
                         if (!plain(d, f, Pattern(200000, 'i'))) return false;
                         f.destination = full + "\\dst.dat";
                         f.watched = {f.source, f.destination};
                         // The old copy drops the read-only attribute even when it fails; here
                         // CopyOneFile must end with it in place, as State compares attributes
                         // too.
                         return Make(f.destination, Pattern(20000, 'j'),
                                     kOldTime, FILE_ATTRIBUTE_READONLY);
                       },
                       ERROR_DISK_FULL, false, true});
    }
  } else {
    cases = {
        {"read-only destination of ours",
         [&](auto& d, auto& f) {
           return withOld(d, f, FILE_ATTRIBUTE_READONLY);
         },
         0, false},
        {"read-only destination of another owner",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           // The files in FOREIGN belong to someone else, so these setups point at them and do not
           // make them; the test needs them to be there beforehand.
           f.destination = foreign + "\\ro.txt";
           f.watched = {f.source, f.destination};
           return true;
         },
         ERROR_ACCESS_DENIED, false},
        {"writable destination of another owner",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           f.destination = foreign + "\\rw.txt";
           f.watched = {f.source, f.destination};
           return true;
         },
         0, false},
        {"new destination in a folder we cannot write",
         [&](auto& d, auto& f) {
           if (!plain(d, f, small)) return false;
           f.destination = foreign + "\\new.txt";
           f.watched = {f.source, f.destination};
           return true;
         },
         ERROR_ACCESS_DENIED, false},
    };
  }

  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string dir = work + "\\case" + std::to_string(i);
    // `before` is the old copy's outcome and `after` the new one's; the states from before a copy
    // are in the field Outcome::before of each.
    Outcome before;
    Outcome after;
    if (!RunOnce(c, dir, false, before) || !RunOnce(c, dir, true, after)) {
      std::printf("FAIL %-45s fixture could not be made (%lu)\n",
                  c.name.c_str(), GetLastError());
      ++failures;
      continue;
    }
    // The fault must be the one the case is about.
    std::string expected;
    if (c.code == 0) {
      // A success line is checked by its start and a failure line by its end, since the paths in
      // between differ from case to case.
      expected = "copy file ";
    } else {
      expected = std::string(c.sourceMissing
                                 ? " - source file does not exist - system "
                                   "returns : "
                                 : " - unknown error - system returns ") +
                 SystemErrorText(c.code) + "\n";
    }
    // As the log's text mode writes it.
    std::string written;
    for (char ch : expected)
      written += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    expected = written;
    // The size is compared first because the subtraction is unsigned: with a log shorter than the
    // expected text it would wrap round and compare would throw.
    const bool meant =
        c.code == 0
            ? before.log.rfind(expected, 0) == 0
            : before.log.size() >= expected.size() &&
                  before.log.compare(before.log.size() - expected.size(),
                                     expected.size(), expected) == 0;
    // The logs must match to the byte, and the same folder is used for both runs so that the paths
    // in them do. "absent(2)" is State's text for a file that is not found in a folder that
    // exists.
    const bool same =
        before.ok == after.ok && before.copied == after.copied &&
        before.log == after.log &&
        (c.untouched ? after.states == after.before
                     : before.states == after.states) &&
        std::all_of(after.gone.begin(), after.gone.end(),
                    [](const std::string& g) { return g == "absent(2)"; });
    // The old copy must also end as the table says, or two copies that agree on the wrong result
    // would pass. The new one needs no such check, as `same` already ties it to the old.
    const bool pass = same && meant && before.ok == (c.code == 0) &&
                      before.copied == (before.ok ? 1 : 0);
    std::printf(
        "%s %-45s %s\n", pass ? "pass" : "FAIL", c.name.c_str(),
        before.ok ? "copied" : ("code " + std::to_string(c.code)).c_str());
    if (!pass) {
      ++failures;
      for (const Outcome* o : {&before, &after}) {
        std::printf("    %s: %s, counted %d, log %s\n",
                    o == &before ? "CopyFileA" : "new copy",
                    o->ok ? "true" : "false", o->copied, Shown(o->log).c_str());
        for (const std::string& s : o->states)
          std::printf("      %s\n", s.c_str());
        for (const std::string& s : o->gone)
          std::printf("      must be gone: %s\n", s.c_str());
      }
      if (!meant)
        std::printf("    expected the log to hold: %s\n",
                    Shown(expected).c_str());
    }
    Wipe(dir, true);
  }
  // The last case's files are still on the small volume, which the Wipe of the case's folder does
  // not touch.
  if (!full.empty()) Wipe(full, false);
  g_run.log().Close();
  std::printf("%zu cases, %d failed\n", cases.size(), failures);
  return failures == 0 ? 0 : 1;
}
