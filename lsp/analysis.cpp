/*
 * Parses a program's text and reports what is wrong with it as diagnostics whose spans point at
 * the words concerned. When parsing fails, the position is read back out of the error message and
 * nothing else is checked; otherwise a Checker walks the probes and then main's steps, and the
 * findings are sorted by where they start. The syntax tree gives only the start of each step or
 * probe, so spans are found by cutting the source line into pieces again and counting from that
 * start. The order of the walk matters: names are collected before they are looked up, and files
 * made by earlier steps count as present for later ones.
 */
#include "lsp/analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/file_io.hpp"
#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "lang/parser.hpp"
#include "run/gate_paths.hpp"

namespace tarn::lsp {

namespace {

// Capitals are left out, so each one is cut as a piece of its own.
bool is_word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The end of a string literal that opens at `i` (after its closing quote, or at the line's
// end when it is not closed).
std::size_t string_end(std::string_view line, std::size_t i) {
    // The first increment steps over the opening quote, which would otherwise end the literal at
    // once.
    for (++i; i < line.size(); ++i) {
        // The byte after a backslash is skipped, so \" does not close the literal. A backslash at
        // the very end of the line moves i past the size, and the result is still line.size().
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            return i + 1;
        }
    }
    return line.size();
}

// Needs i inside the line. The result is always greater than i, which is what lets line_pieces
// move forward on each turn.
std::size_t piece_end(std::string_view line, std::size_t i) {
    if (line[i] == '"') return string_end(line, i);
    // At least one byte is taken even if the character's length comes back as 0.
    if (!is_word_byte(line[i])) return i + std::max<std::size_t>(1, utf8_char_at(line, i).len);
    std::size_t end = i;
    while (end < line.size() && is_word_byte(line[end])) ++end;
    return end;
}

std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f') {
            // White space of more than one byte is left to space_length_at, whose length is added
            // whole so that a character is never split.
            ++i;
        } else if (std::size_t len = space_length_at(line, i); len > 0) {
            i += len;
        } else {
            break;
        }
    }
    return i;
}

// The "line:col: " of a front-end message ("parser error at 2:8: ..."), if it has one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> message_position(std::string_view message) {
    // Only the first " at " is tried. In "parser error at 2:8: ..." the digits after it give 2,
    // the colon is checked, then 8 and its colon, so the result is {2, 8}. Words there instead of
    // digits give no position.
    const std::size_t at = message.find(" at ");
    if (at == std::string_view::npos) return std::nullopt;
    const char* p = message.data() + at + 4;
    const char* end = message.data() + message.size();
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    auto [after_line, e1] = std::from_chars(p, end, line);
    // The end is tested before the byte is read, since a number may be the last thing in the
    // message.
    if (e1 != std::errc{} || after_line == end || *after_line != ':') return std::nullopt;
    auto [after_col, e2] = std::from_chars(after_line + 1, end, col);
    if (e2 != std::errc{} || after_col == end || *after_col != ':') return std::nullopt;
    return std::pair{line, col};
}

// Indexed by the step variant's index, so the words must stay in the order of its alternatives. A
// new kind of step needs its word at the same place here.
constexpr std::array<std::string_view, 12> step_words = {"run",    "print",   "exit",  "pack",
                                                         "unpack", "same",    "gate",  "parse",
                                                         "refuse", "compile", "write", "on fail"};

std::string_view step_word(const MainStep& step) { return step_words[step.v.index()]; }

// Edits (insertions, deletions, substitutions) between two short names, or `limit + 1` once
// it is clear they are further apart.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit,
                          std::vector<std::size_t>& row) {
    // The difference in length is the least number of edits possible, so names too unlike in size
    // are dismissed without filling the row. The larger size comes first because the subtraction
    // is unsigned.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) {
        return limit + 1;
    }
    row.resize(b.size() + 1);
    // The row starts as the distance from an empty name: j insertions to reach the first j bytes
    // of b.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    // One row stands for the whole table: before it is overwritten, row[j] is the value from the
    // row above, and diagonal keeps the one above and to the left. For "cat" against "cut" the row
    // goes 0 1 2 3, then 1 0 1 2, then 2 1 1 2, then 3 2 2 1, so the distance is 1.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        // The smallest value of a row never falls in later rows, so once it is over the limit the
        // final distance must be too.
        if (best > limit) return limit + 1;
    }
    return row[b.size()];
}

// Looking for a near name costs a comparison with every probe; a program of many unknown runs
// and many probes gets suggestions for its first few only.
constexpr std::size_t max_name_comparisons = 20'000;

