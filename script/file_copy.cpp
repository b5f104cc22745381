#include "file_copy.h"

#include <memory>

#include "file_operations.h"
#include "windows_path.h"

namespace {
// At most this much between two looks at the status box, so that it can be
// brought up to date while a large file copies (the platform may copy less
// at a time).
constexpr std::size_t kCopyChunk = std::size_t{8} << 20;
// A file this large is flushed as soon as it is written: its flush costs its
// writing, not a wait of its own for the disk.
constexpr uint64_t kFlushAlone = uint64_t{1} << 20;

// The copy the system's CopyFileA makes, in place, with the destination's
// attributes cleared before an overwrite and after the copy, from a source
// already open. The destination is opened once and gets the source's times
// and the normal attribute through its handle.
constexpr int kNameTries = 16;

bool DiskFull(uint32_t error) {
  return error == plat::kErrorDiskFull || error == plat::kErrorHandleDiskFull;
}

// Whether the source is still what it was when its copy began, read on the
// handle it was copied from after its last read: the same size, all of it
// read, and the same last-write time. Else false, with kErrorFileInvalid.
bool SourceUnchanged(plat::File& source, const plat::FileStamp& before,
                     uint64_t read) {
  plat::FileStamp after;
  if (!source.GetStamp(after)) return false;
  if (after.size == before.size && after.size == read &&
      after.written == before.written)
    return true;
  plat::SetLastError(plat::kErrorFileInvalid);
  return false;
}

bool CopyOpenFile(Run& run, plat::File& source,
                  const std::string& destination) {
  plat::FileStamp stamp;
  if (!source.GetStamp(stamp)) return false;
  plat::File target;
  switch (target.CreateNew(destination, stamp.attributes)) {
    case plat::CreateResult::Created:
      break;
    case plat::CreateResult::Exists:
      // Never written through a link, not even its attributes.
      if (plat::IsLinkName(destination)) {
        plat::SetLastError(plat::kErrorLinkRefused);
        return false;
      }
      // A read-only destination would refuse to be overwritten.
      plat::SetAttributes(destination, plat::kAttrNormal);
      // Its bytes stay until the copy's room is had: a full disk fails
      // before one changes.
      if (!target.OpenToReplace(destination, stamp.attributes, source,
                                stamp.size))
        return false;
      break;
    case plat::CreateResult::Failed:
      return false;
  }
  // One buffer per copy: copies on several threads share nothing.
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  bool copied = true;
  uint64_t read = 0;
  for (std::size_t chunk = 1; chunk > 0;) {
    if (!target.CopyFrom(source, {buffer.get(), plat::kCopyBufferSize},
                         kCopyChunk, chunk)) {
      copied = false;
      break;
    }
    read += chunk;
    // A status held back for the repaint rate is shown while a large file
    // copies, not only once the copy is done.
    run.Repaint(Repaint::WhenDue);
  }
  // What is left of a longer old file goes.
  if (copied) copied = target.EndHere() && SourceUnchanged(source, stamp, read);
  uint32_t error = plat::GetLastError();
  // The times go on whatever part was written, as the system's copy does;
  // the normal attribute only on a whole copy.
  plat::FileStamp times = stamp;
  times.attributes = 0;
  target.SetStamp(times);
  if (copied) {
    plat::FileStamp normal;
    normal.attributes = plat::kAttrNormal;
    target.SetStamp(normal);
    if (!target.Flush()) {
      copied = false;
      error = plat::GetLastError();
    }
  }
  target.Close();
  plat::SetLastError(error);
  return copied;
}
// Opens `source` for reading where its file lies in `package` (empty:
// anywhere); else closed, with `outside` set to where a link led. Asked of
// the handle that is copied from: a link swapped in after the question
// cannot change the answer.
// `denyWrites`: held against writers while it is open.
bool OpenWithin(plat::File& file, const std::string& source,
                const std::string& package, std::string& outside,
                bool denyWrites = false) {
  if (!(denyWrites ? file.OpenToReadDenyingWrites(source)
                   : file.OpenToRead(source)))
    return false;
  if (package.empty()) return true;
  std::string reached;
  if (!file.FinalPath(reached)) {
    file.Close();
    return false;
  }
  if (winpath::IsUnder(winpath::Key(reached), winpath::Key(package)))
    return true;
  outside = reached;
  file.Close();
  plat::SetLastError(plat::kErrorLinkRefused);
  return false;
}
}  // namespace

