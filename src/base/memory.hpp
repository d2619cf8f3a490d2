// Large buffers in fresh memory.
//
// The first write to freshly allocated memory costs more than most work done on it: the kernel
// maps and zeroes every 4 KiB page on first touch (about 2.6 ms a megabyte on the machine this
// was measured on, more than inflating into it). Buffers of several megabytes therefore ask for
// transparent huge pages, mapped 2 MiB at a time, and are sized once, exactly, and never
// zero-filled by the program when every byte is about to be written anyway.
#pragma once

#include <cstddef>
#include <string>

namespace tarn {

// Asks the kernel to back the whole 2 MiB pages inside the range with huge pages (a hint).
void advise_huge_pages(void* data, std::size_t len);

// Maps in the pages of the range ahead of their first write (a hint; nothing happens where the
// kernel cannot). Safe while another thread writes into the range: contents are not touched.
void prefault_pages(void* data, std::size_t len);

// Makes `s` exactly `len` bytes long, contents unspecified, with room for `extra` more bytes,
// releasing its old buffer first. False when the memory cannot be had.
bool allocate_uninitialized(std::string& s, std::size_t len, std::size_t extra = 0);

}  // namespace tarn
