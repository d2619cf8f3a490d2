/*
 * Turns a parsed program back into text and passes that text to a callback in pieces.
 * print_program walks the probes and then the main block, writing headers, indentation and line
 * ends itself, while Printer appends the words of each step to the same buffer. After each step of
 * a probe or of main the buffer is checked and, once full enough, handed on; a last flush sends
 * the rest. format_program runs the same walk and joins the pieces into one string.
 */
#include "lang/ast.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <string_view>

#include "base/overloaded.hpp"

namespace tarn {

namespace {

// Builds the printed form a piece at a time in one buffer, handed on whenever it fills: a large
// program prints without a string per step and without holding its whole printed form.
class Printer {
  public:
    // Only a reference to `write` is kept, so the callable must outlive the printer.
    explicit Printer(const std::function<void(std::string_view)>& write) : write_(write) {
        // Room for 80 KiB, a quarter more than a piece, so the step that crosses the 64 KiB mark
        // seldom makes the buffer grow.
        text.reserve(piece_len + piece_len / 4);
    }

    std::string text;

    // Called between steps: hands the buffer on once it holds a piece.
    void flush_if_full() {
        // The check comes after a whole line, so a piece ends at a line end and may exceed
        // piece_len: 65,530 bytes plus a 20-byte line go out as one piece of 65,550.
        if (text.size() >= piece_len) flush();
    }
    void flush() {
        // The view passed on is good only during the call, since the buffer is cleared and
        // refilled right after. The buffer is empty here when the last step has just triggered a
        // flush.
        if (!text.empty()) write_(text);
        text.clear();
    }

    void probe_step(const ProbeStep& step) {
        std::visit(Overloaded{
                       [&](const ProbeStep::Get& s) {
                           words("get");
                           quoted(s.url);
                       },
                       [&](const ProbeStep::Expect& s) { expectation(s.expectation); },
                   },
                   step.v);
    }

    // Appends the step without its leading indentation or final line end; the caller adds both.
    void main_step(const MainStep& step) {
        std::visit(Overloaded{
                       [&](const MainStep::Run& s) {
                           words("run");
                           bare(s.name);
                       },
                       [&](const MainStep::Print& s) {
                           if (s.is_reason()) {
                               words("print reason");
                           } else {
                               words("print");
                               // Reading the optional is valid here because is_reason() has ruled
                               // out the missing value; an empty text prints as a pair of quotes.
                               quoted(*s.text);
                           }
                       },
                       [&](const MainStep::Exit& s) {
                           words("exit");
                           number(s.code);
                       },
                       [&](const MainStep::Pack& s) {
                           words("pack");
                           quoted(s.from);
                           quoted(s.to);
                       },
                       [&](const MainStep::Unpack& s) {
                           words("unpack");
                           quoted(s.from);
                           quoted(s.to);
                       },
                       [&](const MainStep::Same& s) {
                           words("same");
                           quoted(s.left);
                           quoted(s.right);
                       },
                       [&](const MainStep::Gate& s) {
                           words("gate");
                           quoted(s.path);
                       },
                       [&](const MainStep::Parse& s) {
                           words("parse");
                           quoted(s.path);
                       },
                       [&](const MainStep::Refuse& s) {
                           words("refuse");
                           quoted(s.path);
                       },
                       [&](const MainStep::Compile& s) {
                           words("compile");
                           quoted(s.path);
                       },
                       [&](const MainStep::Write& s) {
                           words("write");
                           quoted(s.path);
                           quoted(s.text);
                       },
                       [&](const MainStep::OnFail& s) {
                           words(s.reason ? "on fail reason:" : "on fail:");
                           // Inner steps of every depth print at the same four spaces.
                           for (const auto& inner : s.steps) {
                               // The line end goes before each inner step because the caller ends
                               // the last line. A block holding `exit 1` gives "on fail:", then a
                               // line end, four spaces and "exit 1"; an empty block stays on one
                               // line.
                               text += "\n    ";
                               // Recursion puts a whole block into the buffer before the next size
                               // check, so one large block makes one large piece.
                               main_step(inner);
                           }
                       },
                   },
                   step.v);
    }

  private:
    void expectation(const Expectation& e) {
        std::visit(Overloaded{
                       [&](const Expectation::Status& s) {
                           words("expect status");
                           number(s.code);
                       },
                       [&](const Expectation::BodyContains& s) {
                           words("expect body contains");
                           quoted(s.text);
                       },
                   },
                   e.v);
    }

    void words(std::string_view w) { text += w; }
    // Each argument follows one blank; quoted ones are wrapped as they are, without escaping.
    void quoted(std::string_view arg) {
        text += " \"";
        text += arg;
        text += '"';
    }
    void bare(std::string_view arg) {
        text += ' ';
        text += arg;
    }
    // Formats straight into the buffer, with no temporary string; -1 becomes " -1".
    void number(std::int64_t n) { fmt::format_to(std::back_inserter(text), " {}", n); }

    static constexpr std::size_t piece_len = 64 * 1024;
    const std::function<void(std::string_view)>& write_;
};

}  // namespace

void print_program(const Program& program, const std::function<void(std::string_view)>& write) {
    Printer printer(write);
    // An alias of the printer's own buffer, so headers and steps land in it in print order.
    std::string& text = printer.text;
    for (const auto& probe : program.probes) {
        text += "probe ";
        text += probe.name;
        text += ":\n";
        for (const auto& step : probe.steps) {
            text += "  ";
            printer.probe_step(step);
            text += '\n';
            printer.flush_if_full();
        }
    }
    // Written even when main has no steps, and after the probes wherever main stood in the source,
    // as the tree doesn't record that position.
    text += "main:\n";
    for (const auto& step : program.main.steps) {
        text += "  ";
        printer.main_step(step);
        text += '\n';
        printer.flush_if_full();
    }
    printer.flush();
}

std::string format_program(const Program& program) {
    std::string text;
    // Each piece has to be copied here, because the printer reuses its buffer for the next one.
    print_program(program, [&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace tarn
