#include "phases/answer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/curious.hpp"
#include "phases/report.hpp"

namespace tarn::answer {

namespace {

using nlohmann::json;

constexpr std::string_view law = "answer · one steal · disk cite · not crawl · not LLM";
constexpr std::uint64_t own_phase = 35;
constexpr std::string_view no_question = "what one steal?";
// The keys this phase stamps into the steal file; older stamps of them are replaced.
constexpr std::string_view stamped_keys[] = {"technique=", "answer=", "answered="};

struct BankRow {
    std::string technique;
    std::string answer;
    std::vector<std::string> cites;
};

// The steal bank holds one wedge; any other gets the advice to keep asking, citing where the
// questions are.
BankRow look_up(const World& world, const curious::Steal& steal) {
    const fs::path bus = world.bus_dir();
    BankRow row;
    if (steal.wedge == "agent_loops") {
        row = {"receipt_gated_loop",
               "Every loop turn writes GREEN/RED + cite on disk before the next turn · silent "
               "forever loops = silt",
               {(bus / curious::steal_file).string(), (bus / "MARA_KIDS_WATCH_LAW.txt").string(),
                "gototarn tick · chore · leave_kid_watcher"}};
    } else {
        row = {"ask_then_stamp",
               "No steal bank row for wedge=" + steal.wedge +
                   " · keep curious · do not crawl · invent from disk cites only",
               {(bus / now_text_name(report_rows::curious)).string(), "VERSION"}};
    }
    if (!steal.url.empty()) row.cites.push_back(steal.url);
    return row;
}

// The stored answer when it was for this wedge and went well: the wedge stays locked.
std::optional<Result> locked_answer(const World& world, const std::string& wedge) {
    auto last = read_json(last_json_path(world, report_rows::answer));
    if (!last || !last->is_object()) return std::nullopt;
    const json* stored_wedge = find_member(*last, "wedge");
    if (stored_wedge == nullptr || !stored_wedge->is_string() || *stored_wedge != wedge ||
        !read_ok(*last)) {
        return std::nullopt;
    }
    Result locked;
    locked.ok = true;
    locked.technique = read_text(*last, "technique", "?");
    locked.say = "answer · already locked · wedge=" + wedge + " · cite disk";
    (*last)["refreshed"] = world.iso_ts();
    (*last)["say"] = locked.say;
    locked.doc = std::move(*last);
    return locked;
}

std::string first_question(const json& curious_result) {
    const json* questions = find_member(curious_result, "questions");
    if (questions == nullptr || !questions->is_array() || questions->empty()) {
        return std::string(no_question);
    }
    return read_text(questions->front(), "q", no_question);
}

// The steal file's lines but the stamped ones, then the fresh stamps. A file that is not UTF-8
// text is not ours to rewrite; it fails here and stays as it is.
std::expected<void, std::string> put_stamped_lines(const fs::path& path, std::string_view stamps,
                                                   const PutBytes& put) {
    const auto stamped = [](std::string_view line) {
        return std::ranges::any_of(stamped_keys,
                                   [&](std::string_view key) { return line.starts_with(key); });
    };
    return put_lines_except(path, LineBytes::utf8_text, stamped, stamps, put);
}

// Stamps the steal file with what was locked, keeping its other lines in their order and
// wording. It is read again here, not taken from before the answer: a sibling may have
// rewritten it meanwhile. A file that cannot be read is not ours to make.
void stamp_steal_file(const World& world, const BankRow& row) {
    const fs::path path = world.bus_dir() / curious::steal_file;
    if (!can_read_bus_file(path)) return;
    const std::string stamps = kv_line("technique", row.technique) + kv_line("answer", row.answer) +
                               kv_line("answered", world.iso_ts());
    (void)replace_report_file_streamed(
        path, [&](const PutBytes& put) { return put_stamped_lines(path, stamps, put); });
}

}  // namespace

Result pulse(const World& world, const Pulses& pulses) {
    begin_report_set(world, report_rows::answer);
    const std::string phase_text = version_phase(world, chore_version_phase);
    const json asked = pulses[PhaseId::curious](world, {}).doc;
    const curious::Steal steal = curious::read_steal(world.bus_dir() / curious::steal_file);
    if (auto locked = locked_answer(world, steal.wedge)) return std::move(*locked);

    const std::string q = first_question(asked);
    const BankRow row = look_up(world, steal);
    std::string say =
        "answer · " + row.technique + " · wedge=" + steal.wedge + " · one steal · not crawl";
    json result = {
        {"agent", "tarn"},
        {"answer", row.answer},
        {"cites", row.cites},
        {"kind", "answer"},
        {"law", law},
        {"llm", false},
        {"ok", true},
        {"phase", parse_phase_number(phase_text).value_or(own_phase)},
        {"q", q},
        {"say", say},
        {"technique", row.technique},
        {"ts", world.iso_ts()},
        {"version", "tarn-answer-0.1"},
        {"wedge", steal.wedge},
    };
    // The report's heading takes the time when its turn comes, after the JSON copies.
    const NowText now_text{std::function<std::string()>([&] {
        std::string cites;
        for (const std::string& cite : row.cites) {
            if (!cites.empty()) cites += " · ";
            cites += cite;
        }
        NowReport now("ANSWER", world.iso_ts());
        now.line("verdict", "GREEN")
            .line("phase", phase_text)
            .line("wedge", steal.wedge)
            .line("technique", row.technique)
            .line("cmd", "gototarn answer")
            .line("law", law)
            .free_text("Q · " + q)
            .free_text("A · " + row.answer)
            .free_text("cites · " + cites);
        return now.text();
    })};
    write_report_set(world, report_rows::answer, result, now_text);
    stamp_steal_file(world, row);
    Result out;
    out.ok = true;
    out.technique = row.technique;
    out.say = std::move(say);
    out.doc = std::move(result);
    return out;
}

Result pulse(const World& world) { return pulse(world, real_pulses()); }

}  // namespace tarn::answer
