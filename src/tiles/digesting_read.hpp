// The tile cache's reader: a whole file read and hashed in one pass.
//
// A cache key is the hash of the input's bytes, and the input may be large: hashing it after
// reading it would cost a second pass over memory the read has just left.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The whole file as bytes, handing them in order, in pieces, to `digest` (which must not throw).
// For a large file the pieces are digested on a second thread while the rest is still being
// read, so hashing a file costs little more than reading it. Errors as read_file's.
std::expected<std::string, std::string> read_file_digesting(
    const fs::path& path, const std::function<void(std::string_view)>& digest);

}  // namespace tarn
