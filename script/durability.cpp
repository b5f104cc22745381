// What makes a copy's files and folders durable once they have their names.
#include <algorithm>
#include <vector>

#include "file_operations.h"
#include "platform.h"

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
