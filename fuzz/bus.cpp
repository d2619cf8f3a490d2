// Fuzz target: a bus file's bytes through the readers the phases use on it.
//
// The bytes go to both key=value readers and the JSON reader the way a file's text does:
// bytes that are not UTF-8 make the file unreadable, and every reader then gives its empty
// answer without looking at them. Whatever JSON comes out is read with the defaulting member
// readers of the phase commands, at fixed addresses, at the addresses of its own members and at
// every key and value the key=value readers found, and it must survive pretty printing and
// reading back unchanged.
#include "phases/bus.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_member.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"

namespace {

using nlohmann::json;

// Enough addresses to reach every kind of member without making one input slow.
constexpr std::size_t max_addresses = 256;

std::string escape_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

void collect_pointers(const json& value, const std::string& at, std::vector<std::string>& out) {
    if (out.size() >= max_addresses) return;
    out.push_back(at);
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            collect_pointers(member, at + "/" + escape_token(key), out);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            collect_pointers(value[i], at + "/" + std::to_string(i), out);
        }
    }
}

void read_members(const json& value, const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        (void)tarn::find_member(value, address);
        (void)tarn::read_flag(value, address);
        (void)tarn::read_text(value, address, "-");
        (void)tarn::read_count(value, address);
        (void)tarn::read_measure(value, address);
    }
    (void)tarn::read_ok(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tarn::is_valid_utf8(text)) return -1;  // not added to the corpus

    std::vector<std::string> addresses = {"ok", "verdict", "",  "/",   "/pick/action", "/0",
                                          "/-", "/~",      "~", "/~2", "/a~1b~0/00"};
    auto pairs = tarn::parse_kv_pairs(text);
    for (const auto& [key, value] : pairs) {
        if (!tarn::kv_lookup(pairs, key)) __builtin_trap();
        if (addresses.size() < max_addresses) addresses.insert(addresses.end(), {key, value});
    }
    for (const auto& [key, value] : tarn::parse_kv_map(text)) {
        if (addresses.size() < max_addresses) addresses.insert(addresses.end(), {key, value});
    }

    auto value = tarn::parse_json_text(text);
    if (!value) return 0;
    collect_pointers(*value, "", addresses);
    read_members(*value, addresses);

    auto printed = tarn::pretty_json(*value);
    if (!printed) return 0;
    auto reread = tarn::parse_json_text(*printed);
    if (!reread || *reread != *value) __builtin_trap();
    return 0;
}
