/*
 * Answers a client's questions about one document by turning the cursor into a place in the text,
 * finding the construct whose pieces cover it, and turning the result back into wire positions.
 * Symbols, definitions and hovers walk the parsed tree and give an empty array or null when there
 * is none; completion works from the raw lines instead. How far a construct reaches is worked out
 * from its starting position and the number of pieces on its line, so the counts here must follow
 * the language's grammar. Nothing is kept between calls, and gate files are looked up on disk
 * anew.
 */
#include "lsp/features.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <variant>

#include "base/file_io.hpp"
#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "lang/parser.hpp"
#include "run/gate_paths.hpp"

namespace tarn::lsp {

namespace {

// LSP's SymbolKind and CompletionItemKind numbers, and its MarkupKind.
constexpr int symbol_module = 2;
constexpr int symbol_function = 12;
constexpr int symbol_event = 24;
constexpr int item_function = 3;
constexpr int item_keyword = 14;
constexpr int item_file = 17;

// How many pieces (keyword words, arguments, colons) each form has on its line.
std::size_t piece_count(const ProbeStep& step) {
    // A get and its URL are 2 pieces. "expect status 200" has 3 and "expect body contains" with
    // its text has 4, the quoted text being one piece.
    if (std::holds_alternative<ProbeStep::Get>(step.v)) return 2;
    const auto& e = std::get<ProbeStep::Expect>(step.v).expectation;
    return std::holds_alternative<Expectation::Status>(e.v) ? 3 : 4;
}

std::size_t piece_count(const MainStep& step) {
    // Indexed by the variant's alternative, so the entries must stand in the order MainStep
    // declares its kinds, and a new kind needs an entry here. A run counts 2 (the keyword and the
    // name), a pack 3 (the keyword and two paths).
    constexpr std::array<std::size_t, 12> counts = {2, 2, 2, 3, 3, 3, 2, 2, 2, 2, 3, 3};
    // This is the one kind whose length varies, so it is settled before the table. The colon is a
    // piece of its own: on, fail and the colon make 3, and reason makes it 4.
    if (const auto* block = std::get_if<MainStep::OnFail>(&step.v)) return block->reason ? 4 : 3;
    return counts[step.v.index()];
}

// From the start of the first piece to the end of the last. The count must be at least 1, as 0
// would wrap round in the subtraction. If the line holds fewer pieces, the missing one is an empty
// span at the line's end, so the result still ends on that line.
Span span_of(const TextIndex& index, SourcePos at, std::size_t pieces) {
    return {piece_of(index, at, 0).start, piece_of(index, at, pieces - 1).end};
}

// Both ends count, so a cursor resting just after the last character still finds its step.
bool contains(Span span, Place place) { return span.start <= place && place <= span.end; }

Json wire_pos(const TextIndex& index, Place place) {
    // The index does the conversion, because a byte offset cannot go out as a character count: a
    // character outside ASCII takes several bytes in UTF-8.
    const WirePos pos = index.to_wire(place);
    return {{"line", pos.line}, {"character", pos.character}};
}

// The end of the last line a list of steps reaches, inner blocks included.
Place steps_end(const TextIndex& index, MainSteps steps, Place fallback) {
    if (steps.empty()) return fallback;
    const MainStep& last = steps.back();
    // A trailing on fail block reaches as far as its own last step, so the search goes down into
    // it. An empty one falls through to the end of its header line, which leaves the fallback for
    // an empty outermost list.
    if (const auto* block = std::get_if<MainStep::OnFail>(&last.v);
        block && !block->steps.empty()) {
        return steps_end(index, block->steps, fallback);
    }
    return span_of(index, last.at, piece_count(last)).end;
}

Place probe_end(const TextIndex& index, const ProbeDef& probe) {
    // Without steps the probe ends with its header, whose 3 pieces are the keyword, the name and
    // the colon.
    if (probe.steps.empty()) return span_of(index, probe.at, 3).end;
    const ProbeStep& last = probe.steps.back();
    return span_of(index, last.at, piece_count(last)).end;
}

// The definition a run of `name` reaches: the last of that name.
const ProbeDef* probe_named(const Program& program, std::string_view name) {
    const ProbeDef* found = nullptr;
    for (const ProbeDef& probe : program.probes) {
        // The loop has to run to the end: stopping at the first match would describe, and jump to,
        // a definition that the run does not use.
        if (probe.name == name) found = &probe;
    }
    return found;
}

std::string expectation_text(const Expectation& e) {
    return std::visit(
        Overloaded{
            [](const Expectation::Status& s) { return fmt::format("expect status {}", s.code); },
            [](const Expectation::BodyContains& s) {
                return fmt::format("expect body contains \"{}\"", s.text);
            },
        },
        e.v);
}

// Markdown for a hover: the name in bold, then one list item per step. It is shown on a probe's
// own header and also below the text for a run that names the probe.
std::string probe_summary(const ProbeDef& probe) {
    std::string text = fmt::format("**probe {}**", probe.name);
    if (probe.steps.empty()) return text + ": no steps (it always passes)";
    for (const ProbeStep& step : probe.steps) {
        text += "\n- ";
        if (const auto* get = std::get_if<ProbeStep::Get>(&step.v)) {
            text += fmt::format("get `{}`", get->url);
        } else {
            text += expectation_text(std::get<ProbeStep::Expect>(step.v).expectation);
        }
    }
    return text;
}

std::optional<std::filesystem::path> existing_gate_file(std::string_view path) {
    auto hit = find_gate_candidate(project_root(), path);
    // The candidate must also be a regular file: a folder of that name counts as no file, both for
    // the hover's text and for the jump to a definition.
    if (hit && tarn::is_regular_file(*hit)) return hit;
    return std::nullopt;
}

std::string file_meaning(std::string_view word, std::string_view what, std::string_view path) {
    std::string text = fmt::format("**{}**: {}", word, what);
    // The disk is asked at the moment of the hover, so the answer follows files created or removed
    // since the text was analysed.
    if (auto file = existing_gate_file(path)) {
        text += fmt::format("\n\nThe file: `{}`", file->string());
    } else {
        text += "\n\nNo such file: the step fails when it reads it.";
    }
    return text;
}

std::string step_meaning(const Program& program, const MainStep& step) {
    // There is no catch-all among these cases, so a new kind of step does not compile until it has
    // a text of its own.
    return std::visit(
        Overloaded{
            [&](const MainStep::Run& s) {
                std::string text = fmt::format(
                    "**run {}**: checks the probe, each expectation against its latest "
                    "response; a failure ends the run unless an on fail block follows.",
                    s.name);
                if (const ProbeDef* probe = probe_named(program, s.name)) {
                    text += "\n\n" + probe_summary(*probe);
                } else {
                    text += fmt::format("\n\nNo probe {} is defined: the run fails.", s.name);
                }
                return text;
            },
            [](const MainStep::Print& s) {
                return std::string(
                    s.is_reason()
                        ? "**print reason**: writes the failure message that entered this on "
                          "fail reason block, and a line end."
                        : "**print**: writes the text and a line end to standard output.");
            },
            [](const MainStep::Exit& s) {
                return fmt::format("**exit**: ends the run with status {}; later steps do not run.",
                                   s.code);
            },
            [](const MainStep::Pack&) {
                return std::string(
                    "**pack**: packs the first file into tiles at the second path; relative "
                    "paths are the project folder's.");
            },
            [](const MainStep::Unpack&) {
                return std::string(
                    "**unpack**: turns the tiles file back into the file at the second path; "
                    "relative paths are the project folder's.");
            },
            [](const MainStep::Same&) {
                return std::string("**same**: fails unless the two files hold the same bytes.");
            },
            [](const MainStep::Gate& s) {
                return file_meaning("gate",
                                    "runs the file as a program of its own, which must end "
                                    "with status 0.",
                                    s.path);
            },
            [](const MainStep::Parse& s) {
                return file_meaning("parse", "fails unless the file parses.", s.path);
            },
            [](const MainStep::Refuse& s) {
                return file_meaning("refuse", "fails unless the file does not parse.", s.path);
            },
            [](const MainStep::Compile& s) {
                return file_meaning("compile",
                                    "builds the file natively with cargo and runs it; it must "
                                    "end with status 0.",
                                    s.path);
            },
            [](const MainStep::Write&) {
                return std::string(
                    "**write**: writes the text, with a line end, to the file; a relative path "
                    "is the project folder's.");
            },
            [](const MainStep::OnFail& s) {
                return fmt::format(
                    "**on fail{}**: entered when the run step right before it fails{}; the "
                    "whole run then ends with this block's result.",
                    s.reason ? " reason" : "", s.reason ? " (print reason shows why)" : "");
            },
        },
        step.v);
}

std::string probe_step_meaning(const ProbeStep& step) {
    if (std::holds_alternative<ProbeStep::Get>(step.v)) {
        return "**get**: sends a GET request; the expectations after it test its response "
               "(a status of 400 or more fails the get itself).";
    }
    const auto& e = std::get<ProbeStep::Expect>(step.v).expectation;
    if (std::holds_alternative<Expectation::Status>(e.v)) {
        return "**expect status**: fails unless the latest response has this status.";
    }
    return "**expect body contains**: fails unless the latest response's body holds the text.";
}

Json hover_json(const TextIndex& index, Span span, const std::string& markdown) {
    return {{"contents", {{"kind", "markdown"}, {"value", markdown}}},
            {"range", wire_range(index, span)}};
}

// Lower case letters, digits and underscores in ASCII ranges, so the result does not depend on the
// locale, and a byte of a multi-byte character ends the name.
bool is_word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The names of the probes a text defines, read from its lines ("probe NAME:" at the start),
// so that completion works while the text does not parse.
std::set<std::string> probe_names_in(const TextIndex& index) {
    std::set<std::string> names;
    for (std::uint32_t line = 1; line <= index.line_count(); ++line) {
        std::string_view text = index.line(line);
        // Only a line without indentation counts. The space is part of the test, so a longer word
        // that merely begins with "probe" is passed over.
        if (!text.starts_with("probe ")) continue;
        text.remove_prefix(6);
        while (text.starts_with(' ')) text.remove_prefix(1);
        std::size_t len = 0;
        while (len < text.size() && is_word_byte(text[len])) ++len;
        // The first byte must be a letter: "probe api_2:" gives api_2, while "probe 2api:" gives
        // nothing. The length is tested first because the line may end after the spaces. The colon
        // is not asked for, so a header still being typed counts too.
        if (len > 0 && text[0] >= 'a' && text[0] <= 'z') names.emplace(text.substr(0, len));
    }
    return names;
}

// The program files a gate, parse, refuse or compile step can name by their file name alone.
std::set<std::string> program_files() {
    constexpr std::size_t max_files = 1000;  // a completion list, not a listing
    std::set<std::string> names;
    for (std::string_view folder : gate_search_folders()) {
        std::error_code ec;
        std::filesystem::directory_iterator it(project_root() / folder, ec);
        // The error_code forms keep a missing or unreadable folder from throwing: its loop ends
        // and the next folder is tried. The increment sets ec afresh, so a failed look at one
        // entry does not end the walk.
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".tn") && it->is_regular_file(ec)) names.insert(name);
            // The limit counts distinct names over all folders together, since they share one set
            // and a name found in two folders is held once.
            if (names.size() >= max_files) return names;
        }
    }
    return names;
}

