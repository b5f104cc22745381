// The sample engine's installer: finds the engine through its registered
// open command, as the real one does, and records the engine update in its
// configuration. Started by the upgrade with the command line "nil".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 1 || std::strcmp(argv[0], "nil") != 0) return 2;
  char command[MAX_PATH] = {};
  LONG size = sizeof(command);
  if (RegQueryValueA(HKEY_CLASSES_ROOT, "tavo_file\\shell\\open\\command",
                     command, &size) != ERROR_SUCCESS)
    return 3;
  std::string engine = command[0] == '"' ? command + 1 : command;
  engine = engine.substr(0, engine.find_last_of('\\'));
  std::FILE* config = std::fopen((engine + "\\vorx.ini").c_str(), "a");
  if (config == nullptr) return 4;
  std::fputs("update 1.51\n", config);
  return std::fclose(config) == 0 ? 0 : 5;
}
