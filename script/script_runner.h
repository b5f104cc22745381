// The upgrade script run: keywords, their arguments and the step loop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Step results: -1 goes on; 0 to 8 end the run and pick the message.
inline constexpr int kContinue = -1;
inline constexpr int kBadArgumentCount = 0;
inline constexpr int kUnknownCommand = 1;
inline constexpr int kCannotCreateDirectory = 2;
inline constexpr int kCannotCopy = 3;
inline constexpr int kCannotExecute = 4;
inline constexpr int kScriptEnded = 5;
inline constexpr int kCannotSetVersion = 6;
inline constexpr int kCannotMove = 7;
inline constexpr int kEngineNotUpdated = 8;

struct CommandRow {
  int32_t id;
  std::string_view keyword;
  int32_t argumentCount;
};

// Scanned in this order; it is not the order of the ids.
inline constexpr std::array<CommandRow, 9> kCommandTable{{
    {1, "Copy", 1},
    {6, "CopyWizard", 1},
    {2, "CopyLang", 1},
    {3, "Text", 1},
    {4, "TextFile", 1},
    {5, "TavoInstall", 2},
    {7, "MoveMenu", 0},
    {9, "SetVer", 0},
    {10, "RenameLang", 2},
}};

// Message ids by step result.
inline constexpr std::array<int, 9> kErrorMessageTable{121, 120, 118, 123, 125,
                                                       126, 127, 128, 130};

struct ScriptCommand {
  std::string keyword;
  std::string firstArgument;
  std::string secondArgument;
  int32_t id = 0;
  bool hasFirstArgument = false;
  bool hasSecondArgument = false;
};

// Runs the script to its end or its first failure; -1 when it ran through.
int ProcessScriptFile();
int RunScriptStep(ScriptCommand& command);
// The next word of the script, its lines counted for reports.
int ReadScriptWord(std::string& word);
// The line on which the word read last began, and its column there.
int ScriptWordLine();
int ScriptWordColumn();
// Matches the keyword and reads its arguments from the script.
int ParseCommand(const std::string& word, ScriptCommand& command);
