#include "base/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <stdexcept>

namespace tarn {

namespace {

constexpr std::uintptr_t huge_page_len = 2 * 1024 * 1024;

}  // namespace

void advise_huge_pages(void* data, std::size_t len) {
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + huge_page_len - 1) & ~(huge_page_len - 1);
    std::uintptr_t last = (begin + len) & ~(huge_page_len - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault_pages(void* data, std::size_t len) {
    static const std::uintptr_t page_len = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = begin & ~(page_len - 1);
    std::uintptr_t last = (begin + len + page_len - 1) & ~(page_len - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

bool allocate_uninitialized(std::string& s, std::size_t len, std::size_t extra) {
    try {
        std::string().swap(s);
        s.reserve(len + extra);
        s.resize_and_overwrite(len, [](char*, std::size_t n) { return n; });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    advise_huge_pages(s.data(), s.capacity());
    return true;
}

}  // namespace tarn
