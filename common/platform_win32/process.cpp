// The environment, the programs a script starts, and the run's circumstances.
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::Own;
using win32::OwnedHandle;

// ---- Loading DLLs ----------------------------------------------------------

void LoadLibrariesFromSystemOnly() {
  // Where this fails (a system without the call), bcrypt is still taken
  // from the system folder by name.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// ---- Processes -------------------------------------------------------------

namespace {
bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD length =
      ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (length == 0 || length >= sizeof buffer) return path;
  return std::string(buffer, length);
}

bool IsBatchFile(const std::string& path) {
  const std::size_t dot = path.find_last_of(".\\/");
  if (dot == std::string::npos || path[dot] != '.') return false;
  const std::string extension = path.substr(dot);
  return ::lstrcmpiA(extension.c_str(), ".bat") == 0 ||
         ::lstrcmpiA(extension.c_str(), ".cmd") == 0;
}

// A batch file is no program: CreateProcess would hand our command line
// "nil" to the interpreter as its command. The interpreter is the system
// folder's, as CreateProcess itself takes, not %ComSpec%, so that the
// environment cannot pick the program that runs the package's file. It runs
// in the batch file's folder and is given the file's name alone: the
// interpreter expands %NAME% and !NAME! even inside quotes, so the folder's
// name never reaches its command line, and a name that holds either sign is
// not started.
int RunBatchFileAndWait(const std::string& batch) {
  const std::size_t separator = batch.find_last_of("\\/");
  if (separator == std::string::npos) return -1;
  // A drive's top folder keeps its backslash.
  std::string folder = batch.substr(0, separator);
  if (!folder.empty() && folder.back() == ':') folder += '\\';
  const std::string name = batch.substr(separator + 1);
  if (name.find_first_of("%!") != std::string::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return -1;
  }
  char system[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return -1;
  const std::string interpreter = std::string(system, length) + "\\cmd.exe";
  // The interpreter drops the outer quotes of what follows /c, so the name's
  // own stay, whatever blanks, parentheses or ampersands it holds. The
  // leading .\ keeps the interpreter in the folder even where the environment
  // tells it not to look in the current one
  // (NoDefaultCurrentDirectoryInExePath).
  std::string commandLine = "cmd.exe /c \"\".\\" + name + "\" nil\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(interpreter.c_str(), commandLine.data(), nullptr,
                        nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                        &process))
    return -1;
  // Not needed: closed at once.
  Own(process.hThread).reset();
  const OwnedHandle child = Own(process.hProcess);
  DWORD code = 0;
  const bool ended =
      ::WaitForSingleObject(child.get(), INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(child.get(), &code) != 0;
  return ended ? static_cast<int>(code) : -1;
}
}  // namespace

bool GetEnvironmentValue(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  value = found == nullptr ? std::string() : std::string(found);
  return found != nullptr;
}

char PathListSeparator(const std::string& /*list*/) { return ';'; }

std::string FullPathOfFile(const std::string& path) {
  return IsFile(path) ? FullPath(path) : std::string();
}

int StartProgramAndWait(const std::string& program) {
  if (IsBatchFile(program)) return RunBatchFileAndWait(program);
  const char* const arguments[] = {"nil", nullptr};
  const intptr_t result = ::_spawnv(_P_WAIT, program.c_str(), arguments);
  if (result == -1) return -1;
  return static_cast<int>(result);
}

// ---- The run's circumstances ----------------------------------------------

RunCircumstances ReadRunCircumstances() {
  RunCircumstances run;
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  ::GetSystemTime(&utc);
  ::GetLocalTime(&local);
  FILETIME utcTime{};
  FILETIME localTime{};
  ::SystemTimeToFileTime(&utc, &utcTime);
  ::SystemTimeToFileTime(&local, &localTime);
  auto ticks = [](const FILETIME& t) {
    return static_cast<int64_t>(
        (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  // Rounded to minutes: the two readings are a few ticks apart.
  const int64_t offsetMinutes =
      (ticks(localTime) - ticks(utcTime) + 300'000'000) / 600'000'000;
  const int64_t offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char stamp[64] = {};
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                int{local.wYear}, int{local.wMonth}, int{local.wDay},
                int{local.wHour}, int{local.wMinute}, int{local.wSecond},
                offsetMinutes < 0 ? '-' : '+', static_cast<int>(offset / 60),
                static_cast<int>(offset % 60));
  run.localTime = stamp;
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof computer;
  if (::GetComputerNameA(computer, &size)) run.computer.assign(computer, size);
  char user[257] = {};
  size = sizeof user;
  if (::GetUserNameA(user, &size)) run.user = user;
  run.commandLine = ::GetCommandLineA();
  return run;
}

}  // namespace plat