// Made for a single check() call, since its sets fill up as it goes. It keeps views into the
// program's names and paths, so the program must outlive it; the diagnostics own their text.
class Checker {
  public:
    Checker(const Program& program, const TextIndex& index, std::vector<Diagnostic>& out)
        : program_(program), index_(index), out_(out) {}

    // defined_ has to be complete before check_step looks up a run's name, and run_names_ before
    // check_never_run. The check_step pass must follow the order of the text, because written_
    // holds only what came earlier.
    void check() {
        for (const ProbeDef& probe : program_.probes) {
            defined_.try_emplace(probe.name, &probe);
            check_probe(probe);
        }
        check_definitions();
        for_each_step(program_.main.steps, [&](const MainStep& step) { ran(step); });
        check_steps(program_.main.steps);
        for_each_step(program_.main.steps, [&](const MainStep& step) { check_step(step); });
        check_never_run();
    }

  private:
    void warn(Span span, std::string message) {
        out_.push_back({span, Severity::warning, std::move(message)});
    }
    // Both numbers count pieces from 0 at the given position, and the last one is included.
    Span pieces(SourcePos at, std::size_t first, std::size_t last) const {
        return {piece_of(index_, at, first).start, piece_of(index_, at, last).end};
    }

    void check_probe(const ProbeDef& probe) {
        for (const ProbeStep& step : probe.steps) {
            if (std::holds_alternative<ProbeStep::Get>(step.v)) {
                check_url(step, std::get<ProbeStep::Get>(step.v).url);
                continue;
            }
            if (seen_get(probe, step)) continue;
            const auto& e = std::get<ProbeStep::Expect>(step.v).expectation;
            const bool status = std::holds_alternative<Expectation::Status>(e.v);
            // An expect on the status spans three pieces from its start, one on the body four.
            warn(pieces(step.at, 0, status ? 2 : 3),
                 fmt::format("this expect comes before the probe's first get, so the probe fails "
                             "with \"expect {} before get\": put a get step before it",
                             status ? "status" : "body"));
            return;  // the probe ends there; later expects are not reached
        }
    }

    // The range runs by address from the first step up to until, so until must be an element of
    // this probe's own steps and not a copy. It is not itself tested.
    static bool seen_get(const ProbeDef& probe, const ProbeStep& until) {
        return std::any_of(&probe.steps.front(), &until, [](const ProbeStep& s) {
            return std::holds_alternative<ProbeStep::Get>(s.v);
        });
    }

    void check_url(const ProbeStep& step, std::string_view url) {
        const std::string lower = ascii_lower(url.substr(0, 8));
        if (lower.starts_with("http://") || lower.starts_with("https://")) return;
        warn(piece_of(index_, step.at, 1),
             fmt::format("this url does not begin with http:// or https://: the interpreter "
                         "guesses a scheme and the native build refuses it; write \"http://{}\" "
                         "or \"https://{}\"",
                         url, url));
    }

