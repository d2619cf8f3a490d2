#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "base/memory.hpp"
#include "base/text.hpp"

namespace tarn {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error, since a failed close can mean lost data on write.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

std::string system_error_text(const std::error_code& ec) { return errno_text(ec.value()); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> write_and_close(Fd& fd, std::string_view bytes) {
    if (auto ok = write_all(fd.get(), bytes); !ok) return ok;
    if (fd.close() != 0) return std::unexpected(errno_text(errno));
    return {};
}

// Pieces a large file is read in when it is digested as it arrives: a multiple of the hash
// blocks, small enough that little is left to digest after the last read.
constexpr std::size_t read_piece_len = 2 * 1024 * 1024;

// The length of an opened file (0 when unknown, as for a pipe), or why it cannot be read.
std::expected<std::size_t, std::string> opened_file_len(const Fd& fd) {
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Room for the whole file and one more byte, so that its end is seen without growing.
std::size_t initial_capacity(std::size_t len) { return len > 0 ? len + 1 : 4096; }

// Reads up to `want` bytes into `out`, fewer only at the end of the file.
std::expected<std::size_t, std::string> read_up_to(const Fd& fd, char* out, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd.get(), out + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Reads to the end of the file into `data`, whose first `used` bytes are kept, growing it from
// `capacity` as needed (the file may have grown, or be a pipe).
std::expected<void, std::string> read_rest(const Fd& fd, std::string& data, std::size_t used,
                                           std::size_t capacity) {
    while (true) {
        data.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
        advise_huge_pages(data.data(), capacity);
        auto n = read_up_to(fd, data.data() + used, capacity - used);
        if (!n) return std::unexpected(n.error());
        used += *n;
        if (used < capacity) break;
        capacity *= 2;
    }
    data.resize(used);
    return {};
}

// The bytes read so far, handed from the reading thread to the digesting one.
class ReadProgress {
  public:
    void publish(std::size_t ready, bool last) {
        {
            std::lock_guard lock(mutex_);
            ready_ = ready;
            last_ = last;
        }
        changed_.notify_one();
    }
    // Waits for more than `done` bytes, or for the last publication; the count then.
    std::pair<std::size_t, bool> wait_past(std::size_t done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_ > done || last_; });
        return {ready_, last_};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ready_ = 0;
    bool last_ = false;
};

// Fills `data` (sized to the whole file) piece by piece while a second thread digests every
// piece once it is in; the count read. Without a second thread, reads first and digests after.
std::expected<std::size_t, std::string> read_while_digesting(
    const Fd& fd, std::string& data, const std::function<void(std::string_view)>& digest) {
    ReadProgress progress;
    auto digest_pieces = [&] {
        std::size_t done = 0;
        while (true) {
            auto [ready, last] = progress.wait_past(done);
            digest(std::string_view(data).substr(done, ready - done));
            done = ready;
            if (last) return;
        }
    };
    std::optional<std::jthread> digester;
    try {
        digester.emplace(digest_pieces);
    } catch (const std::system_error&) {
        // No thread to be had: the same work, one step after the other.
    }
    std::size_t used = 0;
    std::expected<std::size_t, std::string> result;
    while (true) {
        auto n = read_up_to(fd, data.data() + used, std::min(read_piece_len, data.size() - used));
        if (!n) {
            result = std::unexpected(n.error());
            break;
        }
        used += *n;
        bool last = *n < read_piece_len || used == data.size();
        if (digester) progress.publish(used, last);
        if (last) break;
    }
    if (digester) {
        progress.publish(used, true);
        digester.reset();  // joins
    } else if (result) {
        digest(std::string_view(data).substr(0, used));
    }
    if (!result) return result;
    return used;
}

std::string temp_suffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    return ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng() % 1000000007);
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_file(const fs::path& path) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    std::string data;
    if (auto read = read_rest(fd, data, 0, initial_capacity(*len)); !read) {
        return std::unexpected(read.error());
    }
    return data;
}

std::expected<std::string, std::string> read_file_digesting(
    const fs::path& path, const std::function<void(std::string_view)>& digest) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    std::string data;
    std::size_t capacity = initial_capacity(*len);
    std::size_t used = 0;
    if (capacity > 2 * read_piece_len) {
        data.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
        advise_huge_pages(data.data(), capacity);
        auto piped = read_while_digesting(fd, data, digest);
        if (!piped) return std::unexpected(piped.error());
        used = *piped;
        if (used < capacity) {  // the end of the file was reached
            data.resize(used);
            return data;
        }
    }
    // A small file, or one that grew while it was read: the rest the plain way.
    if (auto read = read_rest(fd, data, used, capacity); !read) {
        return std::unexpected(read.error());
    }
    digest(std::string_view(data).substr(used));
    return data;
}

std::expected<bool, std::string> read_file_pieces(
    const fs::path& path, std::size_t piece_len, const std::function<bool(std::size_t)>& start,
    const std::function<bool(std::string_view)>& take) {
    // Looked at before opening: opening a named pipe, even briefly, is a reader its writer sees.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return false;
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode) || !start(static_cast<std::size_t>(st.st_size))) return false;
    std::string buffer(piece_len, '\0');
    while (true) {
        auto n = read_up_to(fd, buffer.data(), piece_len);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return true;
        if (!take(std::string_view(buffer).substr(0, *n))) return false;
    }
}

std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (bytes && !is_valid_utf8(*bytes)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return bytes;
}

// An existing regular file is overwritten from the start and then cut to the new length rather
// than truncated first: the end state is the same, but truncating a large file to nothing frees
// all its cached pages and blocks only to allocate them again, and ext4 then starts writeback of
// the whole file on close. Rewriting the same large output (an unpack run twice) costs a third
// of the time this way.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    bool regular = S_ISREG(st.st_mode);
    auto written = write_all(fd.get(), bytes);
    // After a failed write the file holds what was written, as it would after a truncating open.
    auto len = static_cast<off_t>(written ? bytes.size() : ::lseek(fd.get(), 0, SEEK_CUR));
    if (regular && len >= 0 && (len < st.st_size || bytes.empty())) {
        if (::ftruncate(fd.get(), len) != 0 && written) return std::unexpected(errno_text(errno));
    }
    if (!written) return written;
    if (fd.close() != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    temp += temp_suffix();
    Fd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    auto written = write_and_close(fd, bytes);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
        written = std::unexpected(errno_text(errno));
    }
    if (!written) ::unlink(temp.c_str());
    return written;
}

std::expected<void, std::string> make_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(system_error_text(ec));
    return {};
}

std::expected<void, std::string> make_parent_dirs(const fs::path& file) {
    fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    return make_dirs(parent);
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarn
