#include "base/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace tarn {

namespace {

// Pages mapped in by one call ahead of the writer: enough to make the call's cost vanish
// beside the faults it saves, little enough that unused pages at the end cost nothing to speak
// of.
constexpr std::size_t prepare_batch_len = 128 * 1024;

std::size_t page_len() {
    static const auto len = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return len;
}

std::size_t round_up_to_page(std::size_t len) { return (len + page_len() - 1) & ~(page_len() - 1); }

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      prepared_(std::exchange(other.prepared_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        prepared_ = std::exchange(other.prepared_, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = prepared_ = 0;
}

void PageBuffer::grow_to(std::size_t len) {
    if (len <= capacity_) return;
    if (len > SIZE_MAX / 2) throw std::bad_alloc();
    const std::size_t capacity = round_up_to_page(len);
    void* grown = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void PageBuffer::prepare_beyond(std::size_t len) {
    if (prepared_ >= capacity_) return;
    const std::size_t end = std::min(capacity_, round_up_to_page(len + prepare_batch_len));
    // Pages already mapped in are left as they are; where the kernel cannot do this, the
    // writer's own faults map them in.
    ::madvise(data_ + prepared_, end - prepared_, MADV_POPULATE_WRITE);
    prepared_ = end;
}

char* discard_pages(char* begin, char* end) {
    const std::uintptr_t mask = ~(static_cast<std::uintptr_t>(page_len()) - 1);
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page_len() - 1) & mask;
    const auto last = reinterpret_cast<std::uintptr_t>(end) & mask;
    if (last <= first) return begin;
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return begin;
    return begin + (last - reinterpret_cast<std::uintptr_t>(begin));
}

}  // namespace tarn
