/*
 * Builds the program tree by recursive descent with one token of lookahead. parse first scans the
 * text for a lexer error, and a Parser then pulls the same tokens again; its unchecked reads
 * depend on that first scan. program picks probe or main blocks by their first token, and
 * parse_main_steps, main_step and on_fail_step call one another for nested blocks. The methods
 * share the current token, so each one must leave it at the first token it did not use. A failure
 * is a finished message that callers hand up without adding to it.
 */
#include "parser.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "lexer.hpp"

namespace tarn {

namespace {

// On fail blocks nest by recursion, in the parser and in everything that walks the tree; a
// bound keeps a hostile file from exhausting the stack.
constexpr std::size_t max_block_depth = 256;

// The error is the complete text shown to the user, position included, so it is built where the
// token at fault is still known.
template <typename T>
using Result = std::expected<T, std::string>;

// Holds one token at a time, pulled from the lexer as parsing goes, so that memory follows
// the tree and not the number of tokens (a file of 50 million colons is 50 million tokens).
// The caller has lexed the whole text once already, so the lexer cannot fail here.
class Parser {
  public:
    // Loads the first token at once, because every other method starts by looking at the current
    // one.
    explicit Parser(std::string_view text) : lexer_(text) { current_ = pull(); }

    Result<Program> program();

  private:
    // Dereferences the lexer's result without a check. That is defined only for text that
    // first_lexer_error has already passed, so a Parser must not be built on text that has not
    // been scanned.
    Token pull() { return std::move(*lexer_.next_token()); }
    // The reference points into the parser, and the next advance may overwrite what it refers to.
    // Copy the token first if it is needed after advancing.
    const Token& current() const { return past_end_ ? past_end_token_ : current_; }
    TokenTag tag() const { return current().kind.tag; }
    bool at(TokenTag t) const { return tag() == t; }
    // The lexer repeats Eof forever; the parser sees one Eof, then the past-the-end token.
    void advance() {
        // No token is pulled after Eof. The tag stays Eof from here on, so the loops that test for
        // it still stop; only the position changes.
        if (current_.kind.tag == TokenTag::Eof) {
            past_end_ = true;
        } else {
            current_ = pull();
        }
    }
    void skip_newlines() {
        while (at(TokenTag::Newline)) advance();
    }
    // Takes one newline at most and does not complain if there is none, so the last step of a
    // block may be followed directly by its Dedent. Further blank lines are left to the step
    // loops.
    void optional_newline() {
        if (at(TokenTag::Newline)) advance();
    }

    std::string err(std::string_view message) const { return err_at(current(), message); }
    // Takes the token explicitly for callers such as consume_as, which have already moved on and
    // would otherwise report the position of the following token.
    static std::string err_at(const Token& token, std::string_view message) {
        return fmt::format("parser error at {}:{}: {}", token.line, token.col, message);
    }

    Result<void> expect(TokenTag wanted);
    Result<Token> consume_as(TokenTag wanted, std::string_view what);
    Result<std::string> expect_ident();
    Result<std::string> expect_string();
    Result<std::int64_t> expect_int();

    Result<ProbeDef> probe_def();
    Result<ProbeStep> probe_step();
    Result<MainDef> main_def();
    Result<std::vector<MainStep>> parse_main_steps(bool in_reason_block, std::size_t depth);
    Result<MainStep> main_step(bool in_reason_block, std::size_t depth);
    Result<MainStep> on_fail_step(std::size_t depth);

