// A file of the engine that another program holds open stops the upgrade
// before it changes anything, rather than half way through a copy.
#pragma once

#include "installation.h"
#include "run.h"

// Probes what running the script now would replace, move, rename or append
// to. For each file in use, logs "File in use : " with its path (and its
// program where known); with any, shows FileInUse naming the first and
// returns true. Changes nothing on disk.
bool ReportFilesInUse(Run& run, const Installation& installation);
