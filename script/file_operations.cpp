#include "file_operations.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform.h"

namespace {
constexpr std::size_t kSystemTextBuffer = 512;
constexpr char kTemporarySuffix[] = ".~vu";
}  // namespace

bool MakeCopiesDurable(Run& run) {
  // One flush of each volume written to, where the system lets us; the
  // folders one by one otherwise.
  std::vector<uint64_t> flushed;
  bool volumes = true;
  bool ok = true;
  for (const std::string& folder : run.copiedFolders()) {
    plat::FolderId id;
    if (volumes && plat::GetFolderId(folder, id)) {
      if (std::find(flushed.begin(), flushed.end(), id.volume) != flushed.end())
        continue;
      if (plat::FlushVolume(folder)) {
        flushed.push_back(id.volume);
        continue;
      }
      volumes = false;
    }
    ok = plat::FlushFolder(folder) && ok;
  }
  return ok;
}

std::string TemporaryName(const std::string& destination) {
  return destination + kTemporarySuffix;
}

std::string SystemErrorText(uint32_t code) {
  return plat::FormatSystemMessage(code, false, kSystemTextBuffer);
}

std::string DirectoryPart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string FileNamePart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? path : path.substr(last + 1);
}

namespace {
void LogMakeDirectoryFailed(Run& run, const std::string& path, uint32_t error) {
  run.Log("failed make directory ", path, " - system returns ",
          SystemErrorText(error));
}

void NoteCopiedFolder(Run& run, const std::string& path) {
  std::string folder = DirectoryPart(path);
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!folder.empty()) run.copiedFolders().insert(folder);
}
}  // namespace

bool MakeDirectory(Run& run, const std::string& path) {
  run.SetStatus(MessageId::CreatingDirectory, path);
  switch (plat::MakeDir(path)) {
    case plat::MakeDirResult::Made:
      run.Log("make directory ", path);
      NoteCopiedFolder(run, path);
      return true;
    case plat::MakeDirResult::AlreadyExists:
      // An existing file of that name counts as well (80 or 183).
      return true;
    case plat::MakeDirResult::Failed:
      break;
  }
  LogMakeDirectoryFailed(run, path, plat::GetLastError());
  return false;
}

