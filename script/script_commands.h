// The script commands: copying the package into the engine, running the
// engine's installer, moving language folders and recording the version.
#pragma once

#include "script_runner.h"

int ExecuteCommand(const ScriptCommand& command);

int CopyCommand(const std::string& pattern);
int CopyLangCommand(const std::string& suffix);
int TavoInstallCommand(const std::string& installer,
                       const std::string& requiredVersion);
int MoveMenuCommand();
int SetVerCommand();
int RenameLangCommand(const std::string& from, const std::string& to);
