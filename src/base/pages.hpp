// Memory taken from the system a page at a time, for buffers that grow large.
//
// Two costs dominate when a program builds a large structure in fresh memory: copying it each
// time a buffer doubles, and the kernel's fault on the first write to every 4 KiB page (several
// microseconds each on a virtual machine). A PageBuffer grows by remapping its pages, never
// copying them, and maps pages in ahead of the writer a batch at a time, in one call.
#pragma once

#include <cstddef>

namespace tarn {

class PageBuffer {
  public:
    PageBuffer() = default;
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // How many bytes from the start are mapped in (or were asked to be).
    std::size_t prepared() const { return prepared_; }

    // Makes the buffer hold at least `len` bytes, keeping its contents; the pages move to a
    // new address when they cannot grow in place. Throws std::bad_alloc.
    void grow_to(std::size_t len);

    // Maps in the pages up to at least `len` bytes (and a batch beyond it, within the buffer)
    // ahead of their first write; only a hint.
    void prepare_to(std::size_t len) {
        if (len > prepared_) prepare_beyond(len);
    }

  private:
    void prepare_beyond(std::size_t len);
    void release();

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t prepared_ = 0;
};

// Gives the whole pages inside [begin, end) back to the system, for memory whose bytes there
// are no longer needed: they read as zeros afterwards. The end of the pages given back, or
// `begin` when the range holds no whole page.
char* discard_pages(char* begin, char* end);

}  // namespace tarn
