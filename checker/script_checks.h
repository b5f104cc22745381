// The script read as the run reads it, each command looked at and, while
// the run would go on, dry run.
#pragma once

#include <string>
#include <vector>

#include "dry_run.h"

// What the bytes of the script tell before any word is read: true when it
// is single-byte text that the reader can take.
bool CheckScriptBytes(Checker& checker);
// `dryRun`: the commands are dry run until the first that would stop the
// run. `aloneLanguages`: with no language known, CopyLang is looked at in
// each language folder of the package.
void CheckScript(Checker& checker, Installation& installation, bool dryRun,
                 const std::vector<std::string>& aloneLanguages);
