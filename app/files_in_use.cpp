/*
 * Logs every file that the probe finds in use, then shows only the first as the status.
 */
#include "files_in_use.h"

#include <vector>

#include "in_use.h"

bool ReportFilesInUse(Run& run, const Installation& installation) {
  const std::vector<FileInUse> found =
      ProbeEngine(run.catalogue(), installation);
  for (const FileInUse& file : found) run.Log("File in use : ", Describe(file));
  if (found.empty()) return false;
  run.SetStatus(MessageId::FileInUse, Describe(found.front()));
  return true;
}