bool OpenSource(Job& job, const std::string& package) {
  if (OpenWithin(job.from, job.source, package, job.outside)) return true;
  job.error = plat::GetLastError();
  return false;
}

void PrepareCheck(Job& job, const manifest::Table& package,
                  const std::string& packageDir) {
  if (!package.present) return;
  job.verify = true;
  std::string relative;
  if (manifest::RelativeTo(packageDir, job.source, relative)) {
    job.listed = manifest::Find(package, relative);
    job.shown = manifest::PlatformPath(relative);
  } else {
    job.shown = job.source;
  }
}

Job::Stage WriteTemporary(Job& job, Run* run, Durability durability) {
  // A file the manifest does not list is not the package's.
  if (job.verify && job.listed == nullptr) {
    job.damaged = true;
    return Job::Stage::Failed;
  }
  plat::FileStamp stamp;
  if (!job.from.GetStamp(stamp)) {
    job.error = plat::GetLastError();
    return Job::Stage::Failed;
  }
  // A name that is taken is someone else's, and stays as it is.
  plat::CreateResult created = plat::CreateResult::Exists;
  for (int tries = 0;
       created == plat::CreateResult::Exists && tries < kNameTries; ++tries) {
    job.temporary = TemporaryName(job.destination, NewTemporaryToken());
    created = job.to.CreateNew(job.temporary, 0);
  }
  if (created != plat::CreateResult::Created) {
    job.error = plat::GetLastError();
    job.temporary.clear();
    // No room for one more file (or no free inode): the old file stays.
    if (created == plat::CreateResult::Exists || DiskFull(job.error))
      return Job::Stage::Failed;
    // A folder we may not add to: the destination itself may still be
    // writable, as the system's copy finds.
    job.error = 0;
    return Job::Stage::InPlace;
  }
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  // The file's room is taken in one piece before it is written: files
  // written side by side by the pool would otherwise take their blocks in
  // turns on a nearly full volume, each cut into more pieces (and more
  // blocks to map them) than the copy one at a time makes.
  bool copied = job.to.Reserve(stamp.size);
  // What is hashed is what is written, from the one handle.
  plat::Sha256 hash;
  for (std::size_t chunk = 1; copied && chunk > 0;) {
    const std::span<char> space{buffer.get(), plat::kCopyBufferSize};
    if (job.verify) {
      copied = job.from.Read(space, chunk);
      if (copied && chunk > 0) {
        hash.Add({buffer.get(), chunk});
        copied = job.to.Write({buffer.get(), chunk});
      }
    } else {
      copied = job.to.CopyFrom(job.from, space, kCopyChunk, chunk);
    }
    if (!copied) break;
    job.bytes += chunk;
    if (run != nullptr) run->Repaint(Repaint::WhenDue);
  }
  if (copied && job.verify) {
    plat::Sha256Digest digest{};
    if (!hash.Finish(digest) || digest != job.listed->digest) {
      job.damaged = true;
      job.error = 0;
      job.to.Close();
      plat::RemoveFile(job.temporary);
      return Job::Stage::Failed;
    }
  }
  // A source written to while it was read is neither its old nor its new
  // content.
  if (copied) copied = SourceUnchanged(job.from, stamp, job.bytes);
  if (copied) {
    // Whole: the source's times and the normal attribute, in one call.
    plat::FileStamp times = stamp;
    times.attributes = plat::kAttrNormal;
    job.to.SetStamp(times);
    // The disk starts on it now, so that its own flush waits less; a flush
    // of the volume takes it with the batch, and writes it out better alone.
    if (durability == Durability::EachFile) job.to.StartFlush();
    // Small files are flushed once the batch is written, one after another:
    // the first flush then takes most of them to the disk, where a flush
    // right after each write waits for the disk each time (measured under
    // Wine: a pool of 4 that flushed as it wrote was a third slower).
    if (durability == Durability::EachFile && job.bytes >= kFlushAlone) {
      copied = job.to.Flush();
      job.flushed = copied;
    }
  }
  if (copied) return Job::Stage::Written;
  job.error = plat::GetLastError();
  job.to.Close();
  plat::RemoveFile(job.temporary);
  return Job::Stage::Failed;
}

