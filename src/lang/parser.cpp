#include "lang/parser.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "base/memory.hpp"
#include "lang/lexer.hpp"
#include "lang/tree_arena.hpp"

namespace tarn {

namespace {

// On fail blocks nest by recursion, in the parser and in everything that walks the tree; a
// bound keeps a hostile file from exhausting the stack.
constexpr std::size_t max_block_depth = 256;

template <typename T>
using Result = std::expected<T, std::string>;

// Text that the parser has read and copied what it keeps from is given back to the system
// in pieces of at least this size, when the parser owns it.
constexpr std::size_t discard_piece_len = 256 * 1024;

// The parser pulls tokens from the lexer one at a time instead of holding the whole list:
// it only ever looks at the current token, and a large file then needs no token memory.
// The outcome is the same as tokenizing first: parse() lets a lexer error anywhere in the
// text win over the parser's own verdict.
//
// What the tree keeps of the text (names and strings, about half a typical file) is copied
// into the arena, so the tree does not need the text once it is built. Given a text it may
// discard, the parser gives back the pages it has passed, so a large file and its tree are
// not both held whole.
class Parser {
  public:
    Parser(Lexer& lexer, TreeArena& arena) : lexer_(lexer), arena_(arena) { advance(); }

    // Lets the parser discard `text` behind itself; `text` is what the lexer reads.
    void may_discard(std::string& text) {
        discard_from_ = text.data();
        text_begin_ = text.data();
    }

    Result<Program> program();

    // The first lexer error of the whole text, if there is one; reads the rest of the text
    // when parsing stopped early.
    std::optional<std::string> lexer_error();

  private:
    const Token& current() const { return current_; }
    TokenTag tag() const { return current_.kind.tag; }
    bool at(TokenTag t) const { return tag() == t; }
    void advance();
    // Consumes the current token and hands it over.
    Token take() {
        Token token = std::move(current_);
        advance();
        return token;
    }
    void skip_newlines() {
        while (at(TokenTag::Newline)) advance();
    }
    void optional_newline() {
        if (at(TokenTag::Newline)) advance();
    }

    SourcePos here() const {
        return {static_cast<std::uint32_t>(current_.line),
                static_cast<std::uint32_t>(current_.col)};
    }
    std::string err(std::string_view message) const { return err_at(current(), message); }
    static std::string err_at(const Token& token, std::string_view message) {
        return fmt::format("parser error at {}:{}: {}", token.line, token.col, message);
    }

    Result<void> expect(TokenTag wanted);
    Result<Token> consume_as(TokenTag wanted, std::string_view what);
    Result<std::string_view> expect_ident();
    Result<std::string_view> expect_string();
    // Called once everything read so far is in the tree.
    void discard_read_text();
    Result<std::int64_t> expect_int();

    Result<ProbeDef> probe_def();
    Result<ProbeStep> probe_step();
    Result<MainDef> main_def();
    Result<MainSteps> parse_main_steps(bool in_reason_block, std::size_t depth);
    Result<MainStep> main_step(bool in_reason_block, std::size_t depth);
    Result<MainStep> on_fail_step(std::size_t depth);

