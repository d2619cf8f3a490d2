// Fuzz target: key=value text through both readers of it.
//
// say reads its key=value files as pairs in file order and curious reads them as a map; both
// take a bus file's whole text (valid UTF-8, as the file readers refuse anything else). Checked
// beyond "no crash": every key and value is trimmed and holds no line break, a key never holds
// "=", a map key never holds a space, kv_lookup gives the first value of a
// key, and what was read, written back one "key=value" line a pair, reads back the same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "phases/bus.hpp"

namespace {

void check_side(std::string_view side) {
    if (side != tarn::trim_space(side)) __builtin_trap();
    if (side.find('\n') != std::string_view::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tarn::is_valid_utf8(text)) return -1;  // not added to the corpus

    const tarn::KvPairs pairs = tarn::parse_kv_pairs(text);
    std::string written;
    std::map<std::string, std::string> first;
    for (const auto& [key, value] : pairs) {
        check_side(key);
        check_side(value);
        if (key.find('=') != std::string::npos || key.starts_with('#')) __builtin_trap();
        first.try_emplace(key, value);
        written += key + "=" + value + "\n";
    }
    for (const auto& [key, value] : first) {
        if (tarn::kv_lookup(pairs, key) != value) __builtin_trap();
    }
    if (tarn::parse_kv_pairs(written) != pairs) __builtin_trap();

    const std::map<std::string, std::string> map = tarn::parse_kv_map(text);
    written.clear();
    bool comment_like = false;  // a key indented by other white space than " " may begin with "#"
    for (const auto& [key, value] : map) {
        check_side(key);
        check_side(value);
        if (key.find('=') != std::string::npos || key.find(' ') != std::string::npos) {
            __builtin_trap();
        }
        comment_like = comment_like || key.starts_with('#');
        written += key + "=" + value + "\n";
    }
    if (!comment_like && tarn::parse_kv_map(written) != map) __builtin_trap();
    return 0;
}
