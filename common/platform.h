// The only door to the operating system. Everything above this header speaks
// in these names and types; platform_win32/ maps them onto the real API,
// platform_standin/ implements them on Linux with Windows-style paths.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat {

using WindowHandle = void*;
using InstanceHandle = void*;

// Window message numbers and ids, with their Win32 values so that the Win32
// backend hands them through unchanged.
inline constexpr unsigned kMsgClose = 0x0010;
inline constexpr unsigned kMsgKeyDown = 0x0100;
inline constexpr unsigned kMsgInitDialog = 0x0110;
inline constexpr unsigned kMsgCommand = 0x0111;
inline constexpr unsigned kMsgSysCommand = 0x0112;
inline constexpr unsigned kMsgUser = 0x0400;
inline constexpr uintptr_t kSysCommandClose = 0xF060;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Win32 error codes the logic cares about.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorHandleDiskFull = 39;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorDirectory = 267;
// A file that changed under an open handle (ERROR_FILE_INVALID): a source
// written to, cut short or grown while it was copied.
inline constexpr uint32_t kErrorFileInvalid = 1006;
// A name that is a link, or another name of a file, where the program
// writes only a file of its own (ERROR_CANT_ACCESS_FILE).
inline constexpr uint32_t kErrorLinkRefused = 1920;

// File attribute bits (Win32 values).
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

// Where a path buffer is filled by the platform it holds 260 bytes.
inline constexpr std::size_t kMaxPath = 260;

// ---- Entry -----------------------------------------------------------------
// Each backend owns the process entry (WinMain or main) and calls AppMain,
// which the application defines; its result is the process exit code.
}  // namespace plat
int AppMain(plat::InstanceHandle instance);
namespace plat {

// From here on the system looks for the DLLs that this process loads in its
// own folder only, never beside the program nor in the current folder,
// which a package may fill. Each program's first call: the window
// program's entry makes it before AppMain, a program with its own main
// makes it itself.
void LoadLibrariesFromSystemOnly();

// The words of the program's command line after its name, as the C runtime
// splits them.
std::vector<std::string> ProgramArguments();

// Where, by whom and how this process was started, for a log's header.
struct RunCircumstances {
  std::string localTime;  // ISO 8601 with the offset from UTC
  std::string computer;
  std::string user;
  std::string commandLine;  // as the process was given it
};
RunCircumstances ReadRunCircumstances();

// ---- User interface --------------------------------------------------------
// Same shape as a Win32 dialog procedure: returns nonzero when handled.
using DialogProc = intptr_t (*)(WindowHandle dialog, unsigned message,
                                uintptr_t wParam, intptr_t lParam);

struct Message {
  WindowHandle window = nullptr;
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;
  long x = 0;
  long y = 0;
};

// Runs a modal dialog from template `templateId`; -1 when it cannot be
// created (GetLastError tells why), else the value given to EndDialog.
// `user` reaches the procedure as the init message's lParam, and DialogUser
// gives it back for every later message, so that the procedure finds its
// state through the dialog rather than a global.
intptr_t RunDialog(InstanceHandle instance, int templateId, WindowHandle owner,
                   DialogProc proc, void* user = nullptr);
// The `user` that RunDialog was given for `dialog`; null before its init
// message and for a window that is no running dialog.
void* DialogUser(WindowHandle dialog);
bool EndDialog(WindowHandle dialog, intptr_t result);
WindowHandle GetDlgItem(WindowHandle dialog, int controlId);
bool SetCaption(WindowHandle window, const std::string& text);
bool SetControlText(WindowHandle dialog, int controlId,
                    const std::string& text);
bool EnableWindow(WindowHandle window, bool enable);
bool UpdateWindow(WindowHandle window);
// Moves the dialog's keyboard focus to one of its controls.
void FocusControl(WindowHandle dialog, int controlId);

// The text of string `id` in the user's interface language, at most
// bufferSize - 1 bytes; empty when there is none.
std::string LoadText(InstanceHandle instance, int id,
                     std::size_t bufferSize = 1024);

// No owner, OK button only.
void ShowMessageBox(const std::string& text, const std::string& caption);

// The running program's own module, for a program with no window entry.
InstanceHandle ProgramInstance();

// GetMessage: false on the quit message, whose code goes to *quitCode.
bool GetNextMessage(Message& msg, int* quitCode);
// One waiting message removed, or false at once when there is none.
bool PeekNextMessage(Message& msg);
void TranslateMessage(const Message& msg);
void DispatchToWindow(const Message& msg);
void PostQuitMessage(int code);

// ---- Errors ----------------------------------------------------------------
uint32_t GetLastError();
void SetLastError(uint32_t code);
// The system's text for `code`, at most bufferSize - 1 bytes, empty when there
// is none or it does not fit. oneLine drops its line breaks (Windows' max
// width mask); otherwise it ends with CR LF as Windows' texts do.
std::string FormatSystemMessage(uint32_t code, bool oneLine,
                                std::size_t bufferSize);

// ---- Files -----------------------------------------------------------------
// The whole current directory, however long.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

struct FindEntry {
  std::string name;
  uint32_t attributes = 0;
};

// What a search must tell of each entry. `FolderOrFile`: only whether it is
// a folder (and hidden); a platform whose listing tells that alone may then
// leave the read-only attribute out rather than look at each entry.
enum class FindDetail { All, FolderOrFile };

// A file search over a pattern with the wildcards * and ?. Closes itself.
class FileSearch {
 public:
  FileSearch() = default;
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;
  ~FileSearch() { Close(); }
  // False when nothing matches or the directory cannot be searched.
  bool First(const std::string& pattern, FindEntry& entry,
             FindDetail detail = FindDetail::All);
  bool Next(FindEntry& entry);
  void Close() { state_.reset(); }