// Only spaces count. A line of nothing but spaces gives its full length, which is how block_of
// recognises a blank line.
std::size_t indentation(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

enum class Block { top, probe, main, reason };

// The block a line belongs to, from the lines above it: the nearest less indented line that
// opens one.
Block block_of(const TextIndex& index, std::uint32_t line, std::size_t indent) {
    std::optional<bool> in_reason;  // the nearest on fail block's own flag decides
    for (std::uint32_t l = line; l-- > 1;) {
        const std::string_view text = index.line(l);
        const std::size_t n = indentation(text);
        // Blank lines, comments and lines at the same depth or deeper say nothing about what
        // encloses the cursor.
        if (n == text.size() || text[n] == '#' || n >= indent) continue;
        const std::string_view head = text.substr(n);
        if (head.starts_with("on fail")) {
            // The first on fail met on the way up is the innermost, so an outer one must not
            // overwrite its flag: a plain on fail inside an on fail reason block gives main, not
            // reason.
            if (!in_reason) in_reason = head.starts_with("on fail reason");
            // Lowering the limit to this header's depth makes its siblings, and the blocks they
            // hold, count as too deep, so only headers that enclose this one are looked at from
            // here on.
            indent = n;
        }
        // Only an unindented line settles the answer. The walk goes on past an on fail header to
        // learn what holds it.
        if (n != 0) continue;
        if (head.starts_with("probe")) return Block::probe;
        if (head.starts_with("main"))
            return in_reason.value_or(false) ? Block::reason : Block::main;
        return Block::top;
    }
    return Block::top;
}

Json items(const std::vector<std::pair<std::string, std::string>>& words, int kind) {
    // An explicit array, because a default Json is null and an empty list must go out as a list.
    Json list = Json::array();
    for (const auto& [label, detail] : words) {
        list.push_back({{"label", label}, {"kind", kind}, {"detail", detail}});
    }
    return list;
}

// Offered at the start of a line in main and in on fail blocks alike. The colon belongs to the on
// fail labels, so accepting one completes the header.
const std::vector<std::pair<std::string, std::string>> main_words = {
    {"run", "check a probe"},
    {"print", "write a line"},
    {"exit", "end with a status"},
    {"pack", "a file into tiles"},
    {"unpack", "tiles back into a file"},
    {"same", "two files hold the same bytes"},
    {"gate", "run another program file"},
    {"parse", "a program file must parse"},
    {"refuse", "a program file must not parse"},
    {"compile", "build a program file natively and run it"},
    {"write", "write a text to a file"},
    {"on fail:", "handle the failure of the run before it"},
    {"on fail reason:", "handle it, with print reason"},
};

}  // namespace

