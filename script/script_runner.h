// The upgrade script run: keywords, their arguments and the step loop.
#pragma once

#include <string>

#include "installation.h"
#include "messages.h"
#include "run.h"
#include "script_commands.h"
#include "token_file.h"

// The catalogue id of a result's final status, which the log names as the
// run's last error.
MessageId ErrorMessageOf(StepResult result);

// Runs the script from where the installation's stream stands to its end or
// its first failure; Continue when it ran through.
StepResult ProcessScriptFile(Run& run, Installation& installation);
StepResult RunScriptStep(Run& run, Installation& installation,
                         ScriptCommand& command);
// The next word of the script, its lines counted in the run's position.
TokenRead ReadScriptWord(Run& run, Installation& installation,
                         std::string& word);
// Matches the keyword and reads its arguments from the script.
StepResult ParseCommand(Run& run, Installation& installation,
                        const std::string& word, ScriptCommand& command);
