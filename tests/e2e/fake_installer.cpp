// Stands in for the engine's installer in the end-to-end tests.
//
// On start it writes NAME.ran next to itself: its command line and its
// current directory, one per line, so a test can check how it was started and
// wait until it runs. Then it refuses any command line but "nil" (exit 99)
// and plays NAME.cfg, one command per line:
//   append PATH TEXT   append TEXT and CR LF to PATH
//   wait-for PATH      sleep until PATH exists (exit 97 after 60 s)
//   exit CODE          end with CODE
//   crash              die of an access violation
// Without NAME.cfg it exits with 98; at the end of NAME.cfg with 0.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Stem() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string stem = path;
  const auto dot = stem.rfind('.');
  if (dot != std::string::npos && dot > stem.rfind('\\')) stem.resize(dot);
  return stem;
}

bool Append(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return true;
}

bool WaitForFile(const std::string& path) {
  for (int step = 0; step < 3000; ++step) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string stem = Stem();
  const std::string command_line = GetCommandLineA();
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, cwd);
  std::remove((stem + ".ran").c_str());
  Append(stem + ".ran", command_line + "\r\n" + cwd + "\r\n");
  if (command_line != "nil") return 99;

  FILE* config = std::fopen((stem + ".cfg").c_str(), "rb");
  if (config == nullptr) return 98;
  char buffer[1024];
  int code = 0;
  while (std::fgets(buffer, sizeof buffer, config) != nullptr) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    const auto blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest =
        blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "append") {
      const auto split = rest.find(' ');
      if (split == std::string::npos ||
          !Append(rest.substr(0, split), rest.substr(split + 1) + "\r\n"))
        code = 96;
    } else if (word == "wait-for") {
      if (!WaitForFile(rest)) code = 97;
    } else if (word == "exit") {
      code = std::atoi(rest.c_str());
    } else if (word == "crash") {
      RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0,
                     nullptr);
    }
    if (word == "exit" || code != 0) break;
  }
  std::fclose(config);
  return code;
}