bool FileExists(const std::string& path) {
  plat::File probe;
  return probe.OpenToRead(path);
}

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
bool CopyOpenFile(Run& run, plat::File& source,
                  const std::string& destination) {
  plat::FileStamp stamp;
  if (!source.GetStamp(stamp)) return false;
  plat::File target;
  switch (target.CreateNew(destination, stamp.attributes)) {
    case plat::CreateResult::Created:
      break;
    case plat::CreateResult::Exists:
      // A read-only destination would refuse to be overwritten.
      plat::SetAttributes(destination, plat::kAttrNormal);
      if (!target.OpenToReplace(destination, stamp.attributes, source))
        return false;
      break;
    case plat::CreateResult::Failed:
      return false;
  }
  // One buffer per copy: copies on several threads share nothing.
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  bool copied = true;
  for (std::size_t chunk = 1; chunk > 0;) {
    if (!target.CopyFrom(source, {buffer.get(), plat::kCopyBufferSize},
                         kCopyChunk, chunk)) {
      copied = false;
      break;
    }
    // A status held back for the repaint rate is shown while a large file
    // copies, not only once the copy is done.
    run.Repaint(Repaint::WhenDue);
  }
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

// One file of a copy, from the readability probe to its own name.
struct Job {
  enum class Stage {
    Queued,
    Opened,         // the probe passed; being written
    SourceMissing,  // the probe failed
    Failed,         // the temporary file failed and is gone
    Written,        // whole under the temporary name
    InPlace,        // no temporary file could be made: copied when due
    Named,          // has its name, or failed there; nothing left to remove
  };
  std::string source;
  std::string destination;
  std::string temporary;
  Stage stage = Stage::Queued;
  uint32_t error = 0;
  uint64_t bytes = 0;
  bool flushed = false;
  // The source stays open until the file takes its name: Wine (and Windows
  // without delete sharing) then refuses to rename a copy over its own
  // source, and the copy in place gives the system's answer.
  plat::File from;
  plat::File to;

  bool Finished() const {
    return stage != Stage::Queued && stage != Stage::Opened;
  }
};

bool OpenSource(Job& job) {
  if (job.from.OpenToRead(job.source)) return true;
  job.error = plat::GetLastError();
  return false;
}

// How a copy's files reach the disk before they take their names.
enum class Durability {
  EachFile,  // each file is flushed
  Volume,    // one flush of the volume for many files
};

// Writes the source under the temporary name; the stage it ends in.
// `run` only on the thread that may repaint (none on the pool's).
Job::Stage WriteTemporary(Job& job, Run* run, Durability durability) {
  plat::FileStamp stamp;
  if (!job.from.GetStamp(stamp)) {
    job.error = plat::GetLastError();
    return Job::Stage::Failed;
  }
  job.temporary = TemporaryName(job.destination);
  plat::CreateResult created = job.to.CreateNew(job.temporary, 0);
  if (created != plat::CreateResult::Created) {
    // Left by a run that was stopped (Wine refuses a read-only one with 5).
    plat::SetAttributes(job.temporary, plat::kAttrNormal);
    if (plat::RemoveFile(job.temporary))
      created = job.to.CreateNew(job.temporary, 0);
  }
  // A folder we may not add to, or a name too long with our suffix: the
  // destination itself may still be writable, as the system's copy finds.
  if (created != plat::CreateResult::Created) return Job::Stage::InPlace;
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  bool copied = true;
  for (std::size_t chunk = 1; chunk > 0;) {
    if (!job.to.CopyFrom(job.from, {buffer.get(), plat::kCopyBufferSize},
                         kCopyChunk, chunk)) {
      copied = false;
      break;
    }
    job.bytes += chunk;
    if (run != nullptr) run->Repaint(Repaint::WhenDue);
  }
  if (copied) {
    // Whole: the source's times and the normal attribute, in one call.
    plat::FileStamp times = stamp;
    times.attributes = plat::kAttrNormal;
    job.to.SetStamp(times);
    // The disk starts on it now, so that the flush that follows waits less.
    job.to.StartFlush();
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

// Gives a written file its name (flushed before, unless `flushed`), or
// copies it in place where it cannot be renamed; false with the error set.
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
  }
  // In use, a folder, our own source, or a folder we cannot add to: the
  // system's copy in place gives the answer and the error it would.
  job.from.Close();
  plat::File again;
  if (!again.OpenToRead(job.source)) return false;
  return CopyOpenFile(run, again, job.destination);
}

void LogSourceMissing(Run& run, const Job& job) {
  run.Log("failed copy file ", job.source, " to ", job.destination,
          " - source file does not exist - system returns : ",
          SystemErrorText(job.error));
}

void LogCopyFailed(Run& run, const Job& job) {
  run.Log("failed copy file ", job.source, " to ", job.destination,
          " - unknown error - system returns ", SystemErrorText(job.error));
}

void LogCopied(Run& run, const Job& job) {
  run.Log("copy file ", job.source, " to ", job.destination);
  run.CountFileCopied();
  NoteCopiedFolder(run, job.destination);
}
}  // namespace

bool CopyOneFile(Run& run, const std::string& source,
                 const std::string& destination) {
  Job job;
  job.source = source;
  job.destination = destination;
  if (!OpenSource(job)) {
    LogSourceMissing(run, job);
    return false;
  }
  run.SetStatus(MessageId::CopyingFile, destination);
  job.stage = WriteTemporary(job, &run, Durability::EachFile);
  if (job.stage == Job::Stage::Failed) {
    LogCopyFailed(run, job);
    return false;
  }
  if (!GiveName(run, job)) {
    job.error = plat::GetLastError();
    LogCopyFailed(run, job);
    return false;
  }
  LogCopied(run, job);
  return true;
}

namespace {
// What the system sees of a path handed over as a C string.
std::string UpToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// The folder `path` ("C:\a\b\" or "C:\a\b") and each folder above it, with
// "." and ".." resolved by name as the system does, never above the drive.
std::vector<std::string> FolderAndAbove(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::string root;
  const auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2) + "\\";
    start = 2;
  } else if (!path.empty() && path[0] == '\\') {
    root = "\\";
  }
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/')
      flush();
    else
      part.push_back(path[i]);
  }
  flush();
  std::vector<std::string> folders;
  if (root.empty() && parts.empty()) return folders;
  std::string joined = root;
  folders.push_back(root.empty() ? "." : root);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    joined += (i == 0 ? "" : "\\") + parts[i];
    folders.push_back(root.empty() && i == 0 ? parts[i] : joined);
  }
  return folders;
}