 private:
  // Each platform's own: Win32's find handle, the stand-in's listing.
  struct State;
  struct StateCloser {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, StateCloser> state_;
};

// What a file carries besides its bytes. Times in 100 ns since 1601 (0 when
// unknown, and left unchanged when set); attributes 0 are left unchanged.
struct FileStamp {
  uint32_t attributes = 0;
  int64_t created = 0;
  int64_t accessed = 0;
  int64_t written = 0;
  int64_t changed = 0;
  // The bytes of the file; read by GetStamp, never set by SetStamp.
  uint64_t size = 0;
};

enum class CreateResult { Created, Exists, Failed };

// As the system's copy reads: a buffer that stays in the processor's cache
// between the read and the write copies twice as fast as one of a megabyte.
inline constexpr std::size_t kCopyBufferSize = std::size_t{64} << 10;

// A file open by handle, so that a copy opens each path once and sets the
// copy's attributes and times without reopening it. Closes itself. On
// failure GetLastError tells why.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }
  // For reading, as the C runtime opens a stream with mode "r": other
  // readers and writers are let in; a folder is refused.
  bool OpenToRead(const std::string& path);
  // For reading, with writers kept out for as long as it is open: a file
  // that another handle writes fails (32), and no other handle may write it,
  // rename it or remove it meanwhile, so what was checked through this
  // handle stays what the path names. A folder is refused.
  bool OpenToReadDenyingWrites(const std::string& path);
  // A new file for writing; Exists (code 80) when the name is taken.
  CreateResult CreateNew(const std::string& path, uint32_t attributes);
  // Opens an existing file to be overwritten in place by a copy from
  // `source`, written from its first byte: a sharing violation (32) when it
  // is `source`. Its bytes stay until they are written over, and room for
  // `room` bytes is reserved on the disk first, so that a volume too full
  // for the copy fails (112) before a byte changes: without changing its
  // size, or where the system takes no reservation, by writing its tail
  // with zeros (cut back on a full disk). A name that is a link or one of
  // several names of a file is refused (kErrorLinkRefused) before anything is
  // written.
  bool OpenToReplace(const std::string& path, uint32_t attributes,
                     const File& source, uint64_t room);
  // Room for `room` bytes taken on the disk at once, the size unchanged: a
  // full volume fails here (112) before a byte is written. A file system
  // that cannot reserve is written unreserved.
  bool Reserve(uint64_t room);
  // The file ends where it stands: what lies after is cut off.
  bool EndHere();
  // Copies what one read of at most `limit` bytes gives, from where `source`
  // stands to where this stands, through the caller's buffer (a platform may
  // need none); `copied` is 0 at the end of the source.
  bool CopyFrom(File& source, std::span<char> buffer, std::size_t limit,
                std::size_t& copied);
  // At most buffer.size() bytes from where it stands; `got` is 0 at the end.
  bool Read(std::span<char> buffer, std::size_t& got);
  // All of `bytes`, where it stands.
  bool Write(std::span<const char> bytes);
  // Back to the first byte.
  bool Rewind();
  bool GetStamp(FileStamp& stamp);
  bool SetStamp(const FileStamp& stamp);
  // What was written reaches the disk before this returns.
  bool Flush();
  // Starts writing to the disk what was written, without waiting, so that a
  // later Flush of many files waits once; false where the system has no
  // such call.
  bool StartFlush();
  // Gives the file made by CreateNew the name `to`, replacing a file of that
  // name, as the function MoveReplacing below does, but through the handle:
  // the system need not look the file up by its name again.
  bool MoveReplacing(const std::string& to);
  // The path the system reaches the open file by, every link resolved, in
  // the form "C:\a\b"; false when it cannot be told.
  bool FinalPath(std::string& path) const;
  bool IsOpen() const { return handle_ != nullptr; }
  void Close();