    Lexer& lexer_;
    TreeArena& arena_;
    Token current_;
    std::size_t current_from_ = 0;  // where the lexer began reading the current token
    bool seen_eof_ = false;         // the lexer has handed out its Eof
    std::optional<std::string> lexer_error_;
    bool seen_main_ = false;
    const char* text_begin_ = nullptr;
    char* discard_from_ = nullptr;  // null unless the text may be discarded
};

void Parser::advance() {
    if (seen_eof_ || lexer_error_) {
        // Past the end of the list the helpers see Eof at 0:0. After a lexer error the
        // parser runs out on the same Eof; its verdict no longer counts.
        current_ = Token{TokenTag::Eof, 0, 0};
        return;
    }
    current_from_ = lexer_.offset();
    auto token = lexer_.next_token();
    if (!token) {
        lexer_error_ = std::move(token.error());
        current_ = Token{TokenTag::Eof, 0, 0};
        return;
    }
    current_ = std::move(*token);
    seen_eof_ = current_.kind.tag == TokenTag::Eof;
}

std::optional<std::string> Parser::lexer_error() {
    while (!seen_eof_ && !lexer_error_) advance();
    return lexer_error_;
}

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
    Token token = take();
    if (token.kind.tag != wanted) {
        return std::unexpected(
            err_at(token, fmt::format("expected {}, got {}", what, token.kind.display())));
    }
    return token;
}

Result<std::string_view> Parser::expect_ident() {
    auto token = consume_as(TokenTag::Ident, "identifier");
    if (!token) return std::unexpected(std::move(token.error()));
    return arena_.keep(token->kind.text);
}

Result<std::string_view> Parser::expect_string() {
    auto token = consume_as(TokenTag::StringLit, "string");
    if (!token) return std::unexpected(std::move(token.error()));
    const std::string_view written = token->kind.text;
    if (!token->kind.escaped) return arena_.keep(written);
    char* room = arena_.text_room(written.size());
    return std::string_view(room, resolve_escapes(written, room));
}

void Parser::discard_read_text() {
    if (discard_from_ == nullptr) return;
    const char* read_to = text_begin_ + current_from_;
    if (static_cast<std::size_t>(read_to - discard_from_) < discard_piece_len) return;
    discard_from_ = discard_pages(discard_from_, discard_from_ + (read_to - discard_from_));
}

Result<std::int64_t> Parser::expect_int() {
    auto token = consume_as(TokenTag::Int, "integer");
    if (!token) return std::unexpected(std::move(token.error()));
    return token->kind.value;
}

Result<Program> Parser::program() {
    Program program;
    ListBuilder<ProbeDef> probes;
    while (true) {
        skip_newlines();
        if (at(TokenTag::Eof)) break;
        if (at(TokenTag::Probe)) {
            auto probe = probe_def();
            if (!probe) return std::unexpected(std::move(probe.error()));
            probes.push_back(*probe);
            discard_read_text();
        } else if (at(TokenTag::Main)) {
            auto main = main_def();
            if (!main) return std::unexpected(std::move(main.error()));
            program.main = std::move(*main);
        } else {
            return std::unexpected(
                err(fmt::format("expected probe or main, got {}", current().kind.display())));
        }
    }
    if (!seen_main_) return std::unexpected(std::string("missing main block"));
    program.probes = arena_.keep(probes);
    return program;
}

Result<ProbeDef> Parser::probe_def() {
    ProbeDef probe;
    probe.at = here();
    if (auto ok = expect(TokenTag::Probe); !ok) return std::unexpected(ok.error());
    auto name = expect_ident();
    if (!name) return std::unexpected(name.error());
    probe.name = std::move(*name);
    if (auto ok = expect(TokenTag::Colon); !ok) return std::unexpected(ok.error());
    skip_newlines();
    if (auto ok = expect(TokenTag::Indent); !ok) return std::unexpected(ok.error());
    ListBuilder<ProbeStep> steps;
    while (!at(TokenTag::Dedent) && !at(TokenTag::Eof)) {
        skip_newlines();
        if (at(TokenTag::Dedent)) break;
        const SourcePos at = here();
        auto step = probe_step();
        if (!step) return std::unexpected(step.error());
        step->at = at;
        steps.push_back(*step);
        skip_newlines();
    }
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    probe.steps = arena_.keep(steps);
    return probe;
}

Result<ProbeStep> Parser::probe_step() {
    if (at(TokenTag::Get)) {
        advance();
        auto url = expect_string();
        if (!url) return std::unexpected(url.error());
        optional_newline();
        return ProbeStep{ProbeStep::Get{*url}};
    }
    if (!at(TokenTag::Expect)) {
        return std::unexpected(
            err(fmt::format("expected get or expect in probe, got {}", current().kind.display())));
    }
    advance();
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
        expectation = Expectation{Expectation::BodyContains{*text}};
    } else {
        return std::unexpected(err(
            fmt::format("expected status or body in expect, got {}", current().kind.display())));
    }
    optional_newline();
    return ProbeStep{ProbeStep::Expect{std::move(*expectation)}};
}

Result<MainDef> Parser::main_def() {
    if (seen_main_) return std::unexpected(err("duplicate main block"));
    seen_main_ = true;
    const SourcePos at = here();
    if (auto ok = expect(TokenTag::Main); !ok) return std::unexpected(ok.error());
    if (auto ok = expect(TokenTag::Colon); !ok) return std::unexpected(ok.error());
    skip_newlines();
    if (auto ok = expect(TokenTag::Indent); !ok) return std::unexpected(ok.error());
    auto steps = parse_main_steps(false, 0);
    if (!steps) return std::unexpected(steps.error());
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    return MainDef{*steps, at};
}

