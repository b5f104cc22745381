// One file of a copy: written whole under a temporary name, flushed, then
// given its own name; in place only where the folder takes no new file or
// the name cannot be replaced.
// The tree copy's pool runs these steps on several files at a time.
#pragma once

#include <cstdint>
#include <string>

#include "package_manifest.h"
#include "platform.h"
#include "run.h"

// One file of a copy, from the readability probe to its own name.
struct Job {
  enum class Stage {
    Queued,
    Opened,         // the probe passed; being written
    SourceMissing,  // the probe failed
    Failed,         // the temporary file failed and is gone
    Written,        // whole under the temporary name
    InPlace,        // the folder takes no new file: copied when due
    Named,          // has its name, or failed there; nothing left to remove
  };
  std::string source;
  std::string destination;
  std::string temporary;
  Stage stage = Stage::Queued;
  uint32_t error = 0;
  // Where a source reached through a link lies, outside the package.
  std::string outside;
  uint64_t bytes = 0;
  bool flushed = false;
  // With a manifest: the source is hashed as it is copied, and must be
  // `listed` (null: it is not, and is not copied). `damaged` when it is not
  // the file the manifest lists; the copy then fails before the file takes
  // its name. `shown` names it in the status.
  bool verify = false;
  const manifest::Listed* listed = nullptr;
  std::string shown;
  bool damaged = false;
  // The source stays open until the file takes its name: Wine (and Windows
  // without delete sharing) then refuses to rename a copy over its own
  // source, and the copy in place gives the system's answer.
  plat::File from;
  plat::File to;

  bool Finished() const {
    return stage != Stage::Queued && stage != Stage::Opened;
  }
};

// How a copy's files reach the disk before they take their names.
enum class Durability {
  EachFile,  // each file is flushed
  Volume,    // one flush of the volume for many files
};

// The source open for reading, and no file that a link leads to outside
// `package` (the package folder's final path; empty: anywhere).
bool OpenSource(Job& job, const std::string& package);
// Writes the source under the temporary name; the stage it ends in.
// `run` only on the thread that may repaint (none on the pool's).
Job::Stage WriteTemporary(Job& job, Run* run, Durability durability);
// Gives a written file its name (flushed before, unless `flushed`), or
// copies it in place where it cannot be renamed; false with the error set.
bool GiveName(Run& run, Job& job);
// The part of GiveName that renames a written and flushed file; where that
// is refused, the temporary file is gone and the job is left InPlace, for
// GiveName to copy it in place. Touches nothing of the run: any thread.
bool RenameWritten(Job& job);

// Sets the job to be checked against the package's manifest, when it has
// one.
void PrepareCheck(Job& job, const manifest::Table& package,
                  const std::string& packageDir);
// Logged, and noted in the run as the damaged file.
void LogDamaged(Run& run, const Job& job);
void LogSourceMissing(Run& run, const Job& job);
void LogCopyFailed(Run& run, const Job& job);
// Logged and counted, its folder noted for the durability step.
void LogCopied(Run& run, const Job& job);
void LogMakeDirectoryFailed(Run& run, const std::string& path, uint32_t error);
// The folder of `path` is one the run copied into.
void NoteCopiedFolder(Run& run, const std::string& path);