std::string SearchFailedLine(const std::string& pattern, uint32_t error) {
  return "failed find files " + pattern + " - system returns " +
         SystemErrorText(error);
}

// The tree walk as a sequence of entries, so that a copy can look ahead.
class TreeWalk {
 public:
  enum class Step { Folder, File, Failed, End };

  TreeWalk(const std::string& sourcePattern,
           const std::string& destinationPattern) {
    for (const std::string& folder :
         FolderAndAbove(DirectoryPart(destinationPattern))) {
      plat::FolderId id;
      if (!plat::GetFolderId(folder, id)) continue;
      destination_.push_back(id);
      deepestDestination_ = folder;
      deepestDestinationId_ = id;
    }
    Push(sourcePattern, destinationPattern);
    const std::vector<std::string> above =
        FolderAndAbove(DirectoryPart(sourcePattern));
    if (!above.empty())
      levels_.back()->known =
          plat::GetFolderId(above.back(), levels_.back()->id);
  }

  // The next entry: its source and destination, or the log line of the
  // failure that ends the walk.
  Step Next(std::string& source, std::string& destination,
            std::string& failure) {
    while (!levels_.empty()) {
      Level& level = *levels_.back();
      plat::FindEntry entry;
      if (!level.started) {
        level.started = true;
        if (!level.search.First(level.pattern, entry)) {
          // Only these mean that nothing matched (a folder part that names
          // a file gives 123 under Wine, 267 on Windows); anything else (a
          // path too long, access denied, a device not ready) would leave
          // files uncopied.
          const uint32_t error = plat::GetLastError();
          if (error == plat::kErrorFileNotFound ||
              error == plat::kErrorPathNotFound ||
              error == plat::kErrorInvalidName ||
              error == plat::kErrorDirectory) {
            levels_.pop_back();
            continue;
          }
          failure = SearchFailedLine(level.pattern, error);
          return Step::Failed;
        }
      } else if (!level.search.Next(entry)) {
        // A search can also break off part way (a network or removable
        // drive).
        const uint32_t error = plat::GetLastError();
        if (error == plat::kErrorNoMoreFiles) {
          levels_.pop_back();
          continue;
        }
        failure = SearchFailedLine(level.pattern, error);
        return Step::Failed;
      }
      if ((entry.attributes & plat::kAttrDirectory) == 0) {
        source = level.sourceDir + entry.name;
        destination = level.destinationDir + entry.name;
        return Step::File;
      }
      if (entry.name == "." || entry.name == "..") continue;
      source = level.sourceDir + entry.name;
      destination = level.destinationDir + entry.name;
      plat::FolderId id;
      const bool known = plat::GetFolderId(source, id);
      if (known) {
        // Its copy would land inside it, and be copied again, for ever.
        for (const plat::FolderId& each : destination_) {
          if (each == id) {
            failure = "failed copy folder " + source + " to " + destination +
                      " - source folder is inside the destination";
            return Step::Failed;
          }
        }
        // A link back to a folder above it.
        for (const auto& each : levels_) {
          if (each->known && each->id == id) {
            failure = "failed copy folder " + source + " to " + destination +
                      " - source folder is inside itself";
            return Step::Failed;
          }
        }
      }
      enter_ = {source, destination, known, id};
      return Step::Folder;
    }
    return Step::End;
  }

  // The deepest folder of the destination that exists, and its identity.
  const std::string& DeepestDestination() const { return deepestDestination_; }
  const plat::FolderId& DeepestDestinationId() const {
    return deepestDestinationId_;
  }

  // Walks the folder that Next gave last, before the entries after it.
  void Enter() {
    Push(enter_.source + "\\*", enter_.destination + "\\*");
    levels_.back()->known = enter_.known;
    levels_.back()->id = enter_.id;
  }

 private:
  struct Level {
    std::string pattern;
    std::string sourceDir;
    std::string destinationDir;
    plat::FileSearch search;
    bool started = false;
    bool known = false;
    plat::FolderId id;
  };

  void Push(const std::string& sourcePattern,
            const std::string& destinationPattern) {
    auto level = std::make_unique<Level>();
    level->pattern = sourcePattern;
    level->sourceDir = DirectoryPart(sourcePattern);
    level->destinationDir = DirectoryPart(destinationPattern);
    levels_.push_back(std::move(level));
  }

  struct Entered {
    std::string source;
    std::string destination;
    bool known = false;
    plat::FolderId id;
  };

