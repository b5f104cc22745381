// The engine as the upgrade would leave it, looked at and never written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform.h"
#include "windows_path.h"

// The engine as the upgrade would have left it so far: the disk as it is,
// with the folders and files that earlier commands would make and the moves
// they would do, each known by the place it names, as the system resolves
// it. Nothing is written; the disk is only looked at.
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
    const std::string place = winpath::Place(path);
    const auto found = added_.find(winpath::Fold(place));
    if (found != added_.end()) return found->second;
    // Back through the moves to where it lies on the disk today.
    std::string current = place;
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
      const std::string key = winpath::Fold(current);
      if (winpath::IsUnder(key, move->to)) {
        current = move->fromPlace + current.substr(move->to.size());
      } else if (winpath::IsUnder(key, move->from)) {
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
    added_[winpath::Key(path)] = info;
  }
  // Everything recorded at or below `from` is at `to` from now on.
  void AddMove(const std::string& from, const std::string& to) {
    const std::string oldPlace = winpath::Key(from);
    const std::string newPlace = winpath::Key(to);
    std::map<std::string, Info> moved;
    for (auto entry = added_.begin(); entry != added_.end();) {
      if (winpath::IsUnder(entry->first, oldPlace)) {
        moved[newPlace + entry->first.substr(oldPlace.size())] = entry->second;
        entry = added_.erase(entry);
      } else {
        ++entry;
      }
    }
    // What lay at the new place before is replaced (a case-only rename).
    for (auto entry = added_.begin(); entry != added_.end();)
      entry = winpath::IsUnder(entry->first, newPlace) ? added_.erase(entry)
                                                       : ++entry;
    added_.merge(moved);
    moves_.push_back({oldPlace, newPlace, winpath::Place(from)});
  }

 private:
  struct Move {
    std::string from;  // keys
    std::string to;
    std::string fromPlace;
  };
  std::map<std::string, Info> added_;
  std::vector<Move> moves_;
};
