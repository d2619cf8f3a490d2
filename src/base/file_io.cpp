/*
 * Reads and writes files by path, turning failures into errno text. Whole-file reads open the
 * path, ask the opened descriptor for its length and let that size the first buffer, while the
 * piecewise read keeps only one buffer. Writes go through an AtomicFile that is committed only
 * after the producer has succeeded.
 */
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/fd_io.hpp"
#include "base/text.hpp"

namespace tarn {

using Fd = UniqueFd;

std::string errno_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_len) {
    return read_file_at(path.c_str(), max_len);
}

std::expected<std::string, std::string> read_file_at(const char* path, std::size_t max_len) {
    Fd fd = open_for_reading(path);
    // Nothing may come between the open and this call: for an invalid descriptor it reports the
    // errno the open left.
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    return read_whole(fd, *len, max_len);
}

std::optional<std::string_view> read_small_file_at(const char* path, std::span<char> buf) {
    Fd fd = open_for_reading(path);
    if (fd.get() < 0) return std::nullopt;
    auto len = read_up_to(fd, buf.data(), buf.size());
    if (!len) return std::nullopt;
    // A full buffer does not tell whether the file ended there. With 64 bytes of room, a 64-byte
    // file passes because the extra read gets 0 bytes, and a 65-byte file gives nullopt.
    if (*len == buf.size()) {
        char more = 0;
        if (auto extra = read_up_to(fd, &more, 1); !extra || *extra != 0) return std::nullopt;
    }
    return std::string_view(buf.data(), *len);
}

std::expected<bool, std::string> read_file_pieces(
    const fs::path& path, std::size_t piece_len, const std::function<bool(std::size_t)>& start,
    const std::function<bool(std::string_view)>& take) {
    // Looked at before opening: opening a named pipe, even briefly, is a reader its writer sees.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return false;
    // Without waiting in the open all the same: a FIFO may have taken the file's place since.
    auto file = open_regular(path.c_str(), O_RDONLY);
    if (!file && file.error().step == OpenFailure::Step::not_regular) return false;
    if (!file) return std::unexpected(errno_text(file.error().err));
    // Asked before the buffer is allocated, so declining costs no memory. The size is that at
    // opening; a file still growing can yield more bytes than `start` was told.
    if (!start(static_cast<std::size_t>(file->size))) return false;
    // `piece_len` must be above 0. The buffer is reused, so a piece is valid only until `take`
    // returns.
    std::string buffer(piece_len, '\0');
    return read_pieces(file->fd.get(), buffer, take);
}

std::expected<std::string, std::string> read_text_file(const fs::path& path, std::size_t max_len) {
    auto bytes = read_file(path, max_len);
    if (bytes && !is_valid_utf8(*bytes)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return bytes;
}

std::expected<void, std::string> check_file_name(const fs::path& path) {
    const std::string& text = path.native();
    fs::path last = path.filename();
    // The slash is looked for in the raw text because the filename of "a/" is empty and matches
    // neither dot name.
    if (text.ends_with('/') || last == "." || last == "..") {
        return std::unexpected(errno_text(EISDIR));
    }
    return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes,
                                            AccessLimit limit) {
    return write_file_streamed(
        path, [bytes](const PutBytes& put) { return put(bytes); }, limit);
}

std::expected<void, std::string> write_file_streamed(const fs::path& path,
                                                     const ProduceBytes& produce,
                                                     AccessLimit limit) {
    auto file = AtomicFile::open(path, limit);
    if (!file) return std::unexpected(file.error());
    auto put = [&file](std::string_view piece) { return file->write(piece); };
    // Returning here skips the commit, so a producer's error leaves the new contents uncommitted.
    if (auto produced = produce(put); !produced) return produced;
    if (auto committed = file->commit(); !committed) return std::unexpected(committed.error());
    return {};
}

std::expected<void, std::string> make_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(errno_text(ec.value()));
    return {};
}

std::expected<void, std::string> make_parent_dirs(const fs::path& file) {
    fs::path parent = file.parent_path();
    // A bare name such as "notes.txt" has no parent to create.
    if (parent.empty()) return {};
    return make_dirs(parent);
}

// A failed stat also gives false, so false does not prove that the path is absent.
bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarn
