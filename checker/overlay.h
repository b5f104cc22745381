// The engine as the upgrade would leave it, looked at and never written,
// and the spellings of paths that the checker compares.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform.h"

// A path as the system spells it: either slash a separator, runs of them
// one, none at the end.
std::string Spelled(const std::string& path);
// Windows compares names without regard to ASCII case.
std::string Fold(std::string path);
// Both folded.
bool IsUnder(const std::string& path, const std::string& folder);
std::string WithoutTrailingBackslash(std::string path);

// The engine as the upgrade would have left it so far: the disk as it is,
// with the folders and files that earlier commands would make and the moves
// they would do. Nothing is written; the disk is only looked at.
class Overlay {
 public:
  struct Info {
    bool exists = false;
    bool directory = false;
    bool readOnly = false;
    uint64_t size = 0;
    // Where it is on the disk now; empty for what the upgrade would make.
    std::string onDisk;
  };

  Info Look(const std::string& path) const {
    const std::string spelled = Spelled(path);
    const auto found = added_.find(Fold(spelled));
    if (found != added_.end()) return found->second;
    // Back through the moves to where it lies on the disk today.
    std::string current = spelled;
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
      const std::string folded = Fold(current);
      if (IsUnder(folded, move->to)) {
        current = move->fromSpelled + current.substr(move->to.size());
      } else if (IsUnder(folded, move->from)) {
        return {};
      }
    }
    Info info;
    uint32_t attributes = 0;
    if (!plat::GetFileInfo(current, attributes, info.size)) return {};
    info.exists = true;
    info.directory = (attributes & plat::kAttrDirectory) != 0;
    info.readOnly = (attributes & plat::kAttrReadOnly) != 0;
    info.onDisk = current;
    return info;
  }

  void Add(const std::string& path, bool directory, uint64_t size = 0) {
    Info info;
    info.exists = true;
    info.directory = directory;
    info.size = size;
    added_[Fold(path)] = info;
  }
  // Everything recorded at or below `from` is at `to` from now on.
  void AddMove(const std::string& from, const std::string& to) {
    const std::string oldPlace = Fold(from);
    const std::string newPlace = Fold(to);
    std::map<std::string, Info> moved;
    for (auto entry = added_.begin(); entry != added_.end();) {
      if (IsUnder(entry->first, oldPlace)) {
        moved[newPlace + entry->first.substr(oldPlace.size())] = entry->second;
        entry = added_.erase(entry);
      } else {
        ++entry;
      }
    }
    // What lay at the new place before is replaced (a case-only rename).
    for (auto entry = added_.begin(); entry != added_.end();)
      entry = IsUnder(entry->first, newPlace) ? added_.erase(entry) : ++entry;
    added_.merge(moved);
    moves_.push_back({oldPlace, newPlace, Spelled(from)});
  }

 private:
  struct Move {
    std::string from;  // folded
    std::string to;    // folded
    std::string fromSpelled;
  };
  std::map<std::string, Info> added_;
  std::vector<Move> moves_;
};
