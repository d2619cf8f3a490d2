// The modes a file made from another must end with: given its source's mode and, when there is
// one, the mode of the old file it replaces. Shared by every test of a command or step that
// makes one file from another, so each is held to the same rule.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace tarn::test {

struct AccessCase {
    mode_t source;
    std::optional<mode_t> old_target;
    mode_t want;
};

// Under a umask of 022 (UmaskGuard): a new file takes its source's read and write bits; an old
// one loses those beyond its source's, keeps what is narrower and its other bits.
inline const std::vector<AccessCase>& access_cases() {
    static const std::vector<AccessCase> cases = {
        {0600, std::nullopt, 0600},  // a private file stays private
        {0640, std::nullopt, 0640},
        {0644, std::nullopt, 0644},  // the umask's usual mode, as for any new file
        {0666, std::nullopt, 0644},  // the umask still applies
        {0600, 0666, 0600},          // an old wider target is narrowed
        {0640, 0604, 0600},          // others' read goes, the group's is never granted
        {0644, 0600, 0600},          // an old narrower target keeps its mode
        {0600, 0755, 0711},          // its execute bits are not the limit's business
    };
    return cases;
}

// Sets the umask for a test and puts the old one back.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t old_;
};

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Gives an existing file exactly this mode, whatever the umask.
inline void set_mode(const std::filesystem::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace tarn::test
