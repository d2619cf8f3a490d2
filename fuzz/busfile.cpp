// Fuzz target: a bus file on disk through every reader of bus files, and discern's scorer.
//
// The input is written to a scratch file and read back by each reader. They must all agree with
// the simplest one, reading the whole text: read_bus_text gives the bytes when they are UTF-8
// and nothing otherwise; read_bus_bytes gives them always, read_bus_byte_lines their lines;
// read_bus_prefix and read_bus_head
// give the first characters and lines of that text, and nothing when it is not text;
// read_bus_pieces hands over exactly the text, or says no; read_json and the key=value file
// readers give what their text parsers give; the counter, the first line after a prefix, the
// search for parts and the one JSON value at a path give what the whole text gives. discern's
// scorer, fed the text cut at places the input picks (inside characters too), scores it as it
// scores the whole.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_member.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/discern.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_file() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tarn-fuzz-busfile-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // Gone when the fuzzer ends normally (a crash leaves it for a look).
        static const std::string made_root = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made_root, ec);
        });
        return fs::path(pattern) / "TARN_FUZZ_NOW.txt";
    }();
    return path;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (seen++ == n) break;
    }
    return text.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& path = scratch_file();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!f) std::abort();
    }
    const bool is_text = tarn::is_valid_utf8(bytes);
    // How much the cut readers keep, from the first byte: small limits meet the input's end.
    const std::size_t limit = size == 0 ? 0 : data[0] % 64;

    auto text = tarn::read_bus_text(path);
    if (text.has_value() != is_text || (text && *text != bytes)) __builtin_trap();
    auto raw = tarn::read_bus_bytes(path);
    if (!raw || *raw != bytes) __builtin_trap();
    // Line by line, whatever the bytes: the lines of the whole.
    std::vector<std::string> byte_lines;
    if (!tarn::read_bus_byte_lines(path, [&](std::string_view l) { byte_lines.emplace_back(l); }) ||
        !std::ranges::equal(byte_lines, tarn::split_lines(bytes))) {
        __builtin_trap();
    }

    auto prefix = tarn::read_bus_prefix(path, limit);
    if (prefix.has_value() != is_text || (prefix && *prefix != first_chars(bytes, limit))) {
        __builtin_trap();
    }

    auto head = tarn::read_bus_head(path, limit);
    if (head.has_value() != is_text) __builtin_trap();
    if (head) {
        auto lines = tarn::split_lines(bytes);
        if (lines.size() > limit) lines.resize(limit);
        if (head->size() != lines.size()) __builtin_trap();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if ((*head)[i] != lines[i]) __builtin_trap();
        }
    }

    std::string joined;
    bool whole = tarn::read_bus_pieces(path, [&](std::string_view piece) { joined += piece; });
    if (whole != is_text || (whole && joined != bytes)) __builtin_trap();

    auto json = tarn::read_json(path);
    auto parsed = is_text ? tarn::parse_json_text(bytes) : std::nullopt;
    if (json.has_value() != parsed.has_value() || (json && *json != *parsed)) __builtin_trap();
    if (tarn::read_kv_pairs(path) != (is_text ? tarn::parse_kv_pairs(bytes) : tarn::KvPairs{})) {
        __builtin_trap();
    }
    if (tarn::read_kv_map(path) !=
        (is_text ? tarn::parse_kv_map(bytes) : std::map<std::string, std::string>{})) {
        __builtin_trap();
    }

    // The readers that keep only a number, a line or a value of the file.
    auto counter = tarn::read_bus_unsigned(path);
    if (counter != (is_text ? tarn::parse_unsigned(tarn::trim_space(bytes)) : std::nullopt)) {
        __builtin_trap();
    }
    std::optional<std::optional<std::string>> line_after;
    if (is_text) {
        line_after.emplace();
        for (std::string_view line : tarn::split_lines(bytes)) {
            if (!line.starts_with("a=")) continue;
            *line_after = std::string(line.substr(2));
            break;
        }
    }
    if (tarn::read_bus_line_after(path, "a=") != line_after) __builtin_trap();
    const bool holds =
        is_text && bytes.find("ab") != std::string::npos && bytes.find("c=") != std::string::npos;
    if (tarn::bus_text_holds_all(path, {"ab", "c="}) != holds) __builtin_trap();
    std::optional<std::optional<nlohmann::json>> scalar;
    if (json) {
        const nlohmann::json* member = tarn::find_member(*json, "/a/b");
        scalar = member != nullptr && !member->is_structured()
                     ? std::optional<nlohmann::json>(*member)
                     : std::nullopt;
    }
    if (tarn::read_json_scalar_at(path, {"a", "b"}) != scalar) __builtin_trap();

    if (!is_text) return 0;
    // Cuts every (limit + 1) bytes, wherever they fall.
    std::vector<std::string_view> pieces;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        pieces.push_back(rest.substr(0, limit + 1));
        rest.remove_prefix(pieces.back().size());
    }
    const auto whole_score = tarn::discern::score_text(bytes);
    const auto cut_score = tarn::discern::score_pieces(pieces);
    if (whole_score.total != cut_score.total || whole_score.labels != cut_score.labels) {
        __builtin_trap();
    }
    (void)tarn::discern::action_for(whole_score.total, whole_score.labels);
    return 0;
}