    static std::string ascii_lower(std::string_view text) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }

    void check_definitions() {
        std::unordered_map<std::string_view, const ProbeDef*> first;
        for (const ProbeDef& probe : program_.probes) {
            auto [it, fresh] = first.try_emplace(probe.name, &probe);
            if (fresh) continue;
            warn(piece_of(index_, probe.at, 1),
                 fmt::format("probe {} is defined again: this definition replaces the one on "
                             "line {}; rename or remove one of them",
                             probe.name, it->second->at.line));
        }
    }

    // Called for nested steps too, so a probe run only inside an on fail block still counts as
    // run.
    void ran(const MainStep& step) {
        if (const auto* run = std::get_if<MainStep::Run>(&step.v)) run_names_.insert(run->name);
    }

    void check_never_run() {
        std::unordered_set<std::string_view> told;
        for (const ProbeDef& probe : program_.probes) {
            // The insert into told keeps a name with several definitions to one warning, placed on
            // the first of them.
            if (run_names_.contains(probe.name) || !told.insert(probe.name).second) continue;
            warn(piece_of(index_, probe.at, 1),
                 fmt::format("probe {} is never run: add \"run {}\" to main, or remove the probe",
                             probe.name, probe.name));
        }
    }

    // The on fail rule, for one list of steps (each on fail block's list is checked on its own).
    void check_steps(MainSteps steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto* block = std::get_if<MainStep::OnFail>(&steps[i].v);
            if (block == nullptr) continue;
            // Comes before the test of the step in front, so that blocks nested in a well placed
            // one are checked as well. In a nested list the first step has nothing before it, even
            // when the outer block follows a run.
            check_steps(block->steps);
            if (i > 0 && std::holds_alternative<MainStep::Run>(steps[i - 1].v)) continue;
            std::string where = "no run step comes right before it";
            if (i > 0 && std::holds_alternative<MainStep::OnFail>(steps[i - 1].v)) {
                where = "it follows another on fail block";
            } else if (i > 0) {
                const std::string_view word = step_word(steps[i - 1]);
                // Of the words that can get here only exit and unpack begin with a vowel; "on
                // fail" was handled by the branch above.
                const bool vowel = word.front() == 'e' || word.front() == 'u';
                where = fmt::format("it follows {} {} step", vowel ? "an" : "a", word);
            }
            warn(pieces(steps[i].at, 0, block->reason ? 3 : 2),
                 fmt::format("this on fail block is never entered: only a failing run is caught, "
                             "and {}; move it right after a run step",
                             where));
        }
    }

    // Existence checks and the record of made files share one visit, so a gate on a file counts
    // only the write and unpack steps before it. An on fail step falls to the catch-all because
    // for_each_step visits its inner steps separately.
    void check_step(const MainStep& step) {
        std::visit(Overloaded{
                       [&](const MainStep::Run& s) { check_run(step, s.name); },
                       [&](const MainStep::Gate& s) { check_file(step, s.path); },
                       [&](const MainStep::Parse& s) { check_file(step, s.path); },
                       [&](const MainStep::Refuse& s) { check_file(step, s.path); },
                       [&](const MainStep::Compile& s) { check_file(step, s.path); },
                       [&](const MainStep::Write& s) { written_.insert(target_of(s.path)); },
                       [&](const MainStep::Unpack& s) { written_.insert(target_of(s.to)); },
                       [](const auto&) {},
                   },
                   step.v);
    }

    void check_run(const MainStep& step, std::string_view name) {
        if (defined_.contains(name)) return;
        std::string message = fmt::format("no probe named {}", name);
        if (auto near = near_name(name)) {
            message += fmt::format(": did you mean {}?", *near);
        } else {
            message += fmt::format(": define it with a \"probe {}:\" block, or fix the name", name);
        }
        warn(piece_of(index_, step.at, 1), std::move(message));
    }

    std::optional<std::string_view> near_name(std::string_view name) {
        // Two edits would make almost any name of three bytes or fewer look near, so those get
        // one.
        const std::size_t limit = name.size() <= 3 ? 1 : 2;
        std::optional<std::string_view> best;
        std::size_t best_distance = limit + 1;
        for (const auto& [candidate, probe] : defined_) {
            // The count runs over all calls. Once it is used up, the best name found so far in
            // this call still stands.
            if (comparisons_++ >= max_name_comparisons) break;
            const std::size_t d = edit_distance(name, candidate, limit, row_);
            // A distance of limit + 1 can equal best_distance while no name has been chosen yet,
            // so best is tested before it is read.
            if (d < best_distance || (d == best_distance && best && candidate < *best)) {
                best = candidate;
                best_distance = d;
            }
        }
        if (best_distance > limit) return std::nullopt;
        return best;
    }

    void check_file(const MainStep& step, std::string_view path) {
        // The disk is searched once for each distinct path. Only that answer is kept; whether a
        // step has made the file is asked anew each time, since it changes along the walk.
        auto [it, fresh] = file_found_.try_emplace(path, false);
        if (fresh) {
            auto hit = find_gate_candidate(project_root(), path);
            it->second = hit.has_value() && tarn::is_regular_file(*hit);
        }
        // A file an earlier step makes is there when this step runs.
        if (it->second || written_.contains(target_of(path))) return;
        const std::string_view word = step_word(step);
        if (fs::path(path).is_absolute()) {
            warn(piece_of(index_, step.at, 1),
                 fmt::format("{} file {} does not exist: fix the path", word, path));
            return;
        }
        std::string folders;
        for (std::string_view folder : gate_search_folders()) {
            // The project root is named separately in the message, so an empty folder entry would
            // only add a stray comma.
            if (folder.empty()) continue;
            if (!folders.empty()) folders += ", ";
            folders += folder;
        }
        warn(piece_of(index_, step.at, 1),
             fmt::format("{} file {} resolves to no file: looked in {} and its {}; fix the name, "
                         "or give an absolute path",
                         word, path, project_root().string(), folders));
    }

    // Where a write or unpack step puts its file (and the first place a gate looks).
    static std::string target_of(std::string_view path) {
        // Normalising works on the text alone, so it suits files that do not exist yet, and
        // "out/./a" and "out/a" compare equal.
        const fs::path p{path};
        return (p.is_absolute() ? p : project_root() / p).lexically_normal().string();
    }

    const Program& program_;
    const TextIndex& index_;
    std::vector<Diagnostic>& out_;
    std::map<std::string_view, const ProbeDef*> defined_;  // ordered: suggestions are stable
    std::unordered_set<std::string_view> run_names_;
    std::unordered_map<std::string_view, bool> file_found_;
    // Owns its strings, unlike the sets of views above, because target_of returns temporaries.
    std::unordered_set<std::string> written_;  // files made by the steps checked so far
    std::size_t comparisons_ = 0;
    std::vector<std::size_t> row_;  // edit_distance's one row, kept between calls
};