    Lexer lexer_;
    Token current_;
    bool past_end_ = false;
    // Set as soon as a main block begins. It serves two checks: main_def refuses a second block,
    // and program refuses a text with none.
    bool seen_main_ = false;
    // What the helpers see past the end of the tokens: Eof at 0:0.
    const Token past_end_token_{TokenKind(TokenTag::Eof), 0, 0};
};

// On a mismatch the token stays where it is, unlike in consume_as, so the message can be built
// from current().
Result<void> Parser::expect(TokenTag wanted) {
    if (at(wanted)) {
        advance();
        return {};
    }
    return std::unexpected(
        err(fmt::format("expected {}, got {}", tag_name(wanted), current().kind.display())));
}

// Consumes the current token whatever it is; fails unless it has the wanted tag.
Result<Token> Parser::consume_as(TokenTag wanted, std::string_view what) {
    // A copy, since advance replaces the token that current() refers to, and both the message and
    // the returned value need the old one.
    Token token = current();
    advance();
    if (token.kind.tag != wanted) {
        return std::unexpected(
            err_at(token, fmt::format("expected {}, got {}", what, token.kind.display())));
    }
    return token;
}

Result<std::string> Parser::expect_ident() {
    auto token = consume_as(TokenTag::Ident, "identifier");
    if (!token) return std::unexpected(std::move(token.error()));
    // The token is this function's own copy, so its text can be moved out and not copied again.
    return std::move(token->kind.text);
}

Result<std::string> Parser::expect_string() {
    auto token = consume_as(TokenTag::StringLit, "string");
    if (!token) return std::unexpected(std::move(token.error()));
    return std::move(token->kind.text);
}

// The tag check in consume_as comes first, so value is read from an Int token only. The number is
// passed on as lexed.
Result<std::int64_t> Parser::expect_int() {
    auto token = consume_as(TokenTag::Int, "integer");
    if (!token) return std::unexpected(std::move(token.error()));
    return token->kind.value;
}

// Probes and main may come in either order, and probes keep the order of the text. Anything else
// at the top level, such as a stray Indent, ends the parse.
Result<Program> Parser::program() {
    Program program;
    while (true) {
        skip_newlines();
        if (at(TokenTag::Eof)) break;
        if (at(TokenTag::Probe)) {
            auto probe = probe_def();
            if (!probe) return std::unexpected(std::move(probe.error()));
            program.probes.push_back(std::move(*probe));
        } else if (at(TokenTag::Main)) {
            auto main = main_def();
            if (!main) return std::unexpected(std::move(main.error()));
            program.main = std::move(*main);
        } else {
            return std::unexpected(
                err(fmt::format("expected probe or main, got {}", current().kind.display())));
        }
    }
    // Can be decided only at Eof, as main may be the last block. Empty text ends up here too.
    if (!seen_main_) return std::unexpected(std::string("missing main block"));
    return program;
}

// Reads the keyword, a name, a colon, an indented list of steps and the closing Dedent. An Indent
// followed at once by a Dedent gives a probe with no steps.
Result<ProbeDef> Parser::probe_def() {
    ProbeDef probe;
    if (auto ok = expect(TokenTag::Probe); !ok) return std::unexpected(ok.error());
    auto name = expect_ident();
    if (!name) return std::unexpected(name.error());
    probe.name = std::move(*name);
    if (auto ok = expect(TokenTag::Colon); !ok) return std::unexpected(ok.error());
    skip_newlines();
    if (auto ok = expect(TokenTag::Indent); !ok) return std::unexpected(ok.error());
    // Stopping at Eof as well keeps an unclosed block from looping; the expect for Dedent below
    // then reports it.
    while (!at(TokenTag::Dedent) && !at(TokenTag::Eof)) {
        skip_newlines();
        if (at(TokenTag::Dedent)) break;
        auto step = probe_step();
        if (!step) return std::unexpected(step.error());
        probe.steps.push_back(std::move(*step));
        // Blank lines after a step go before the loop test, so that a Dedent or Eof behind them
        // ends the block and is not taken for a step.
        skip_newlines();
    }
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    return probe;
}

Result<ProbeStep> Parser::probe_step() {
    if (at(TokenTag::Get)) {
        advance();
        auto url = expect_string();
        if (!url) return std::unexpected(url.error());
        optional_newline();
        return ProbeStep{ProbeStep::Get{std::move(*url)}};
    }
    if (!at(TokenTag::Expect)) {
        return std::unexpected(
            err(fmt::format("expected get or expect in probe, got {}", current().kind.display())));
    }
    advance();
    // Starts empty because the kind of expectation is not known yet. Each branch below either
    // fills it or returns an error, which is what makes the dereference at the end valid.
    std::optional<Expectation> expectation;
    if (at(TokenTag::Status)) {
        advance();
        auto code = expect_int();
        if (!code) return std::unexpected(code.error());
        expectation = Expectation{Expectation::Status{*code}};
    } else if (at(TokenTag::Body)) {
        advance();
        if (auto ok = expect(TokenTag::Contains); !ok) return std::unexpected(ok.error());
        auto text = expect_string();
        if (!text) return std::unexpected(text.error());
        expectation = Expectation{Expectation::BodyContains{std::move(*text)}};
    } else {
        return std::unexpected(err(
            fmt::format("expected status or body in expect, got {}", current().kind.display())));
    }
    optional_newline();
    return ProbeStep{ProbeStep::Expect{std::move(*expectation)}};
}

Result<MainDef> Parser::main_def() {
    // Checked before anything is consumed, so the message points at the second main keyword.
    if (seen_main_) return std::unexpected(err("duplicate main block"));
    seen_main_ = true;
    if (auto ok = expect(TokenTag::Main); !ok) return std::unexpected(ok.error());
    if (auto ok = expect(TokenTag::Colon); !ok) return std::unexpected(ok.error());
    skip_newlines();
    if (auto ok = expect(TokenTag::Indent); !ok) return std::unexpected(ok.error());
    // Steps directly under main are outside any reason block and at depth 0, meaning no on fail
    // block encloses them.
    auto steps = parse_main_steps(false, 0);
    if (!steps) return std::unexpected(steps.error());
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    return MainDef{std::move(*steps)};
}

// Serves both main and on fail bodies. It stops in front of the Dedent and leaves it to the
// caller, which opened the block and must also close it.
Result<std::vector<MainStep>> Parser::parse_main_steps(bool in_reason_block, std::size_t depth) {
    std::vector<MainStep> steps;
    while (!at(TokenTag::Dedent) && !at(TokenTag::Eof)) {
        skip_newlines();
        if (at(TokenTag::Dedent)) break;
        auto step = main_step(in_reason_block, depth);
        if (!step) return std::unexpected(std::move(step.error()));
        steps.push_back(std::move(*step));
        skip_newlines();
    }
    return steps;
}

Result<MainStep> Parser::main_step(bool in_reason_block, std::size_t depth) {
    const TokenTag keyword = tag();
    // Both string helpers step over the keyword themselves, so a case that uses one must not
    // advance first.
    auto one_string = [&]() -> Result<std::string> {
        advance();
        auto text = expect_string();
        if (text) optional_newline();
        return text;
    };
    auto two_strings = [&]() -> Result<std::pair<std::string, std::string>> {
        advance();
        auto first = expect_string();
        if (!first) return std::unexpected(first.error());
        auto second = expect_string();
        if (!second) return std::unexpected(second.error());
        optional_newline();
        return std::pair{std::move(*first), std::move(*second)};
    };
    // Passes an error through or turns the value into a step. It moves out of its argument even
    // when that is a named variable, so name, text and code are spent after the call.
    auto wrap = [](auto&& result, auto make) -> Result<MainStep> {
        if (!result) return std::unexpected(std::move(result.error()));
        return MainStep{make(std::move(*result))};
    };

    switch (keyword) {
        case TokenTag::Run: {
            advance();
            auto name = expect_ident();
            if (name) optional_newline();
            return wrap(name, [](std::string n) { return MainStep::Run{std::move(n)}; });
        }
        case TokenTag::Print: {
            advance();
            if (at(TokenTag::Reason)) {
                // Only the nearest block counts: a plain on fail inside an on fail reason block
                // passes false down, and print reason is refused there.
                if (!in_reason_block) {
                    return std::unexpected(
                        err("print reason only allowed inside on fail reason block"));
                }
                advance();
                optional_newline();
                // No text stands for the failure reason, which keeps it distinct from printing an
                // empty string.
                return MainStep{MainStep::Print{std::nullopt}};
            }
            auto text = expect_string();
            if (text) optional_newline();
            return wrap(text, [](std::string t) { return MainStep::Print{std::move(t)}; });
        }
        case TokenTag::Exit: {
            advance();
            auto code = expect_int();
            if (code) optional_newline();
            return wrap(code, [](std::int64_t c) { return MainStep::Exit{c}; });
        }
        case TokenTag::Pack:
            return wrap(two_strings(), [](auto p) { return MainStep::Pack{p.first, p.second}; });
        case TokenTag::Unpack:
            return wrap(two_strings(), [](auto p) { return MainStep::Unpack{p.first, p.second}; });
        case TokenTag::Same:
            return wrap(two_strings(), [](auto p) { return MainStep::Same{p.first, p.second}; });
        case TokenTag::Write:
            return wrap(two_strings(), [](auto p) { return MainStep::Write{p.first, p.second}; });
        case TokenTag::Gate:
            return wrap(one_string(), [](std::string p) { return MainStep::Gate{std::move(p)}; });
        case TokenTag::Parse:
            return wrap(one_string(), [](std::string p) { return MainStep::Parse{std::move(p)}; });
        case TokenTag::Refuse:
            return wrap(one_string(), [](std::string p) { return MainStep::Refuse{std::move(p)}; });
        case TokenTag::Compile:
            return wrap(one_string(),
                        [](std::string p) { return MainStep::Compile{std::move(p)}; });
        // in_reason_block is not handed on, because the new block decides that for its own steps.
        case TokenTag::On:
            return on_fail_step(depth);
        default:
            return std::unexpected(
                err(fmt::format("expected main step, got {}", current().kind.display())));
    }
}

Result<MainStep> Parser::on_fail_step(std::size_t depth) {
    // Depth counts the enclosing on fail blocks. The outermost has 0 and the 256th has 255, which
    // passes; the 257th arrives with 256 and is refused before its tokens are read, so the message
    // points at its on keyword.
    if (depth >= max_block_depth) {
        return std::unexpected(
            err(fmt::format("on fail blocks nested deeper than {}", max_block_depth)));
    }
    advance();  // on
    if (auto ok = expect(TokenTag::Fail); !ok) return std::unexpected(ok.error());
    MainStep::OnFail block{false, {}};
    if (at(TokenTag::Reason)) {
        advance();
        block.reason = true;
    }
    if (auto ok = expect(TokenTag::Colon); !ok) return std::unexpected(ok.error());
    skip_newlines();
    if (auto ok = expect(TokenTag::Indent); !ok) return std::unexpected(ok.error());
    // The only place where depth grows. Without the increment the limit above would never be
    // reached.
    auto steps = parse_main_steps(block.reason, depth + 1);
    if (!steps) return std::unexpected(std::move(steps.error()));
    block.steps = std::move(*steps);
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    return MainStep{std::move(block)};
}

// Ends at the first error or the first Eof. It must return at Eof, since the lexer would go on
// repeating it.
std::optional<std::string> first_lexer_error(std::string_view text) {
    Lexer lexer(text);
    while (true) {
        auto token = lexer.next_token();
        if (!token) return std::move(token.error());
        if (token->kind.tag == TokenTag::Eof) return std::nullopt;
    }
}

}  // namespace

std::expected<Program, std::string> parse(std::string_view text) {
    // A lexer error anywhere in the file is the answer even when the parser would stop
    // earlier, so the whole text is lexed once, keeping no tokens, before the parser runs.
    if (auto error = first_lexer_error(text)) return std::unexpected(std::move(*error));
    return Parser(text).program();
}

}  // namespace tarn
