// Where a program named by the script is found: the search the C runtime's
// spawn with PATH makes, written once for both platforms.
#pragma once

#include <string>
#include <vector>

// The folders of a PATH value as the C runtime reads them: the quotes go,
// and a separator between two of them belongs to the folder.
std::vector<std::string> PathFolders(const std::string& list, char separator);

// What a search for a program found.
struct ProgramFound {
  std::string path;  // full; empty when none was found
  // Folders of PATH that held the program but were passed over: users who
  // are no administrators may write them, so an elevated run takes nothing
  // from them.
  std::vector<std::string> skipped;
};

// The name in `folder` (ending in a separator; empty: the current folder),
// then in each folder of PATH that only administrators may write, when the
// name holds no separator; a name without extension tries .com, .exe, .bat
// and .cmd.
ProgramFound SearchProgram(const std::string& name, const std::string& folder);
// The program's full path, or empty when there is none.
std::string FindProgram(const std::string& name, const std::string& folder);

// Starts what FindProgram finds from the current folder with the argument
// vector {"nil"} and waits for it: the exit code, or -1 when nothing could be
// started (GetLastError tells why).
int RunProgramAndWait(const std::string& name);
