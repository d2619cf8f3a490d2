#include "base/file_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"

namespace tarn {

namespace {

// /proc/locks and /proc/<pid>/stat are small; a longer one is not what we expect.
constexpr std::size_t proc_read_limit = std::size_t{1} << 20;

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return err == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

// "fd:01:1310855": the device's major and minor in hex and the inode in decimal.
bool names_file(std::string_view id, const struct stat& file) {
    const auto first = id.find(':');
    const auto second = id.find(':', first == std::string_view::npos ? id.size() : first + 1);
    if (second == std::string_view::npos) return false;
    unsigned major_id = 0, minor_id = 0;
    unsigned long long inode = 0;
    return parse_number(id.substr(0, first), major_id, 16) &&
           parse_number(id.substr(first + 1, second - first - 1), minor_id, 16) &&
           parse_number(id.substr(second + 1), inode) && major_id == major(file.st_dev) &&
           minor_id == minor(file.st_dev) && inode == file.st_ino;
}

// The processes that /proc/locks lists as holding a flock on `file` (lines that wait for one,
// "-> FLOCK ...", are not holders).
std::vector<pid_t> flock_holders(const struct stat& file) {
    std::vector<pid_t> holders;
    auto text = read_file("/proc/locks", proc_read_limit);
    if (!text) return holders;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto fields = fields_of(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        pid_t pid = 0;
        if (fields.size() >= 6 && fields[1] == "FLOCK" && parse_number(fields[4], pid) &&
            names_file(fields[5], file)) {
            holders.push_back(pid);
        }
    }
    return holders;
}

// The parent of `pid`, from the field after the command name in /proc/<pid>/stat (the name
// may hold blanks and parentheses, so the last ')' ends it); 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
    auto stat_text = read_file("/proc/" + std::to_string(pid) + "/stat", proc_read_limit);
    if (!stat_text) return 0;
    const auto close = stat_text->rfind(')');
    if (close == std::string::npos) return 0;
    const auto fields = fields_of(std::string_view(*stat_text).substr(close + 1));
    pid_t parent = 0;
    return fields.size() >= 2 && parse_number(fields[1], parent) ? parent : 0;
}

}  // namespace

bool flock_retrying(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool flock_held_by_ancestor(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return false;
    const auto holders = flock_holders(file);
    if (holders.empty()) return false;
    for (pid_t pid = ::getppid(); pid > 1; pid = parent_of(pid)) {
        for (pid_t holder : holders) {
            if (holder == pid) return true;
        }
    }
    return false;
}

}  // namespace tarn
