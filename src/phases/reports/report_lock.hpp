// The report folder's lock: the writers of files that a run both reads and rewrites (the tick
// history, the metrics file with every command's rows, the summaries made from them) take it in
// turns, so two runs ending at once never drop each other's part.
//
// An advisory flock on the folder itself, the lock the history's append and trim hold. A
// folder that cannot be locked (a file system without flock) leaves the writers to run as they
// come, as it does for the history.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include "base/unique_fd.hpp"

namespace tarn::reports {

class ReportFolderLock {
  public:
    explicit ReportFolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_.valid()) return;
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

  private:
    UniqueFd fd_;  // closing it lets the lock go
};

}  // namespace tarn::reports