bool RenameWritten(Job& job) {
  bool named = job.to.MoveReplacing(job.destination);
  if (!named) {
    // A read-only destination refuses to be replaced.
    plat::SetAttributes(job.destination, plat::kAttrNormal);
    named = job.to.MoveReplacing(job.destination);
  }
  job.to.Close();
  // A handle made without the right to rename itself.
  if (!named) named = plat::MoveReplacing(job.temporary, job.destination);
  if (named) {
    job.from.Close();
    return true;
  }
  plat::RemoveFile(job.temporary);
  job.stage = Job::Stage::InPlace;
  return false;
}

bool GiveName(Run& run, Job& job) {
  if (job.stage == Job::Stage::Written) {
    const bool flushed = job.flushed || job.to.Flush();
    const uint32_t flushError = plat::GetLastError();
    if (!flushed) {
      job.to.Close();
      plat::RemoveFile(job.temporary);
      job.from.Close();
      plat::SetLastError(flushError);
      return false;
    }
    if (RenameWritten(job)) return true;
  }
  // In use, a folder, our own source, or a folder we cannot add to: the
  // system's copy in place gives the answer and the error it would.
  job.from.Close();
  plat::File again;
  if (!job.verify) {
    if (!OpenWithin(again, job.source, run.packageFolder(), job.outside))
      return false;
    return CopyOpenFile(run, again, job.destination);
  }
  // In place, the destination is gone before a hash taken as it is copied
  // could tell: the source is held against writers, hashed whole, then
  // copied from the start.
  if (job.listed == nullptr) {
    job.damaged = true;
    return false;
  }
  if (!OpenWithin(again, job.source, run.packageFolder(), job.outside, true))
    return false;
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  plat::Sha256 hash;
  for (std::size_t got = 1; got > 0;) {
    if (!again.Read({buffer.get(), plat::kCopyBufferSize}, got)) return false;
    hash.Add({buffer.get(), got});
  }
  plat::Sha256Digest digest{};
  if (!hash.Finish(digest) || digest != job.listed->digest) {
    job.damaged = true;
    return false;
  }
  if (!again.Rewind()) return false;
  return CopyOpenFile(run, again, job.destination);
}

namespace {
void LogSourceOutside(Run& run, const Job& job) {
  run.Log("failed copy file ", job.source, " to ", job.destination,
          " - source file leads outside the package to ", job.outside);
}
}  // namespace

void LogDamaged(Run& run, const Job& job) {
  const manifest::Fault fault = job.listed == nullptr
                                    ? manifest::Fault::Unlisted
                                    : manifest::Fault::Changed;
  run.Log("Damaged package : ", job.source, " ",
          manifest::Describe({fault, job.shown}));
  run.NoteDamaged(job.shown);
}

void LogSourceMissing(Run& run, const Job& job) {
  if (!job.outside.empty()) {
    LogSourceOutside(run, job);
    return;
  }
  run.Log("failed copy file ", job.source, " to ", job.destination,
          " - source file does not exist - system returns : ",
          SystemErrorText(job.error));
}

void LogCopyFailed(Run& run, const Job& job) {
  if (!job.outside.empty()) {
    LogSourceOutside(run, job);
    return;
  }
  run.Log("failed copy file ", job.source, " to ", job.destination,
          " - unknown error - system returns ", SystemErrorText(job.error));
}

void LogCopied(Run& run, const Job& job) {
  run.Log("copy file ", job.source, " to ", job.destination);
  run.CountFileCopied();
  NoteCopiedFolder(run, job.destination);
}

bool CopyOneFile(Run& run, const std::string& source,
                 const std::string& destination) {
  Job job;
  job.source = source;
  job.destination = destination;
  if (!OpenSource(job, run.packageFolder())) {
    LogSourceMissing(run, job);
    return false;
  }
  run.SetStatus(MessageId::CopyingFile, destination);
  RemoveLeftTemporaryFiles(LeftTemporaryFiles(DirectoryPart(destination),
                                              FileNamePart(destination)));
  job.stage = WriteTemporary(job, &run, Durability::EachFile);
  if (job.stage == Job::Stage::Failed) {
    if (job.damaged)
      LogDamaged(run, job);
    else
      LogCopyFailed(run, job);
    return false;
  }
  if (!GiveName(run, job)) {
    job.error = plat::GetLastError();
    if (job.damaged)
      LogDamaged(run, job);
    else
      LogCopyFailed(run, job);
    return false;
  }
  LogCopied(run, job);
  return true;
}
