// A file replaced whole: a reader and the next writer see one writer's whole output, never a mix.
//
// Several processes may write the same file at once (a scheduled run beside a hand-run one), so
// the bytes go to a temporary file beside the target, which commit() renames over it. Nothing
// changes until then: a writer that fails, or gives up, leaves the old file as it was and no
// temporary file behind.
//
// Where a rename cannot serve, the file is written in place at commit() instead, and commit()
// says so: the target is not a regular file (a device, a FIFO, /dev/stdout), has several hard
// links, cannot be given its old owner, or no temporary file can be made or named beside it (a
// read-only folder), or the folder forbids replacing it where writing into it is allowed (the
// sticky bit of /tmp). The bytes are then held in memory until commit(): a writer may be
// making them from the target itself.
//
// A symbolic link is followed and the file it names is replaced, never the link. The new file
// takes the old one's mode, owner and group; a new file gets 0666 before the umask. A file made
// from another is given an AccessLimit, which both of those modes yield to. A FIFO is
// never replaced by a regular file: its reader gets the bytes, and with no reader the commit
// fails at once rather than wait for one. On a full file system nothing is written in place:
// that would cut the good file off where the space ran out.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tarn {

namespace fs = std::filesystem;

// The read and write bits a written file may grant at most. A file made from another (a tiles
// file, an unpacked file, a gzip copy) must not show the bytes to anyone its source hides them
// from: it takes the source's bits, and the read and write bits beyond them are dropped from a
// new file's mode and from the old file's that it replaces. Other bits are left as they were.
struct AccessLimit {
    mode_t bits = 0666;  // no limit

    // The limit of a file made from the one at `source`: that file's read and write bits, or
    // the owner's alone when it cannot be looked at.
    static AccessLimit of_source(const fs::path& source);
    // The read and write bits a file of this mode grants beyond the limit.
    mode_t excess(mode_t mode) const { return mode & 0666 & ~bits; }
};

// How a committed file reached its target.
enum class WriteWay {
    replaced,  // a temporary file was renamed over it
    in_place,  // the target itself was written
};

class AtomicFile {
  public:
    // Starts the replace of the file at `path`. Fails for a path that can only name a folder
    // ("Is a directory"), a loop of links, or a full file system; the errors are the system's
    // texts alone, for the caller to add the path to.
    static std::expected<AtomicFile, std::string> open(const fs::path& path,
                                                       AccessLimit limit = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Without a successful commit(): the target as it was, the temporary file removed.
    ~AtomicFile();

    // Adds bytes at the end. After an error nothing more is written and commit() fails with it.
    std::expected<void, std::string> write(std::string_view bytes);

    // Puts the bytes written in the target's place, once; how, or why it could not.
    std::expected<WriteWay, std::string> commit();

  private:
    AtomicFile(fs::path target, AccessLimit limit) : target_(std::move(target)), limit_(limit) {}

    std::expected<WriteWay, std::string> write_held_in_place();
    std::expected<WriteWay, std::string> copy_in_place(const UniqueFd& from);
    void discard_temp();

    fs::path target_;  // the file replaced, its links followed
    AccessLimit limit_;
    UniqueFd temp_;       // the temporary file; invalid when written in place
    fs::path temp_name_;  // empty while the temporary file is unnamed, or once renamed
    std::string held_;    // the bytes, when the target is written in place
    std::optional<std::string> failed_;  // the error that ended the writing
    bool finished_ = false;
};

// True for the name of a temporary file of AtomicFile (one a killed writer may leave where
// the file system cannot keep it unnamed), so that a folder's owner may remove it.
bool is_temporary_name(std::string_view file_name);

}  // namespace tarn
