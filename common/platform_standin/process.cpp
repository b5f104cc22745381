// Starting a program found by the search above the layer: a Linux program
// with the argument "nil", a batch file in the shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"
#include "standin.h"
#include "standin_internal.h"
#include "windows_path.h"

extern char** environ;

namespace {

standin::ProgramRunner g_runner;
standin::OperationHook g_operationHook;

bool IsRegularFile(const std::string& hostPath) {
  struct stat info {};
  return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsBatchFile(const std::string& hostPath) {
  const std::size_t dot = hostPath.find_last_of("./");
  if (dot == std::string::npos || hostPath[dot] != '.') return false;
  const std::string extension = hostPath.substr(dot);
  return winpath::SameName(extension, ".bat") ||
         winpath::SameName(extension, ".cmd");
}

// Runs in the child only: exec, else tell the parent errno through `report`.
[[noreturn]] void ExecChild(const std::string& program, int report) {
  if (standin::detail::terminal::StdinIsKeyStream()) {
    // Our keys must stay ours.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
  }
  char nil[] = "nil";
  char shell[] = "/bin/sh";
  std::string script = program;
  if (IsBatchFile(program)) {
    // The shell stands in for cmd.exe /c ".\name" nil in the file's folder:
    // the file needs no execute bit, its $0 is ./name and its one argument
    // "nil".
    const std::size_t slash = program.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                            : program.substr(0, slash);
    script = "./" + program.substr(slash == std::string::npos ? 0 : slash + 1);
    if (::chdir(folder.c_str()) == 0) {
      char* batchArgv[] = {shell, script.data(), nil, nullptr};
      ::execve(shell, batchArgv, environ);
    }
  } else {
    char* argv[] = {nil, nullptr};
    ::execve(program.c_str(), argv, environ);
  }
  if (errno == ENOEXEC) {
    // A script without "#!": run it as the shell would.
    char* shellArgv[] = {shell, script.data(), nullptr};
    ::execve(shell, shellArgv, environ);
  }
  const int error = errno;
  [[maybe_unused]] const ssize_t written =
      ::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

void standin::SetProgramRunner(ProgramRunner runner) {
  g_runner = std::move(runner);
}

void standin::SetOperationHook(OperationHook hook) {
  g_operationHook = std::move(hook);
}

void standin::detail::NotifyOperation(const std::string& operation,
                                      const std::string& path) {
  if (!g_operationHook) return;
  // A copy works on several files at once: the hook sees one at a time.
  static std::mutex one;
  const std::lock_guard<std::mutex> held(one);
  const uint32_t error = plat::GetLastError();
  g_operationHook(operation, path);
  plat::SetLastError(error);
}

void standin::detail::ResetProcesses() {
  g_runner = nullptr;
  g_operationHook = nullptr;
}

namespace plat {

// The stand-in loads no library by a search that the program's folder or
// the current one enters.
void LoadLibrariesFromSystemOnly() {}

bool MayExecute(const std::string& path) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host, true)) return true;
  // The shell reads a batch file: it needs no execute bit.
  if (IsBatchFile(host)) return ::access(host.c_str(), R_OK) == 0;
  return ::access(host.c_str(), X_OK) == 0;
}

bool GetEnvironmentValue(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  value = found == nullptr ? std::string() : std::string(found);
  return found != nullptr;
}

// PATH holds Linux folders (":"), or Windows ones (";") when it has a ";".
char PathListSeparator(const std::string& list) {
  return list.find(';') != std::string::npos ? ';' : ':';
}

std::string FullPathOfFile(const std::string& path) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host) || !IsRegularFile(host))
    return {};
  char* full = ::realpath(host.c_str(), nullptr);
  if (full == nullptr) return {};
  const std::string windows = standin::detail::ToWindowsPath(full);
  std::free(full);
  return windows;
}

// The interpreter would expand %NAME% and !NAME! in a batch file's name, as
// cmd.exe does inside quotes: such a name is not started.
static bool IsBatchNameTheInterpreterWouldExpand(const std::string& program) {
  if (!IsBatchFile(program)) return false;
  const std::size_t separator = program.find_last_of("\\/");
  const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
  return program.find_first_of("%!", start) != std::string::npos;
}

static int StartOnly(const std::string& program) {
  if (IsBatchNameTheInterpreterWouldExpand(program)) {
    SetLastError(kErrorInvalidName);
    return -1;
  }
  if (g_runner) return g_runner(program);
  std::string host;
  if (!standin::detail::ToHostPath(program, host) || !IsRegularFile(host)) {
    SetLastError(kErrorFileNotFound);
    return -1;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    standin::detail::SetErrorFromErrno();
    return -1;
  }
  std::fflush(nullptr);
  standin::detail::terminal::SuspendForChild();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ExecChild(host, report[1]);
  }
  ::close(report[1]);
  int result = -1;
  if (child < 0) {
    standin::detail::SetErrorFromErrno();
  } else {
    int error = 0;
    ssize_t got = 0;
    do {
      got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
      errno = error;
      standin::detail::SetErrorFromErrno(host);
    } else if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result = 128 + WTERMSIG(status);
    }
  }
  ::close(report[0]);
  standin::detail::terminal::ResumeAfterChild();
  return result;
}

int StartProgramAndWait(const std::string& program) {
  const int result = StartOnly(program);
  standin::detail::NotifyOperation("RunProgram", program);
  return result;
}

}  // namespace plat
