// The report folder's lock: the writers of files that a run both reads and rewrites (the tick
// history, the metrics file with every command's rows, the summaries made from them) take it in
// turns, so two runs ending at once never drop each other's part. The history's trim renames a
// new file over the old one, so a tick that appended to the old file between another's read and
// its rename would lose its line; the metrics are rewritten from the rows another run left.
//
// An advisory flock on the folder itself. A folder that cannot be locked (a file system without
// flock) leaves the writers to run as they come.
#pragma once

#include <fcntl.h>

#include <filesystem>

#include "base/file_lock.hpp"
#include "base/unique_fd.hpp"

namespace tarn::reports {

class ReportFolderLock {
  public:
    explicit ReportFolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid()) (void)flock_retrying(fd_.get(), LOCK_EX);
    }

  private:
    UniqueFd fd_;  // closing it lets the lock go
};

}  // namespace tarn::reports
