/*
 * Turns a Program into its text, the probes first and then the main block. format_program owns the
 * string and puts two spaces before each top-level step. A probe step comes back as a finished
 * string, while a main step is appended to the caller's string, because on fail blocks nest and
 * recurse. Both helpers visit a variant with one lambda per alternative, so a new kind of step
 * does not compile until it is given its text here.
 */
#include "ast.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace tarn {

namespace {

// Quoted arguments are printed between double quotes as they are, without escaping.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string format_probe_step(const ProbeStep& step) {
    return std::visit(Overloaded{
                          [](const ProbeStep::Get& s) { return "get " + quoted(s.url); },
                          [](const ProbeStep::Expect& s) {
                              return std::visit(
                                  Overloaded{[](const Expectation::Status& e) {
                                                 return fmt::format("expect status {}", e.code);
                                             },
                                             [](const Expectation::BodyContains& e) {
                                                 return "expect body contains " + quoted(e.text);
                                             }},
                                  s.expectation.v);
                          },
                      },
                      step.v);
}

// Appends rather than returns, so a deep on fail block is not copied once per level.
void append_main_step(std::string& text, const MainStep& step) {
    // Handled before the visit because it appends piece by piece and recurses, where the lambdas
    // below each return one whole string.
    if (const auto* block = std::get_if<MainStep::OnFail>(&step.v)) {
        // Inner steps of every depth print at the same four spaces.
        text += block->reason ? "on fail reason:" : "on fail:";
        // The newline goes before each inner step, so the block ends without one, as a plain step
        // does, and the caller adds it. A block holding exit 1 appends "on fail:", a newline, four
        // spaces and "exit 1"; an empty block appends its header alone.
        for (const auto& inner : block->steps) {
            text += "\n    ";
            append_main_step(text, inner);
        }
        return;
    }
    auto two = [](std::string_view word, const std::string& a, const std::string& b) {
        return fmt::format("{} {} {}", word, quoted(a), quoted(b));
    };
    auto one = [](std::string_view word, const std::string& a) {
        return fmt::format("{} {}", word, quoted(a));
    };
    text += std::visit(Overloaded{
                           [](const MainStep::Run& s) { return "run " + s.name; },
                           [](const MainStep::Print& s) {
                               // The text is dereferenced only when is_reason() is false, so a
                               // step without text must report true there.
                               return s.is_reason() ? std::string("print reason")
                                                    : "print " + quoted(*s.text);
                           },
                           [](const MainStep::Exit& s) { return fmt::format("exit {}", s.code); },
                           [&](const MainStep::Pack& s) { return two("pack", s.from, s.to); },
                           [&](const MainStep::Unpack& s) { return two("unpack", s.from, s.to); },
                           [&](const MainStep::Same& s) { return two("same", s.left, s.right); },
                           [&](const MainStep::Gate& s) { return one("gate", s.path); },
                           [&](const MainStep::Parse& s) { return one("parse", s.path); },
                           [&](const MainStep::Refuse& s) { return one("refuse", s.path); },
                           [&](const MainStep::Compile& s) { return one("compile", s.path); },
                           [&](const MainStep::Write& s) { return two("write", s.path, s.text); },
                           [](const MainStep::OnFail&) { return std::string(); },  // appended above
                       },
                       step.v);
}

}  // namespace

std::string format_program(const Program& program) {
    std::string text;
    for (const auto& probe : program.probes) {
        text += fmt::format("probe {}:\n", probe.name);
        for (const auto& step : probe.steps) text += "  " + format_probe_step(step) + "\n";
    }
    // Printed even when main has no steps: an empty program gives "main:" and a newline.
    text += "main:\n";
    for (const auto& step : program.main.steps) {
        text += "  ";
        append_main_step(text, step);
        text += "\n";
    }
    return text;
}

}  // namespace tarn