Json wire_range(const TextIndex& index, Span span) {
    return {{"start", wire_pos(index, span.start)}, {"end", wire_pos(index, span.end)}};
}

Json diagnostics_json(const Document& doc) {
    Json list = Json::array();
    for (const Diagnostic& d : doc.analysis().diagnostics) {
        list.push_back({{"range", wire_range(doc.index(), d.span)},
                        {"severity", static_cast<int>(d.severity)},
                        {"source", "tarn"},
                        {"message", d.message}});
    }
    return list;
}

Json document_symbols(const Document& doc) {
    Json list = Json::array();
    if (!doc.analysis().program) return list;
    const Program& program = *doc.analysis().program;
    const TextIndex& index = doc.index();
    // Children begin as an empty array so that steps can be appended, and main, which gets none,
    // still sends a list. LSP wants the selection inside the range; each caller keeps to that by
    // selecting a piece of the construct's own first line.
    auto symbol = [&](std::string name, std::string detail, int kind, Span range, Span selection) {
        return Json{{"name", std::move(name)},
                    {"detail", std::move(detail)},
                    {"kind", kind},
                    {"range", wire_range(index, range)},
                    {"selectionRange", wire_range(index, selection)},
                    {"children", Json::array()}};
    };
    // The tree keeps the probes and main apart, so each symbol is stored with a place to sort by
    // until all of them are gathered.
    std::vector<std::pair<Place, Json>> symbols;
    for (const ProbeDef& probe : program.probes) {
        const Span name = piece_of(index, probe.at, 1);
        Json s = symbol(std::string(probe.name), "probe", symbol_function,
                        {place_of(index, probe.at), probe_end(index, probe)}, name);
        for (const ProbeStep& step : probe.steps) {
            const auto* get = std::get_if<ProbeStep::Get>(&step.v);
            // Only requests become children; expectations are left out of the outline.
            if (get == nullptr) continue;
            s["children"].push_back(symbol(std::string(get->url), "get", symbol_event,
                                           span_of(index, step.at, 2),
                                           piece_of(index, step.at, 1)));
        }
        symbols.emplace_back(name.start, std::move(s));
    }
    const Place main_start = place_of(index, program.main.at);
    const Span main_word = piece_of(index, program.main.at, 0);
    symbols.emplace_back(
        main_start,
        symbol("main", "main block", symbol_module,
               {main_start, steps_end(index, program.main.steps, main_word.end)}, main_word));
    // Main may stand between probes: the outline follows the text.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [place, s] : symbols) list.push_back(std::move(s));
    return list;
}

