/*
 * Reads, writes and replaces whole files through POSIX calls, creates directories and checks what
 * a path is. Failed system calls come back as the system's error text, except in the two is_
 * checks, which answer false. Both writers share write_and_close, so an error from close counts as
 * a failed write. replace_file leaves the old content in place until the new file is fully
 * written.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "memory.hpp"
#include "text.hpp"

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
        // Without this the destructor would close the same number again, by then perhaps another
        // file's.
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

std::string temp_suffix() {
    // The process id keeps running processes apart, and the random number makes a clash within one
    // unlikely.
    static std::mt19937_64 rng{std::random_device{}()};
    return ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng() % 1000000007);
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_file(const fs::path& path) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    // Opening a directory for reading succeeds, so it is turned away here with the text for
    // EISDIR.
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));

    std::string data;
    // Size the buffer from the file's length, then keep reading in case it grew (or is a pipe).
    std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    std::size_t used = 0;
    while (true) {
        // The bytes already read are kept when the buffer grows. For a 100-byte file capacity is
        // 101: typically the first read returns 100 and the second 0, which ends the loop without
        // growing.
        data.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
        advise_huge_pages(data.data(), capacity);
        ssize_t n = ::read(fd.get(), data.data() + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        used += static_cast<std::size_t>(n);
        if (n == 0) break;
        if (used == capacity) capacity *= 2;
    }
    data.resize(used);
    return data;
}

std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (bytes && !is_valid_utf8(*bytes)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return bytes;
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    return write_and_close(fd, bytes);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    // The suffix is added to the full path so that the temporary file lies in the same directory,
    // as rename cannot cross file systems.
    temp += temp_suffix();
    // O_EXCL makes a name that is already taken an error instead of overwriting that file.
    Fd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    auto written = write_and_close(fd, bytes);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
        written = std::unexpected(errno_text(errno));
    }
    // Removes the temporary file after a failed write, close or rename.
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
    // A bare file name has no parent, so there is nothing to create.
    if (parent.empty()) return {};
    return make_dirs(parent);
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarn
