// Large buffers in fresh memory.
//
// The first write to freshly allocated memory costs more than most work done on it: the kernel
// maps and zeroes every 4 KiB page on first touch (about 2.6 ms a megabyte on the machine this
// was measured on, more than inflating into it). Buffers of several megabytes therefore ask for
// transparent huge pages, mapped 2 MiB at a time, and are sized once, exactly. Where one call
// writes the whole buffer, it writes it inside the string's own resize (`allocate_and_fill`),
// so no byte is zero-filled first and none is ever left indeterminate.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarn {

// Asks the kernel to back the whole 2 MiB pages inside the range with huge pages (a hint).
void advise_huge_pages(void* data, std::size_t len);

// Maps in the pages of the range ahead of their first write (a hint; nothing happens where the
// kernel cannot). Safe while another thread writes into the range: contents are not touched.
void prefault_pages(void* data, std::size_t len);

// Makes `s` exactly `len` zero bytes long, with room for `extra` more bytes, releasing its old
// buffer first. False when the memory cannot be had.
bool allocate_zeroed(std::string& s, std::size_t len, std::size_t extra = 0);

// Gives `s` a fresh buffer of `len` bytes (room for `extra` more) and lets `fill(p, len)` write
// it; `fill` returns how many bytes from the start it wrote, which becomes the length of `s`
// (every one of them must have been written). False when the memory cannot be had.
template <class Fill>
bool allocate_and_fill(std::string& s, std::size_t len, std::size_t extra, Fill&& fill) {
    try {
        std::string().swap(s);
        s.reserve(len + extra);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    s.resize_and_overwrite(len, [&](char* p, std::size_t n) {
        advise_huge_pages(p, n + extra);
        return std::forward<Fill>(fill)(p, n);
    });
    return true;
}

}  // namespace tarn
