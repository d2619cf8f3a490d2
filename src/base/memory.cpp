/*
 * Passes paging hints for a buffer to the kernel through madvise, ignoring its result, and builds
 * zeroed strings on top of them.
 */
#include "base/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace tarn {

namespace {

constexpr std::uintptr_t huge_page_len = 2 * 1024 * 1024;

}  // namespace

void advise_huge_pages(void* data, std::size_t len) {
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inward: 6 MiB starting at 3 MiB gives 4 to 8 MiB. A short range can leave last below
    // first, hence the test before subtracting.
    std::uintptr_t first = (begin + huge_page_len - 1) & ~(huge_page_len - 1);
    std::uintptr_t last = (begin + len) & ~(huge_page_len - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault_pages(void* data, std::size_t len) {
    static const std::uintptr_t page_len = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds outward, so partly covered pages at both ends are included.
    std::uintptr_t first = begin & ~(page_len - 1);
    std::uintptr_t last = (begin + len + page_len - 1) & ~(page_len - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

bool allocate_zeroed(std::string& s, std::size_t len, std::size_t extra) {
    return allocate_and_fill(s, len, extra, [](char* p, std::size_t n) {
        // Runs after the huge page advice, so these first writes can benefit from it.
        std::memset(p, 0, n);
        return n;
    });
}

}  // namespace tarn
