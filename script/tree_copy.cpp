#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "file_copy.h"
#include "file_operations.h"
#include "installation.h"
#include "platform.h"
#include "tree_walk.h"

namespace {

// A tree copy: the walk runs ahead, making folders and handing files to a
// pool; what the user and the log see comes in the walk's order. Files are
// flushed in batches, then take their names in order, so that a failure
// leaves exactly what the copy one file at a time leaves. With a pool, a
// batch is flushed by its threads while the next one is written.
class TreeCopy {
 public:
  TreeCopy(Run& run, const std::string& sourcePattern,
           const std::string& destinationPattern, int threads,
           const Installation* from)
      : run_(run),
        walk_(sourcePattern, destinationPattern, run.packageFolder()),
        top_(DirectoryPart(destinationPattern)),
        threads_(threads),
        from_(from) {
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
    limits_ = LimitsFor(plat::OpenFileLimit(), pooled_);
    // Names are given on a thread of their own, so that the walk goes on
    // meanwhile; without it, between two reports.
    committerRuns_ =
        pooled_ && committer_.Start(&TreeCopy::CommitterMain, this);
  }

  ~TreeCopy() { StopWorkers(); }

  bool Copy() {
    // What a stopped run left in the folder copied into.
    RemoveLeftTemporaryFiles(LeftTemporaryFiles(top_));
    for (;;) {
      // Once one at a time, nothing more is made ahead.
      const std::size_t window = pooled_ ? limits_.ahead : 1;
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
  // each file holds two handles until it has its name, and two batches are
  // open at a time with a pool.
  static constexpr std::size_t kBatchFiles = 256;
  static constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
  static constexpr std::chrono::milliseconds kWait{50};
  // Descriptors kept for the log, searches and the system's own.
  static constexpr std::size_t kOtherHandles = 64;

  // Each file holds two handles until it has its name, from the window
  // ahead to the end of its batch's flush: both fit what the process may
  // hold open.
  struct Limits {
    std::size_t ahead = kWindow;
    std::size_t batchFiles = kBatchFiles;
  };
  static Limits LimitsFor(std::size_t openFiles, bool pooled) {
    const std::size_t files =
        openFiles > kOtherHandles ? (openFiles - kOtherHandles) / 2 : 0;
    if (!pooled)
      return {1, std::clamp<std::size_t>(files, 2, kBatchFiles + 1) - 1};
    const std::size_t ahead = std::clamp<std::size_t>(files / 4, 1, kWindow);
    const std::size_t rest = files > ahead ? files - ahead : 0;
    return {ahead, std::clamp<std::size_t>(rest / 2, 1, kBatchFiles)};
  }
  static constexpr uint32_t kErrorHandleDiskFull = 39;
  static constexpr uint32_t kErrorDiskFull = 112;

  struct Item {
    enum class Kind { Folder, File, Failure } kind = Kind::File;
    std::string destination;  // a folder
    plat::MakeDirResult made = plat::MakeDirResult::Failed;
    // Made ahead and taken back: made again when it is reported.
    bool remake = false;
    bool entered = false;
    // Files a stopped run left in a folder that was there; removed when the
    // folder is reported, as the copy one at a time would.
    std::vector<std::string> left;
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
        if (item.made == plat::MakeDirResult::AlreadyExists) {
          NoteVolume(destination);
          item.left = LeftTemporaryFiles(destination);
        }
        if (item.made == plat::MakeDirResult::Failed) {
          item.error = plat::GetLastError();
          walkDone_ = true;
        } else {
          walk_.Enter();
          item.entered = true;
        }
        break;
      case TreeWalk::Step::File: {
        item.kind = Item::Kind::File;
        item.job = std::make_unique<Job>();
        item.job->source = source;
        item.job->destination = destination;
        if (from_ != nullptr)
          PrepareCheck(*item.job, from_->package, from_->sourceDir);
        if (pooled_) {
          {
            const std::lock_guard<plat::Mutex> held(mutex_);
            queue_.push_back(item.job.get());
          }
          changed_.WakeAll();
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
        if (item.remake) MakeFolder(item);
        if (item.made == plat::MakeDirResult::Failed && DiskFull(item.error)) {
          // As for a file: what was made ahead may hold the room it needs.
          if (!CommitBatch()) return false;
          OneAtATime();
          Settle();
          MakeFolder(item);
        }
        RemoveLeftTemporaryFiles(item.left);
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
    // A worker may move an opened job on meanwhile: the stage is read under
    // the lock.
    Job::Stage opened = Job::Stage::Queued;
    if (pooled_) {
      WaitFor([&] {
        opened = job.stage;
        return opened != Job::Stage::Queued;
      });
    } else {
      if (job.stage == Job::Stage::Queued)
        job.stage = OpenSource(job, run_.packageFolder())
                        ? Job::Stage::Opened
                        : Job::Stage::SourceMissing;
      opened = job.stage;
    }
    if (opened == Job::Stage::SourceMissing) {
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
      Settle();
      job.from.Close();
      job.bytes = 0;
      job.stage = OpenSource(job, run_.packageFolder())
                      ? WriteTemporary(job, &run_, durability_)
                      : Job::Stage::Failed;
    }
    if (job.stage == Job::Stage::Failed) {
      if (!CommitBatch()) return false;
      run_.SetStatus(MessageId::CopyingFile, job.destination);
      if (job.damaged)
        LogDamaged(run_, job);
      else
        LogCopyFailed(run_, job);
      return false;
    }
    batchBytes_ += job.bytes;
    ++batchFiles_;
    batch_.push_back(std::move(item));
    if (batchFiles_ >= limits_.batchFiles || batchBytes_ >= kBatchBytes)
      return NextBatch();
    return true;
  }

  // A folder made when it is reported, and walked where the walk stopped at
  // it.
  void MakeFolder(Item& item) {
    item.remake = false;
    item.made = plat::MakeDir(item.destination);
    item.error = plat::GetLastError();
    if (item.made == plat::MakeDirResult::AlreadyExists)
      NoteVolume(item.destination);
    if (item.made == plat::MakeDirResult::Failed || item.entered) return;
    walk_.Enter();
    item.entered = true;
    walkDone_ = false;
  }

  template <typename Done>
  void WaitFor(Done done) {
    std::unique_lock<plat::Mutex> held(mutex_);
    while (!done()) {
      changed_.WaitFor(mutex_, kWait);
      held.unlock();
      // The status box still follows while a large file copies.
      run_.Repaint(Repaint::WhenDue);
      held.lock();
    }
  }

  // As WaitFor, on a thread that may not paint. The copy stops the pool
  // only while the committer is idle; a stop ends the wait all the same,
  // rather than leave the join hanging.
  template <typename Done>
  void Await(Done done) {
    const std::lock_guard<plat::Mutex> held(mutex_);
    while (!done() && !stopping_) changed_.WaitFor(mutex_, kWait);
  }

  // Every file of the batch reaches the disk, then each takes its name and
  // is logged, in order; the batch being flushed comes first.
  bool CommitBatch() {
    if (!FinishCommit()) return false;
    StartCommit();
    return FinishCommit();
  }

  // A full batch: with a pool, its flushes start on the pool's threads and
  // the copy goes on with the next one, named once it is on the disk.
  bool NextBatch() {
    if (!pooled_) return CommitBatch();
    if (!FinishCommit()) return false;
    StartCommit();
    return true;
  }

  static bool Unflushed(const Item& item) {
    return item.kind == Item::Kind::File &&
           item.job->stage == Job::Stage::Written && !item.job->flushed;
  }

  // The batch moves on to be flushed: by one flush of each volume written
  // to, else file by file; on the pool's threads where there is a pool.
  void StartCommit() {
    committing_ = std::move(batch_);
    batch_.clear();
    batchFiles_ = 0;
    batchBytes_ = 0;
    volumeFlush_ =
        durability_ == Durability::Volume && volumeFlushes_ &&
        std::any_of(committing_.begin(), committing_.end(), Unflushed);
    // The volumes its files were written to, all noted when they were
    // walked: the walk may note more while a thread flushes these.
    flushing_ = volumes_;
    if (!pooled_) {
      if (volumeFlush_) volumeFlushed_ = FlushVolumes();
      return;
    }
    {
      const std::lock_guard<plat::Mutex> held(mutex_);
      if (volumeFlush_) {
        volumeTask_ = true;
        flushesLeft_ = 1;
      } else {
        QueueFlushes();
      }
      namingTask_ = committerRuns_;
    }
    changed_.WakeAll();
  }

  // Each unflushed file of the batch to the pool; under the lock.
  void QueueFlushes() {
    for (Item& item : committing_) {
      if (!Unflushed(item)) continue;
      flushes_.push_back(item.job.get());
      ++flushesLeft_;
    }
  }

  // Waits for the batch's flushes, then names and logs its entries in
  // order as far as each is written, flushed and renamed; returns how many.
  // Touches no window: on the committer's thread with a pool.
  std::size_t NameInOrder() {
    const auto wait = [&](auto done) {
      if (committerRuns_)
        Await(done);
      else
        WaitFor(done);
    };
    if (pooled_) wait([&] { return flushesLeft_ == 0; });
    if (volumeFlush_) {
      volumeFlush_ = false;
      if (volumeFlushed_) {
        for (Item& item : committing_)
          if (Unflushed(item)) item.job->flushed = true;
      } else {
        // The volume refused: file by file after all, from now on.
        volumeFlushes_ = false;
        if (pooled_) {
          {
            const std::lock_guard<plat::Mutex> held(mutex_);
            QueueFlushes();
          }
          changed_.WakeAll();
          wait([&] { return flushesLeft_ == 0; });
        }
      }
    }
    // One after another without a pool: the first flush then takes most of
    // the batch to the disk.
    for (Item& item : committing_) {
      if (!Unflushed(item)) continue;
      Job& job = *item.job;
      job.flushed = job.to.Flush();
      if (!job.flushed) job.error = plat::GetLastError();
    }
    std::size_t done = 0;
    for (; done < committing_.size(); ++done) {
      Item& item = committing_[done];
      if (item.kind == Item::Kind::Folder) {
        LogFolderMade(item);
        continue;
      }
      // What fails, or is copied in place, is left to FinishCommit.
      Job& job = *item.job;
      if (job.stage != Job::Stage::Written || !job.flushed ||
          !RenameWritten(job))
        break;
      job.stage = Job::Stage::Named;
      LogCopied(run_, job);
    }
    return done;
  }

  void LogFolderMade(const Item& folder) {
    run_.Log("make directory ", folder.destination);
    NoteCopiedFolder(run_, folder.destination);
  }

  // The batch's names and log lines in order, by the committer where it
  // took them, then what it left (a failure, a copy in place); false at the
  // first that fails, whatever follows it left.
  bool FinishCommit() {
    if (committing_.empty()) return true;
    std::size_t done = 0;
    if (committerRuns_) {
      WaitFor([&] { return !namingTask_; });
      done = named_;
    } else {
      done = NameInOrder();
    }
    bool ok = true;
    for (; done < committing_.size(); ++done) {
      Item& item = committing_[done];
      if (item.kind == Item::Kind::Folder) {
        LogFolderMade(item);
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
        if (job.damaged)
          LogDamaged(run_, job);
        else
          LogCopyFailed(run_, job);
        ok = false;
        ++done;
        break;
      }
      LogCopied(run_, job);
    }
    committing_.erase(committing_.begin(),
                      committing_.begin() + static_cast<std::ptrdiff_t>(done));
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
  // disk; false where one refuses.
  bool FlushVolumes() {
    for (const auto& each : flushing_)
      if (!plat::FlushVolume(each.second)) return false;
    return true;
  }

  // What was removed is free to use again: ext4 gives the room of removed
  // files back only once its journal is written.
  void Settle() {
    for (const auto& each : volumes_) plat::FlushVolume(each.second);
  }

  static bool DiskFull(uint32_t error) {
    return error == kErrorDiskFull || error == kErrorHandleDiskFull;
  }

  // Stops the pool and takes back what it wrote and made ahead of the front
  // entry: the files, then the folders, deepest first.
  void OneAtATime() {
    if (!pooled_) return;
    StopWorkers();
    pooled_ = false;
    for (std::size_t i = items_.size(); i-- > 1;) {
      if (items_[i].kind == Item::Kind::Folder &&
          items_[i].made == plat::MakeDirResult::Made) {
        if (plat::RemoveFolder(items_[i].destination)) items_[i].remake = true;
        continue;
      }
      if (items_[i].kind != Item::Kind::File) continue;
      Job& job = *items_[i].job;
      job.to.Close();
      job.from.Close();
      if (job.stage == Job::Stage::Written) plat::RemoveFile(job.temporary);
      job.stage = Job::Stage::Queued;
      job.bytes = 0;
      job.flushed = false;
      job.error = 0;
      job.damaged = false;
    }
  }

  // After a failure: nothing after the failing entry stays on disk.
  void CleanUp() {
    StopWorkers();
    std::vector<Item*> left;
    for (Item& item : committing_) left.push_back(&item);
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
    committing_.clear();
    batch_.clear();
    items_.clear();
  }

  void StopWorkers() {
    if (workers_.empty()) return;
    {
      const std::lock_guard<plat::Mutex> held(mutex_);
      stopping_ = true;
      queue_.clear();
      flushes_.clear();
    }
    changed_.WakeAll();
    for (auto& worker : workers_) worker->Join();
    workers_.clear();
    committer_.Join();
    committerRuns_ = false;
  }

  // What a worker has done with `job`, told to the copy that waits on it.
  void SetStage(Job& job, Job::Stage stage) {
    {
      const std::lock_guard<plat::Mutex> held(mutex_);
      job.stage = stage;
    }
    changed_.WakeAll();
  }

  static void WorkerMain(void* self) { static_cast<TreeCopy*>(self)->Work(); }
  static void CommitterMain(void* self) {
    static_cast<TreeCopy*>(self)->NameBatches();
  }

  // The committer: each batch handed on, named in order.
  void NameBatches() {
    std::unique_lock<plat::Mutex> held(mutex_);
    for (;;) {
      while (!namingTask_ && !stopping_)
        changed_.WaitFor(mutex_, std::chrono::seconds(1));
      // Stopped only while idle: every batch handed on is waited for.
      if (stopping_) break;
      held.unlock();
      const std::size_t named = NameInOrder();
      held.lock();
      named_ = named;
      namingTask_ = false;
      changed_.WakeAll();
    }
  }

  void Work() {
    std::unique_lock<plat::Mutex> held(mutex_);
    for (;;) {
      while (queue_.empty() && flushes_.empty() && !volumeTask_ && !stopping_)
        changed_.WaitFor(mutex_, std::chrono::seconds(1));
      if (stopping_) break;
      // A batch's flushes come before writing ahead: it is waited on.
      if (volumeTask_) {
        volumeTask_ = false;
        held.unlock();
        const bool flushed = FlushVolumes();
        held.lock();
        volumeFlushed_ = flushed;
        --flushesLeft_;
        changed_.WakeAll();
        continue;
      }
      if (!flushes_.empty()) {
        Job& job = *flushes_.front();
        flushes_.pop_front();
        held.unlock();
        const bool flushed = job.to.Flush();
        const uint32_t error = flushed ? 0 : plat::GetLastError();
        held.lock();
        job.flushed = flushed;
        if (!flushed) job.error = error;
        --flushesLeft_;
        changed_.WakeAll();
        continue;
      }
      Job& job = *queue_.front();
      queue_.pop_front();
      held.unlock();
      const bool opened = OpenSource(job, run_.packageFolder());
      SetStage(job, opened ? Job::Stage::Opened : Job::Stage::SourceMissing);
      if (opened) SetStage(job, WriteTemporary(job, nullptr, durability_));
      held.lock();
    }
  }

  Run& run_;
  TreeWalk walk_;
  std::string top_;  // the folder copied into
  int threads_;
  const Installation* from_;  // null: nothing is checked
  bool pooled_ = false;
  bool walkDone_ = false;
  // Set before the pool starts; the volume flush may still fail later.
  Durability durability_ = Durability::EachFile;
  bool volumeFlushes_ = true;
  std::vector<std::pair<uint64_t, std::string>> volumes_;   // id, a folder
  std::vector<std::pair<uint64_t, std::string>> flushing_;  // the batch's
  std::deque<Item> items_;        // walked, not yet reported
  std::vector<Item> batch_;       // reported, not yet named and logged
  std::vector<Item> committing_;  // the batch before, being flushed
  bool volumeFlush_ = false;      // by a flush of the volumes
  bool volumeFlushed_ = false;    // and that flush went through
  std::size_t batchFiles_ = 0;
  Limits limits_;
  uint64_t batchBytes_ = 0;

  plat::Mutex mutex_;
  plat::Condition changed_;
  std::deque<Job*> queue_;    // files for the pool, in walk order
  std::deque<Job*> flushes_;  // written files of the batch to flush
  bool volumeTask_ = false;   // the volumes to flush, for one thread
  std::size_t flushesLeft_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<plat::Thread>> workers_;
  // The committer names the batch being committed, while the walk goes on.
  plat::Thread committer_;
  bool committerRuns_ = false;
  bool namingTask_ = false;  // handed on, not yet named
  std::size_t named_ = 0;    // how many entries it named and logged
};
}  // namespace

bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern) {
  TreeCopy copy(run, UpToNul(sourcePattern), UpToNul(destinationPattern),
                run.copyThreads(), nullptr);
  return copy.Copy();
}

bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, const Installation& from) {
  TreeCopy copy(run, UpToNul(sourcePattern), UpToNul(destinationPattern),
                run.copyThreads(), &from);
  return copy.Copy();
}
