// How large a program file may be.
//
// Program files are written by hand; no real one comes near this. The bound is checked before
// the file is read into memory, so a huge file or a device that never ends (/dev/zero) is
// refused as unreadable ("File too large") rather than exhausting memory.
#pragma once

#include <cstddef>

namespace tarn {

constexpr std::size_t max_program_file_len = std::size_t{64} << 20;

}  // namespace tarn
