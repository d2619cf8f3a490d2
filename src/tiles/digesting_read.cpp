#include "tiles/digesting_read.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/memory.hpp"

namespace tarn {

namespace {

// Pieces a large file is read in when it is digested as it arrives: a multiple of the hash
// blocks, small enough that little is left to digest after the last read.
constexpr std::size_t read_piece_len = 2 * 1024 * 1024;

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

// Fills the `len` bytes at `data` from the file piece by piece while a second thread digests
// every piece once it is in; the count read. Without a second thread, reads first and digests
// after.
std::expected<std::size_t, std::string> read_while_digesting(
    const UniqueFd& fd, char* data, std::size_t len,
    const std::function<void(std::string_view)>& digest) {
    const std::string_view bytes(data, len);
    ReadProgress progress;
    auto digest_pieces = [&] {
        std::size_t done = 0;
        while (true) {
            auto [ready, last] = progress.wait_past(done);
            digest(bytes.substr(done, ready - done));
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
        auto n = read_up_to(fd, data + used, std::min(read_piece_len, len - used));
        if (!n) {
            result = std::unexpected(n.error());
            break;
        }
        used += *n;
        bool last = *n < read_piece_len || used == len;
        if (digester) progress.publish(used, last);
        if (last) break;
    }
    if (digester) {
        progress.publish(used, true);
        digester.reset();  // joins
    } else if (result) {
        digest(bytes.substr(0, used));
    }
    if (!result) return result;
    return used;
}

}  // namespace

std::expected<std::string, std::string> read_file_digesting(
    const fs::path& path, const std::function<void(std::string_view)>& digest) {
    UniqueFd fd = open_for_reading(path.c_str());
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    std::string data;
    std::size_t capacity = initial_capacity(*len);
    if (capacity > 2 * read_piece_len) {
        std::expected<std::size_t, std::string> piped;
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
            advise_huge_pages(p, n);
            piped = read_while_digesting(fd, p, n, digest);
            return piped.value_or(0);
        });
        if (!piped) return std::unexpected(piped.error());
        if (data.size() < capacity) return data;  // the end of the file was reached
    }
    // A small file, or one that grew while it was read: the rest the plain way.
    std::size_t used = data.size();
    if (auto read = read_rest(fd, data, capacity, no_read_limit); !read) {
        return std::unexpected(read.error());
    }
    digest(std::string_view(data).substr(used));
    return data;
}

}  // namespace tarn