 private:
  void* handle_ = nullptr;
};
// The path that the file or folder `path` leads to, every link resolved, as
// File::FinalPath gives it; false when it cannot be opened.
bool FinalPathOf(const std::string& path, std::string& finalPath);
// Whether the name `path` is a link (to a file or a folder), or one of
// several names of a file; false for a plain file, a folder, or nothing
// there. Reads only.
bool IsLinkName(const std::string& path);
bool SetAttributes(const std::string& path, uint32_t attributes);
bool MoveEntry(const std::string& from, const std::string& to);
// Gives the file `from` the name `to` in one step, replacing a file of that
// name: the name then shows the old file or the new one, never a part. Fails
// where the system's rename refuses (the target open, a folder, read-only).
bool MoveReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// An empty folder only.
bool RemoveFolder(const std::string& path);
// Writes the folder's entries (names made, renamed or removed) to the disk;
// where the system cannot flush a folder, or none is there any more, this
// does nothing and succeeds.
bool FlushFolder(const std::string& path);
// Writes everything written to the volume that holds `path` to the disk, in
// one wait rather than one a file. False where the system refuses (it needs
// administrator rights on Windows); the caller then flushes file by file.
bool FlushVolume(const std::string& path);

// A folder as the system tells folders apart, whatever its spelling or the
// links on the way to it: the volume and the file's number there.
struct FolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FolderId&) const = default;
};
// False when it is no folder or cannot be opened; GetLastError tells why.
bool GetFolderId(const std::string& path, FolderId& id);

// Cuts every `byte` off the end of the file, read as bytes. False when the
// file cannot be opened for writing or the cut fails; GetLastError tells why.
bool TrimFileEnd(const std::string& path, unsigned char byte);
// Overwrites every `byte` of the file with `replacement` in place; the other
// bytes and the size stay. False when the file cannot be opened for writing
// or a read or write fails; GetLastError tells why.
bool ReplaceByteInFile(const std::string& path, unsigned char byte,
                       unsigned char replacement);
// Attributes and size of an existing file or folder; false when there is
// none (GetLastError tells why). Reads only.
bool GetFileInfo(const std::string& path, uint32_t& attributes, uint64_t& size);
// Bytes free to this user on the volume that holds the folder `path`.
bool FreeSpaceOf(const std::string& path, uint64_t& bytes);
// The bytes of that volume's allocation unit: every file takes a whole
// number of them.
bool AllocationUnitOf(const std::string& path, uint64_t& bytes);
// Whether a new folder on that volume takes an allocation unit of its own,
// as on NTFS, FAT and ext4; a tmpfs charges folders nothing. True when it
// cannot be told.
bool FoldersTakeSpace(const std::string& path);
// Whether this user may make entries in the folder `path`, or write the file
// `path`, as its security says: nothing is written. True when it cannot be
// told.
bool MayWrite(const std::string& path);
// Whether this user may overwrite the existing file `path` as a copy does: a
// read-only one has its attribute cleared first, which takes the file's
// owner on Linux and the right to write its attributes on Windows; on Linux
// any other is replaced by a rename where its folder is writable. Nothing
// is written. True when it cannot be told.
bool MayOverwrite(const std::string& path);
// Whether a user who is no administrator may add entries to the folder
// `path`, or change its rights: what its security grants the Users,
// Authenticated Users and Everyone groups (on Linux, the group and other
// write bits). True when it cannot be told, so that such a folder is not
// trusted.
bool NonAdministratorsMayWrite(const std::string& path);
// Whether this user may start the file `path` as a program. True when it
// cannot be told.
bool MayExecute(const std::string& path);
// The longest path that making a folder or a file takes here.
std::size_t LongestPath();
// How many files this process may hold open at once, raised first as far as
// the system allows: a copy keeps hundreds open while a batch is flushed.
std::size_t OpenFileLimit();

enum class MakeDirResult { Made, AlreadyExists, Failed };
// One level only; GetLastError tells why on failure.
MakeDirResult MakeDir(const std::string& path);

// A stream of the C runtime in Windows text mode: "\n" is written as CR LF,
// CR LF reads as "\n", and a byte 0x1A ends a read. Closes itself.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Moved with its position: the start-up checks hand the script over open.
  TextFile(TextFile&& other) noexcept { Take(other); }
  TextFile& operator=(TextFile&& other) noexcept {
    if (this != &other) {
      Close();
      Take(other);
    }
    return *this;
  }
  ~TextFile() { Close(); }
  // mode: "r", "w" (create or truncate) or "a" (create or append); "rb"
  // reads and "wb" writes the bytes as they are, with no text-mode rule. On
  // failure GetLastError tells why.
  bool Open(const std::string& path, const char* mode);
  // A log of the program's own, written in text mode and never through a
  // link. Fresh empties the plain file `path` or makes it, where a link, or
  // another name of a file, is removed first (the name, not what it leads
  // to). Append adds to the plain file or makes it, and refuses anything
  // else with kErrorLinkRefused. Either checks that what it opened is the
  // file named.
  enum class Own { Fresh, Append };
  bool OpenOwn(const std::string& path, Own how);
  bool IsOpen() const { return file_ != nullptr; }
  // The next byte (0..255), or -1 at the end of the file or on an error.
  int GetChar();
  // Back to the first byte of a file open for reading.
  bool Rewind();
  bool Write(const char* data, std::size_t size);
  bool Write(const std::string& text) {
    return Write(text.data(), text.size());
  }
  bool Flush();
  // Flush, and what was written reaches the disk before this returns.
  bool FlushToDisk();
  // False when the stream was not open or closing failed.
  bool Close();

 private:
  void Take(TextFile& other) {
    file_ = other.file_;
    writing_ = other.writing_;
    ended_ = other.ended_;
    binary_ = other.binary_;
    other.file_ = nullptr;
  }

  std::FILE* file_ = nullptr;
  bool writing_ = false;
  bool ended_ = false;
  bool binary_ = false;
};

// ---- Files in use ----------------------------------------------------------
enum class ProbeResult {
  Free,    // opened for writing and deleting with no sharing, and closed
  InUse,   // another handle holds it: a sharing (32) or lock (33) violation
  Failed,  // cannot be opened so for another reason (GetLastError tells)
};
// Opens the existing file or folder `path` as a replacement, move or rename
// would need it, with no sharing, and closes it at once; nothing on disk
// changes, its times included.
ProbeResult ProbeInUse(const std::string& path);
// The names of the programs that hold `path` open, as the system tells them;
// empty where it cannot tell.
std::vector<std::string> ProgramsHolding(const std::string& path);