  std::vector<plat::FolderId> destination_;  // the folder and those above
  std::string deepestDestination_;           // empty when none of them is there
  plat::FolderId deepestDestinationId_;
  std::vector<std::unique_ptr<Level>> levels_;
  Entered enter_;
};

// A tree copy: the walk runs ahead, making folders and handing files to a
// pool; what the user and the log see comes in the walk's order. Files are
// flushed in batches, then take their names in order, so that a failure
// leaves exactly what the copy one file at a time leaves.
class TreeCopy {
 public:
  TreeCopy(Run& run, const std::string& sourcePattern,
           const std::string& destinationPattern, int threads)
      : run_(run), walk_(sourcePattern, destinationPattern), threads_(threads) {
    // The folders the copy makes are on the volume of the deepest folder of
    // the destination that is there already.
    const std::string& deepest = walk_.DeepestDestination();
    if (!deepest.empty() && plat::FlushVolume(deepest)) {
      durability_ = Durability::Volume;
      volumes_.push_back({walk_.DeepestDestinationId().volume, deepest});
    }
    if (threads_ > 1) {
      for (int i = 0; i < threads_; ++i) {
        workers_.push_back(std::make_unique<plat::Thread>());
        if (!workers_.back()->Start(&TreeCopy::WorkerMain, this)) {
          workers_.pop_back();
          break;
        }
      }
    }
    // No thread to be had: one at a time.
    pooled_ = !workers_.empty();
  }

  ~TreeCopy() { StopWorkers(); }

