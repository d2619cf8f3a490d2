// The syntax tree of a Tarn program, and its printed form.
//
// A program is a list of probes (named HTTP checks) and one main block of steps. The tree
// holds exactly what the grammar says and validates nothing more: probe names may repeat, a
// run may name a missing probe, paths are not looked at. Steps are closed sums (std::variant),
// so every consumer handles every kind or fails to compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn {

struct Expectation {
    struct Status {
        std::int64_t code;
    };
    struct BodyContains {
        std::string text;
    };
    std::variant<Status, BodyContains> v;
};

struct ProbeStep {
    struct Get {
        std::string url;
    };
    struct Expect {
        Expectation expectation;
    };
    std::variant<Get, Expect> v;
};

struct ProbeDef {
    std::string name;
    std::vector<ProbeStep> steps;
};

struct MainStep {
    struct Run {
        std::string name;
    };
    // print "text", or print reason (the failure reason of the block) when `text` holds no
    // value; an empty text is still a text.
    struct Print {
        std::optional<std::string> text;
        bool is_reason() const { return !text.has_value(); }
    };
    struct Exit {
        std::int64_t code;
    };
    struct Pack {
        std::string from, to;
    };
    struct Unpack {
        std::string from, to;
    };
    struct Same {
        std::string left, right;
    };
    struct Gate {
        std::string path;
    };
    struct Parse {
        std::string path;
    };
    struct Refuse {
        std::string path;
    };
    struct Compile {
        std::string path;
    };
    struct Write {
        std::string path, text;
    };
    struct OnFail {
        bool reason;
        std::vector<MainStep> steps;
    };
    std::variant<Run, Print, Exit, Pack, Unpack, Same, Gate, Parse, Refuse, Compile, Write, OnFail>
        v;
};

struct MainDef {
    std::vector<MainStep> steps;
};

struct Program {
    std::vector<ProbeDef> probes;
    MainDef main;
};

// The printed form of the program: probes first (in file order), then main, one step a line.
std::string format_program(const Program& program);

}  // namespace tarn