// ---- Threads ---------------------------------------------------------------
// A thread: what a copy needs to work on several files at once, with a
// Mutex and a Condition between them. The error code of GetLastError is kept
// per thread.
class Thread {
 public:
  using Body = void (*)(void* argument);
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }
  bool Start(Body body, void* argument);
  // Waits for the body to return; nothing when none was started.
  void Join();

 private:
  void* handle_ = nullptr;
};

// A lock between threads. The C++ library's (winpthreads in the Windows
// build) waits and wakes through the wineserver under Wine, a round trip
// each; the system's own lock does not. Named in lower case so that
// std::lock_guard and std::unique_lock take it.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  friend class Condition;
  struct State;
  std::unique_ptr<State> state_;
};

// What threads wait on for a change made under a Mutex.
class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Unlocks `held`, which the caller holds, until woken or `timeout` has
  // passed, and locks it again; it may also return without either.
  void WaitFor(Mutex& held, std::chrono::milliseconds timeout);
  void WakeAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Hashing ---------------------------------------------------------------
using Sha256Digest = std::array<uint8_t, 32>;
// The SHA-256 of a file's bytes, read as they are. False when the file
// cannot be opened or read (GetLastError tells why) or the system's hash
// fails.
bool FileSha256(const std::string& path, Sha256Digest& digest);
// A SHA-256 fed piece by piece, for bytes that are used as they are hashed.
// Finish is false when the system's hash failed at any point.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void Add(std::span<const char> bytes);
  bool Finish(Sha256Digest& digest);

 private:
  void* state_ = nullptr;
  bool failed_ = false;
};

// ---- Processes -------------------------------------------------------------
// The value of an environment variable into `value`; false, with `value`
// empty, when it is not set (set to nothing is true).
bool GetEnvironmentValue(const char* name, std::string& value);
// What separates the folders of a PATH value.
char PathListSeparator(const std::string& list);
// The full path of `path` when it names a file (not a folder); else empty.
std::string FullPathOfFile(const std::string& path);
// Starts the program at the full path `program` with the argument vector
// {"nil"} and waits for it; a .bat or .cmd runs in the command interpreter
// in its own folder, as cmd.exe /c ".\<its name>" nil, and one whose name
// holds % or ! is not started (code 123). The exit code, or -1 when nothing
// could be started.
int StartProgramAndWait(const std::string& program);

// ---- Text ------------------------------------------------------------------
// Single-byte text of the system's ANSI code page as UTF-8, and as the
// console shows it (unchanged on Windows, UTF-8 on Linux).
std::string AnsiToUtf8(const std::string& text);
std::string ConsoleText(const std::string& text);

// ---- Registry --------------------------------------------------------------
// Which classes a lookup reads: the machine's own
// (HKEY_LOCAL_MACHINE\Software\Classes), or HKEY_CLASSES_ROOT, which lays a
// user's own classes (HKEY_CURRENT_USER\Software\Classes) over the
// machine's, the user's winning.
enum class ClassesView { Machine, Merged };
// The default value of the classes' subkey into a 260-byte buffer: false
// when the key is missing (code 2) or the value does not fit (234). A
// REG_EXPAND_SZ value comes back with its %variables% expanded, and must fit
// expanded.
bool QueryClassesDefault(ClassesView view, const std::string& subkey,
                         std::string& value);

// ---- One process at a time -------------------------------------------------
enum class LockResult { Held, HeldElsewhere, Failed };
// Takes the named lock (letters, digits, '-' and '.') for the rest of the
// process's life; HeldElsewhere while another process holds it. Taking a
// lock this process holds already gives Held.
LockResult TakeProcessLock(const std::string& name);
// Marks `window` as the one that a process finds by `name`; with `publish`
// false the mark goes again, before the window is destroyed.
void PublishWindow(WindowHandle window, const std::string& name, bool publish);
// Brings the window that another process published under `name` to the
// front, restored if minimised; false when there is none.
bool BringPublishedWindowToFront(const std::string& name);

}  // namespace plat