Json definition(const Document& doc, const std::string& uri, WirePos pos) {
    if (!doc.analysis().program) return nullptr;
    const Program& program = *doc.analysis().program;
    const TextIndex& index = doc.index();
    const Place place = index.from_wire(pos);
    Json found = nullptr;
    for_each_step(program.main.steps, [&](const MainStep& step) {
        // for_each_step offers no way to stop early, so once something is found the remaining
        // visits return at once. The cheap line test comes before the span, which has to look at
        // the text.
        if (!found.is_null() || step.at.line != place.line) return;
        if (!contains(span_of(index, step.at, piece_count(step)), place)) return;
        // A jump to a file lands at its very start, as LSP counts lines and characters from 0.
        // When there is no such file, the result stays null.
        auto file_location = [&](std::string_view path) {
            if (auto file = existing_gate_file(path)) {
                const Json start{{"line", 0}, {"character", 0}};
                found = {{"uri", file_uri(*file)}, {"range", {{"start", start}, {"end", start}}}};
            }
        };
        std::visit(Overloaded{
                       [&](const MainStep::Run& s) {
                           // The jump selects the name, piece 1 of the probe's header. The probe
                           // is in this same document, so the caller's URI goes back as it came.
                           if (const ProbeDef* probe = probe_named(program, s.name)) {
                               found = {
                                   {"uri", uri},
                                   {"range", wire_range(index, piece_of(index, probe->at, 1))}};
                           }
                       },
                       [&](const MainStep::Gate& s) { file_location(s.path); },
                       [&](const MainStep::Parse& s) { file_location(s.path); },
                       [&](const MainStep::Refuse& s) { file_location(s.path); },
                       [&](const MainStep::Compile& s) { file_location(s.path); },
                       [](const auto&) {},
                   },
                   step.v);
    });
    return found;
}

