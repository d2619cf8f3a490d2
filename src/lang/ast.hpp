// The syntax tree of a Tarn program, and its printed form.
//
// A program is a list of probes (named HTTP checks) and one main block of steps. The tree
// holds exactly what the grammar says and validates nothing more: probe names may repeat, a
// run may name a missing probe, paths are not looked at. Steps are closed sums (std::variant),
// so every consumer handles every kind or fails to compile.
//
// Texts and lists are views into memory that the Program owns (`arena`): a large program is
// hundreds of thousands of steps, and the tree is allocated in a few large blocks rather than
// a list and a string at a time. Copies of a Program share that memory; a tree made by hand
// (tests) views whatever holds its parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarn {

class TreeArena;

// Where a definition or a step begins in the program text: the line and column of its first
// keyword as the lexer counts them (from 1; columns in characters), or 0:0 in a tree made by
// hand. Only tools that point into the text read it; the printer and the runners do not.
struct SourcePos {
    std::uint32_t line = 0;
    std::uint32_t col = 0;
};

struct Expectation {
    struct Status {
        std::int64_t code;
    };
    struct BodyContains {
        std::string_view text;
    };
    std::variant<Status, BodyContains> v;
};

struct ProbeStep {
    struct Get {
        std::string_view url;
    };
    struct Expect {
        Expectation expectation;
    };
    std::variant<Get, Expect> v;
    SourcePos at{};
};

struct ProbeDef {
    std::string_view name;
    std::span<const ProbeStep> steps;
    SourcePos at{};
};

struct MainStep {
    struct Run {
        std::string_view name;
    };
    // print "text", or print reason (the failure reason of the block) when `text` holds no
    // value; an empty text is still a text.
    struct Print {
        std::optional<std::string_view> text;
        bool is_reason() const { return !text.has_value(); }
    };
    struct Exit {
        std::int64_t code;
    };
    struct Pack {
        std::string_view from, to;
    };
    struct Unpack {
        std::string_view from, to;
    };
    struct Same {
        std::string_view left, right;
    };
    struct Gate {
        std::string_view path;
    };
    struct Parse {
        std::string_view path;
    };
    struct Refuse {
        std::string_view path;
    };
    struct Compile {
        std::string_view path;
    };
    struct Write {
        std::string_view path, text;
    };
    struct OnFail {
        bool reason;
        std::span<const MainStep> steps;
    };
    std::variant<Run, Print, Exit, Pack, Unpack, Same, Gate, Parse, Refuse, Compile, Write, OnFail>
        v;
    SourcePos at{};
};

using MainSteps = std::span<const MainStep>;

struct MainDef {
    MainSteps steps;
    SourcePos at{};
};

struct Program {
    std::span<const ProbeDef> probes;
    MainDef main;
    std::shared_ptr<const TreeArena> arena;  // what the parser's trees view
};

// The printed form of the program: probes first (in file order), then main, one step a line.
// It is handed to `write` a piece at a time, as it is made.
void print_program(const Program& program, const std::function<void(std::string_view)>& write);

// The printed form as one string.
std::string format_program(const Program& program);

}  // namespace tarn