void add_parse_error(const std::string& message, const TextIndex& index,
                     std::vector<Diagnostic>& out) {
    Place start = index.end();
    if (auto pos = message_position(message); pos && pos->first > 0) {
        start = index.from_column(pos->first, pos->second);
    }
    // The span covers the token at fault, or the one character the lexer stopped at.
    auto next = line_pieces(index, start, 1);
    Place end = next.empty() ? start : next.front().end;
    const std::string_view line = index.line(start.line);
    // No piece is found at a # or at the end of the line. A # at byte 4 gets the span 4 to 5; at
    // the end of the line the span stays empty.
    if (next.empty() && start.byte < line.size()) {
        end.byte += static_cast<std::uint32_t>(
            std::max<std::size_t>(1, utf8_char_at(line, start.byte).len));
    }
    const Span span{start, end};
    out.push_back({span, Severity::error, message});
    // The one lexer error whose cause is not in its words: a comment after code.
    if (message.starts_with("lexer error") && message.ends_with("unexpected character '#'")) {
        out.push_back({span, Severity::information,
                       "a # after a blank starts no comment (only one at the start of a line or "
                       "right after a token does): put the comment on a line of its own"});
    }
}

}  // namespace

// Gives at most max pieces and never leaves the line. For "run ab # x" from byte 0 the spans are 0
// to 3 and 4 to 6, and the # ends the search. A # inside a string does not, as the string is taken
// as one piece.
std::vector<Span> line_pieces(const TextIndex& index, Place from, std::size_t max) {
    std::vector<Span> found;
    const std::string_view line = index.line(from.line);
    std::size_t i = from.byte;
    while (found.size() < max) {
        i = skip_blanks(line, i);
        if (i >= line.size() || line[i] == '#') break;
        const std::size_t end = piece_end(line, i);
        found.push_back({{from.line, static_cast<std::uint32_t>(i)},
                         {from.line, static_cast<std::uint32_t>(end)}});
        i = end;
    }
    return found;
}

Place place_of(const TextIndex& index, SourcePos at) { return index.from_column(at.line, at.col); }

// Counts from 0. In "run ab" piece 1 is bytes 4 to 6; asking for more pieces than the line has
// gives an empty span at its end, so callers always get a usable place.
Span piece_of(const TextIndex& index, SourcePos at, std::size_t n) {
    const Place start = place_of(index, at);
    auto found = line_pieces(index, start, n + 1);
    if (found.size() > n) return found[n];
    const Place line_end{start.line, static_cast<std::uint32_t>(index.line(start.line).size())};
    return {line_end, line_end};
}

// A block is visited before the steps inside it, and those before whatever follows the block,
// which is the order of the text.
void for_each_step(MainSteps steps, const std::function<void(const MainStep&)>& visit) {
    for (const MainStep& step : steps) {
        visit(step);
        if (const auto* block = std::get_if<MainStep::OnFail>(&step.v)) {
            for_each_step(block->steps, visit);
        }
    }
}

Analysis analyse(std::string_view text, const TextIndex& index) {
    Analysis analysis{parse(text), {}};
    if (!analysis.program) {
        add_parse_error(analysis.program.error(), index, analysis.diagnostics);
        return analysis;
    }
    Checker(*analysis.program, index, analysis.diagnostics).check();
    // Stable, so diagnostics that start at the same place keep the order in which the checks added
    // them.
    std::stable_sort(
        analysis.diagnostics.begin(), analysis.diagnostics.end(),
        [](const Diagnostic& a, const Diagnostic& b) { return a.span.start < b.span.start; });
    return analysis;
}

}  // namespace tarn::lsp
