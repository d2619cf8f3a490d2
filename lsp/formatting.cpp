/*
 * Turns a parsed document into its fixed layout as one edit, or gives a reason for refusing. The
 * printed form is parsed again and compared with the original tree, so an edit goes out only when
 * both texts give the same program. The comparison goes down both trees side by side and looks at
 * names, texts, codes and paths, leaving source positions out because a new layout moves them. A
 * document that does not parse yields neither an edit nor a reason.
 */
#include "lsp/formatting.hpp"

#include <algorithm>
#include <variant>

#include "base/overloaded.hpp"
#include "lang/parser.hpp"
#include "lsp/features.hpp"

namespace tarn::lsp {

namespace {

// Declared ahead because the two functions call each other: an on fail step holds a list of steps.
bool steps_equal(MainSteps a, MainSteps b);

bool step_equal(const MainStep& a, const MainStep& b) {
    // The kinds must match before the visit, since each std::get on b throws when b holds another
    // alternative.
    if (a.v.index() != b.v.index()) return false;
    return std::visit(
        Overloaded{
            [&](const MainStep::Run& x) { return x.name == std::get<MainStep::Run>(b.v).name; },
            [&](const MainStep::Print& x) { return x.text == std::get<MainStep::Print>(b.v).text; },
            [&](const MainStep::Exit& x) { return x.code == std::get<MainStep::Exit>(b.v).code; },
            [&](const MainStep::Pack& x) {
                const auto& y = std::get<MainStep::Pack>(b.v);
                return x.from == y.from && x.to == y.to;
            },
            [&](const MainStep::Unpack& x) {
                const auto& y = std::get<MainStep::Unpack>(b.v);
                return x.from == y.from && x.to == y.to;
            },
            [&](const MainStep::Same& x) {
                const auto& y = std::get<MainStep::Same>(b.v);
                return x.left == y.left && x.right == y.right;
            },
            [&](const MainStep::Gate& x) { return x.path == std::get<MainStep::Gate>(b.v).path; },
            [&](const MainStep::Parse& x) { return x.path == std::get<MainStep::Parse>(b.v).path; },
            [&](const MainStep::Refuse& x) {
                return x.path == std::get<MainStep::Refuse>(b.v).path;
            },
            [&](const MainStep::Compile& x) {
                return x.path == std::get<MainStep::Compile>(b.v).path;
            },
            [&](const MainStep::Write& x) {
                const auto& y = std::get<MainStep::Write>(b.v);
                return x.path == y.path && x.text == y.text;
            },
            [&](const MainStep::OnFail& x) {
                const auto& y = std::get<MainStep::OnFail>(b.v);
                return x.reason == y.reason && steps_equal(x.steps, y.steps);
            },
        },
        a.v);
}

bool steps_equal(MainSteps a, MainSteps b) {
    // Giving both ends makes lists of different lengths unequal, instead of reading past the
    // shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), step_equal);
}

bool probe_step_equal(const ProbeStep& a, const ProbeStep& b) {
    if (a.v.index() != b.v.index()) return false;
    if (const auto* get = std::get_if<ProbeStep::Get>(&a.v)) {
        return get->url == std::get<ProbeStep::Get>(b.v).url;
    }
    const auto& x = std::get<ProbeStep::Expect>(a.v).expectation;
    const auto& y = std::get<ProbeStep::Expect>(b.v).expectation;
    if (x.v.index() != y.v.index()) return false;
    if (const auto* s = std::get_if<Expectation::Status>(&x.v)) {
        return s->code == std::get<Expectation::Status>(y.v).code;
    }
    return std::get<Expectation::BodyContains>(x.v).text ==
           std::get<Expectation::BodyContains>(y.v).text;
}

// Whether a line holds a comment: a # outside a string.
bool has_comment(std::string_view line) {
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // An escaped character is skipped along with its backslash. Otherwise an escaped quote
        // would seem to end the string, and a # after it would be taken for a comment.
        if (in_string && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            in_string = !in_string;
        } else if (!in_string && line[i] == '#') {
            return true;
        }
    }
    return false;
}

}  // namespace

Formatting formatting(const Document& doc) {
    Formatting result;
    if (!doc.analysis().program) return result;
    const Program& program = *doc.analysis().program;
    const std::string fixed = format_program(program);
    // A text already in the fixed form needs no edit and is not a refusal; testing this first also
    // spares it the second parse.
    if (fixed == doc.text()) return result;
    for (std::uint32_t line = 1; line <= doc.index().line_count(); ++line) {
        if (has_comment(doc.index().line(line))) {
            result.refused =
                "not formatted: the fixed form has no comments, and this file's would be lost";
            return result;
        }
    }
    auto again = parse(fixed);
    if (!again || !same_program(program, *again)) {
        result.refused =
            "not formatted: the fixed form of this file's nested on fail blocks is another "
            "program";
        return result;
    }
    const Span whole{{1, 0}, doc.index().end()};
    result.edits.push_back({{"range", wire_range(doc.index(), whole)}, {"newText", fixed}});
    return result;
}

bool same_program(const Program& a, const Program& b) {
    auto probe_equal = [](const ProbeDef& x, const ProbeDef& y) {
        return x.name == y.name && std::equal(x.steps.begin(), x.steps.end(), y.steps.begin(),
                                              y.steps.end(), probe_step_equal);
    };
    // Probes are compared in order, so swapping two of them makes another program. Where main
    // stands among them is not compared: a text that only moves main past a probe still counts as
    // the same.
    return std::equal(a.probes.begin(), a.probes.end(), b.probes.begin(), b.probes.end(),
                      probe_equal) &&
           steps_equal(a.main.steps, b.main.steps);
}

}  // namespace tarn::lsp