Result<MainSteps> Parser::parse_main_steps(bool in_reason_block, std::size_t depth) {
    ListBuilder<MainStep> steps;
    while (!at(TokenTag::Dedent) && !at(TokenTag::Eof)) {
        skip_newlines();
        if (at(TokenTag::Dedent)) break;
        const SourcePos at = here();
        auto step = main_step(in_reason_block, depth);
        if (!step) return std::unexpected(std::move(step.error()));
        step->at = at;
        steps.push_back(*step);
        skip_newlines();
        discard_read_text();
    }
    return arena_.keep(steps);
}

Result<MainStep> Parser::main_step(bool in_reason_block, std::size_t depth) {
    const TokenTag keyword = tag();
    auto one_string = [&]() -> Result<std::string_view> {
        advance();
        auto text = expect_string();
        if (text) optional_newline();
        return text;
    };
    auto two_strings = [&]() -> Result<std::pair<std::string_view, std::string_view>> {
        advance();
        auto first = expect_string();
        if (!first) return std::unexpected(first.error());
        auto second = expect_string();
        if (!second) return std::unexpected(second.error());
        optional_newline();
        return std::pair{*first, *second};
    };
    auto wrap = [](auto&& result, auto make) -> Result<MainStep> {
        if (!result) return std::unexpected(std::move(result.error()));
        return MainStep{make(std::move(*result))};
    };

    switch (keyword) {
        case TokenTag::Run: {
            advance();
            auto name = expect_ident();
            if (name) optional_newline();
            return wrap(name, [](std::string_view n) { return MainStep::Run{n}; });
        }
        case TokenTag::Print: {
            advance();
            if (at(TokenTag::Reason)) {
                if (!in_reason_block) {
                    return std::unexpected(
                        err("print reason only allowed inside on fail reason block"));
                }
                advance();
                optional_newline();
                return MainStep{MainStep::Print{std::nullopt}};
            }
            auto text = expect_string();
            if (text) optional_newline();
            return wrap(text, [](std::string_view t) { return MainStep::Print{t}; });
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
            return wrap(one_string(), [](std::string_view p) { return MainStep::Gate{p}; });
        case TokenTag::Parse:
            return wrap(one_string(), [](std::string_view p) { return MainStep::Parse{p}; });
        case TokenTag::Refuse:
            return wrap(one_string(), [](std::string_view p) { return MainStep::Refuse{p}; });
        case TokenTag::Compile:
            return wrap(one_string(), [](std::string_view p) { return MainStep::Compile{p}; });
        case TokenTag::On:
            return on_fail_step(depth);
        default:
            return std::unexpected(
                err(fmt::format("expected main step, got {}", current().kind.display())));
    }
}

Result<MainStep> Parser::on_fail_step(std::size_t depth) {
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
    auto steps = parse_main_steps(block.reason, depth + 1);
    if (!steps) return std::unexpected(std::move(steps.error()));
    block.steps = *steps;
    if (auto ok = expect(TokenTag::Dedent); !ok) return std::unexpected(ok.error());
    return MainStep{std::move(block)};
}

}  // namespace

namespace {

std::expected<Program, std::string> parse_with(Lexer& lexer, std::string* discardable) {
    auto arena = std::make_shared<TreeArena>();
    Parser parser(lexer, *arena);
    // A text the lexer had to repair is its own copy, not `discardable`.
    if (discardable != nullptr && lexer.text().data() == discardable->data()) {
        parser.may_discard(*discardable);
    }
    auto program = parser.program();
    if (auto error = parser.lexer_error()) return std::unexpected(std::move(*error));
    if (program) program->arena = std::move(arena);
    return program;
}

}  // namespace

std::expected<Program, std::string> parse(std::string_view text) {
    Lexer lexer(text);
    return parse_with(lexer, nullptr);
}

std::expected<Program, std::string> parse_discarding(std::string&& text) {
    Lexer lexer(text);
    return parse_with(lexer, &text);
}

}  // namespace tarn