  bool Copy() {
    const std::size_t window = pooled_ ? kWindow : 1;
    for (;;) {
      while (!walkDone_ && items_.size() < window) Produce();
      if (items_.empty()) break;
      if (!Report(items_.front())) {
        CleanUp();
        return false;
      }
      items_.pop_front();
    }
    if (!CommitBatch()) {
      CleanUp();
      return false;
    }
    StopWorkers();
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 64;
  // With one flush a batch, a larger batch waits for the disk less often;
  // each file holds two handles until it has its name.
  static constexpr std::size_t kBatchFiles = 256;
  static constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
  static constexpr std::chrono::milliseconds kWait{50};
  static constexpr uint32_t kErrorHandleDiskFull = 39;
  static constexpr uint32_t kErrorDiskFull = 112;

  struct Item {
    enum class Kind { Folder, File, Failure } kind = Kind::File;
    std::string destination;  // a folder
    plat::MakeDirResult made = plat::MakeDirResult::Failed;
    uint32_t error = 0;
    std::string failure;  // the walk's line
    std::unique_ptr<Job> job;
  };

  // The walk's next entry; a folder is made at once, so that the files in
  // it can be written ahead.
  void Produce() {
    Item item;
    std::string source;
    std::string destination;
    switch (walk_.Next(source, destination, item.failure)) {
      case TreeWalk::Step::End:
        walkDone_ = true;
        return;
      case TreeWalk::Step::Failed:
        item.kind = Item::Kind::Failure;
        walkDone_ = true;
        break;
      case TreeWalk::Step::Folder:
        item.kind = Item::Kind::Folder;
        item.destination = destination;
        item.made = plat::MakeDir(destination);
        if (item.made == plat::MakeDirResult::AlreadyExists)
          NoteVolume(destination);
        if (item.made == plat::MakeDirResult::Failed) {
          item.error = plat::GetLastError();
          walkDone_ = true;
        } else {
          walk_.Enter();
        }
        break;
      case TreeWalk::Step::File: {
        item.kind = Item::Kind::File;
        item.job = std::make_unique<Job>();
        item.job->source = source;
        item.job->destination = destination;
        if (pooled_) {
          {
            const std::lock_guard<std::mutex> held(mutex_);
            queue_.push_back(item.job.get());
          }
          changed_.notify_all();
        }
        break;
      }
    }
    items_.push_back(std::move(item));
  }

  // The front entry, as the copy one at a time would show and log it; false
  // when the copy fails there.
  bool Report(Item& item) {
    switch (item.kind) {
      case Item::Kind::Failure:
        if (!CommitBatch()) return false;
        run_.Log(item.failure);
        return false;
      case Item::Kind::Folder:
        run_.SetStatus(MessageId::CreatingDirectory, item.destination);
        if (item.made == plat::MakeDirResult::Failed) {
          if (!CommitBatch()) return false;
          run_.SetStatus(MessageId::CreatingDirectory, item.destination);
          LogMakeDirectoryFailed(run_, item.destination, item.error);
          return false;
        }
        if (item.made == plat::MakeDirResult::Made)
          batch_.push_back(std::move(item));
        return true;
      case Item::Kind::File:
        break;
    }
    Job& job = *item.job;
    if (pooled_) {
      WaitFor([&] { return job.stage != Job::Stage::Queued; });
    } else if (job.stage == Job::Stage::Queued) {
      job.stage =
          OpenSource(job) ? Job::Stage::Opened : Job::Stage::SourceMissing;
    }
    if (job.stage == Job::Stage::SourceMissing) {
      if (!CommitBatch()) return false;
      LogSourceMissing(run_, job);
      return false;
    }
    run_.SetStatus(MessageId::CopyingFile, job.destination);
    if (pooled_)
      WaitFor([&] { return job.Finished(); });
    else if (job.stage == Job::Stage::Opened)
      job.stage = WriteTemporary(job, &run_, durability_);
    if (job.stage == Job::Stage::Failed && DiskFull(job.error)) {
      // Files written ahead, or old files that the batch has yet to
      // replace, may hold the room this one needs: once they are gone it is
      // tried again, and the rest goes one at a time.
      if (!CommitBatch()) return false;
      OneAtATime();
      job.from.Close();
      job.bytes = 0;
      job.stage = OpenSource(job) ? WriteTemporary(job, &run_, durability_)
                                  : Job::Stage::Failed;
    }
    if (job.stage == Job::Stage::Failed) {
      if (!CommitBatch()) return false;
      run_.SetStatus(MessageId::CopyingFile, job.destination);
      LogCopyFailed(run_, job);
      return false;
    }
    batchBytes_ += job.bytes;
    ++batchFiles_;
    batch_.push_back(std::move(item));
    if (batchFiles_ >= kBatchFiles || batchBytes_ >= kBatchBytes)
      return CommitBatch();
    return true;
  }

  template <typename Done>
  void WaitFor(Done done) {
    std::unique_lock<std::mutex> held(mutex_);
    while (!done()) {
      changed_.wait_for(held, kWait);
      held.unlock();
      // The status box still follows while a large file copies.
      run_.Repaint(Repaint::WhenDue);
      held.lock();
    }
  }

  // Every file of the batch reaches the disk, then each takes its name and
  // is logged, in order.
  bool CommitBatch() {
    FlushVolumes();
    for (Item& item : batch_) {
      if (item.kind != Item::Kind::File) continue;
      Job& job = *item.job;
      if (job.stage == Job::Stage::Written && !job.flushed) {
        job.flushed = job.to.Flush();
        if (!job.flushed) job.error = plat::GetLastError();
      }
    }
    std::size_t done = 0;
    bool ok = true;
    for (; done < batch_.size(); ++done) {
      Item& item = batch_[done];
      if (item.kind == Item::Kind::Folder) {
        run_.Log("make directory ", item.destination);
        NoteCopiedFolder(run_, item.destination);
        continue;
      }
      Job& job = *item.job;
      bool named = false;
      if (job.stage == Job::Stage::Written && !job.flushed) {
        job.to.Close();
        job.from.Close();
        plat::RemoveFile(job.temporary);
      } else {
        named = GiveName(run_, job);
        job.error = plat::GetLastError();
      }
      job.stage = Job::Stage::Named;
      if (!named) {
        run_.SetStatus(MessageId::CopyingFile, job.destination);
        LogCopyFailed(run_, job);
        ok = false;
        ++done;
        break;
      }
      LogCopied(run_, job);
    }
    batch_.erase(batch_.begin(),
                 batch_.begin() + static_cast<std::ptrdiff_t>(done));
    batchFiles_ = 0;
    batchBytes_ = 0;
    return ok;
  }

  // An existing folder may be another volume mounted there.
  void NoteVolume(const std::string& folder) {
    if (durability_ != Durability::Volume) return;
    plat::FolderId id;
    if (!plat::GetFolderId(folder, id)) return;
    for (const auto& each : volumes_)
      if (each.first == id.volume) return;
    volumes_.push_back({id.volume, folder});
  }

  // One flush of each volume written to takes the batch's files to the
  // disk; where one fails, they are flushed one by one after all.
  void FlushVolumes() {
    if (durability_ != Durability::Volume || !volumeFlushes_) return;
    bool pending = false;
    for (const Item& item : batch_)
      if (item.kind == Item::Kind::File &&
          item.job->stage == Job::Stage::Written && !item.job->flushed)
        pending = true;
    if (!pending) return;
    for (const auto& each : volumes_) {
      if (!plat::FlushVolume(each.second)) {
        volumeFlushes_ = false;
        return;
      }
    }
    for (Item& item : batch_)
      if (item.kind == Item::Kind::File &&
          item.job->stage == Job::Stage::Written)
        item.job->flushed = true;
  }

  static bool DiskFull(uint32_t error) {
    return error == kErrorDiskFull || error == kErrorHandleDiskFull;
  }

  // Stops the pool and takes back what it wrote ahead of the front entry.
  void OneAtATime() {
    if (!pooled_) return;
    StopWorkers();
    pooled_ = false;
    for (std::size_t i = 1; i < items_.size(); ++i) {
      if (items_[i].kind != Item::Kind::File) continue;
      Job& job = *items_[i].job;
      job.to.Close();
      job.from.Close();
      if (job.stage == Job::Stage::Written) plat::RemoveFile(job.temporary);
      job.stage = Job::Stage::Queued;
      job.bytes = 0;
      job.flushed = false;
      job.error = 0;
    }
  }

  // After a failure: nothing after the failing entry stays on disk.
  void CleanUp() {
    StopWorkers();
    std::vector<Item*> left;
    for (Item& item : batch_) left.push_back(&item);
    for (Item& item : items_) left.push_back(&item);
    for (auto at = left.rbegin(); at != left.rend(); ++at) {
      Item& item = **at;
      if (item.kind == Item::Kind::Folder) {
        if (item.made == plat::MakeDirResult::Made)
          plat::RemoveFolder(item.destination);
        continue;
      }
      // A file moved on into the batch leaves its place empty.
      if (item.kind != Item::Kind::File || !item.job) continue;
      Job& job = *item.job;
      job.to.Close();
      job.from.Close();
      if (job.stage == Job::Stage::Written) plat::RemoveFile(job.temporary);
    }
    batch_.clear();
    items_.clear();
  }

  void StopWorkers() {
    if (workers_.empty()) return;
    {
      const std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker->Join();
    workers_.clear();
  }

  // What a worker has done with `job`, told to the copy that waits on it.
  void SetStage(Job& job, Job::Stage stage) {
    {
      const std::lock_guard<std::mutex> held(mutex_);
      job.stage = stage;
    }
    changed_.notify_all();
  }

  static void WorkerMain(void* self) { static_cast<TreeCopy*>(self)->Work(); }

  void Work() {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      while (queue_.empty() && !stopping_)
        changed_.wait_for(held, std::chrono::seconds(1));
      if (stopping_) break;
      Job& job = *queue_.front();
      queue_.pop_front();
      held.unlock();
      const bool opened = OpenSource(job);
      SetStage(job, opened ? Job::Stage::Opened : Job::Stage::SourceMissing);
      if (opened) SetStage(job, WriteTemporary(job, nullptr, durability_));
      held.lock();
    }
  }

  Run& run_;
  TreeWalk walk_;
  int threads_;
  bool pooled_ = false;
  bool walkDone_ = false;
  // Set before the pool starts; the volume flush may still fail later.
  Durability durability_ = Durability::EachFile;
  bool volumeFlushes_ = true;
  std::vector<std::pair<uint64_t, std::string>> volumes_;  // id, a folder
  std::deque<Item> items_;   // walked, not yet reported
  std::vector<Item> batch_;  // reported, not yet named and logged
  std::size_t batchFiles_ = 0;
  uint64_t batchBytes_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> queue_;  // files for the pool, in walk order
  bool stopping_ = false;
  std::vector<std::unique_ptr<plat::Thread>> workers_;
};
}  // namespace

bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern) {
  TreeCopy copy(run, UpToNul(sourcePattern), UpToNul(destinationPattern),
                run.copyThreads());
  return copy.Copy();
}

bool WalkTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor) {
  TreeWalk walk(UpToNul(sourcePattern), UpToNul(destinationPattern));
  std::string source;
  std::string destination;
  std::string failure;
  for (;;) {
    switch (walk.Next(source, destination, failure)) {
      case TreeWalk::Step::Folder:
        if (!visitor.Directory(destination)) return false;
        walk.Enter();
        break;
      case TreeWalk::Step::File:
        if (!visitor.File(source, destination)) return false;
        break;
      case TreeWalk::Step::Failed:
        run.Log(failure);
        return false;
      case TreeWalk::Step::End:
        return true;
    }
  }
}