Json hover(const Document& doc, WirePos pos) {
    if (!doc.analysis().program) return nullptr;
    const Program& program = *doc.analysis().program;
    const TextIndex& index = doc.index();
    const Place place = index.from_wire(pos);
    for (const ProbeDef& probe : program.probes) {
        // A header describes its own probe, even when a later definition of the same name is the
        // one a run reaches.
        if (probe.at.line == place.line) {
            const Span header = span_of(index, probe.at, 3);
            if (contains(header, place)) return hover_json(index, header, probe_summary(probe));
        }
        for (const ProbeStep& step : probe.steps) {
            if (step.at.line != place.line) continue;
            const Span span = span_of(index, step.at, piece_count(step));
            if (contains(span, place)) return hover_json(index, span, probe_step_meaning(step));
        }
    }
    Json found = nullptr;
    for_each_step(program.main.steps, [&](const MainStep& step) {
        if (!found.is_null() || step.at.line != place.line) return;
        const Span span = span_of(index, step.at, piece_count(step));
        if (contains(span, place)) found = hover_json(index, span, step_meaning(program, step));
    });
    return found;
}

Json completion(const Document& doc, WirePos pos) {
    const TextIndex& index = doc.index();
    const Place place = index.from_wire(pos);
    // Only the text left of the cursor counts, so what follows on the line changes nothing, and
    // the indentation is measured no further than the cursor. Bytes count from 0, so the offset is
    // also the length to keep.
    const std::string_view before = index.line(place.line).substr(0, place.byte);
    const std::size_t indent = indentation(before);
    const std::string_view typed = before.substr(indent);

    // The words typed so far on the line, and whether the cursor is inside a string.
    std::vector<std::string_view> words;
    bool in_string = false;
    for (std::size_t i = 0; i < typed.size();) {
        if (typed[i] == ' ') {
            ++i;
            continue;
        }
        if (typed[i] == '"') {
            // A backslash takes the next byte with it, so an escaped quote does not close the
            // string. That step of 2 can carry the end one past the text, hence the comparison
            // with >= and the min below.
            std::size_t end = i + 1;
            while (end < typed.size() && typed[end] != '"') end += typed[end] == '\\' ? 2 : 1;
            // Running off the end means the string is still open at the cursor. It also ends the
            // outer loop, so the flag can stay true only for the last word.
            in_string = end >= typed.size();
            words.push_back(typed.substr(i, std::min(end + 1, typed.size()) - i));
            i = end + 1;
            continue;
        }
        std::size_t end = i;
        while (end < typed.size() && typed[end] != ' ' && typed[end] != '"') ++end;
        words.push_back(typed.substr(i, end - i));
        i = end;
    }
    const bool mid_word = !typed.empty() && typed.back() != ' ' && !in_string;
    // Which argument the cursor is at: 0 for the first word of the line.
    const std::size_t arg = mid_word ? words.size() - 1 : words.size() - (in_string ? 1 : 0);
    const std::string_view first = words.empty() ? std::string_view() : words.front();

    std::vector<std::pair<std::string, std::string>> found;
    if (arg == 0) {
        // At column 0 the lines above do not matter, so they are searched only for an indented
        // line.
        switch (indent == 0 ? Block::top : block_of(index, place.line, indent)) {
            case Block::top:
                found = {{"probe", "define an HTTP probe"}, {"main:", "the main block"}};
                break;
            case Block::probe:
                found = {{"get", "send a GET request"},
                         {"expect status", "the latest response's status"},
                         {"expect body contains", "the latest response's body"}};
                break;
            case Block::reason:
                found = main_words;
                found.emplace_back("print reason", "the failure message");
                break;
            case Block::main:
                found = main_words;
                break;
        }
        return items(found, item_keyword);
    }
    if (arg == 1 && first == "run") {
        for (const std::string& name : probe_names_in(index)) found.emplace_back(name, "probe");
        return items(found, item_function);
    }
    if (arg == 1 && first == "expect") {
        return items({{"status", "the latest response's status"},
                      {"body contains", "the latest response's body"}},
                     item_keyword);
    }
    // File names are offered only inside an open quote, since the label is the bare name and
    // brings no quotes with it.
    if (arg == 1 && in_string &&
        (first == "gate" || first == "parse" || first == "refuse" || first == "compile")) {
        for (const std::string& name : program_files()) found.emplace_back(name, "program file");
        return items(found, item_file);
    }
    return Json::array();
}

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    // Unsigned matters here: a byte above 127 would be negative in a signed char and would print
    // with a minus sign instead of as two hex digits.
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
                           c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            // Escaping goes byte by byte: a space becomes %20, and an é in UTF-8 becomes %C3%A9.
            // The slash stays plain above so that the path keeps its parts.
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri;
}

}  // namespace tarn::lsp
