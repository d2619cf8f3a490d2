/*
 * Checks that program text becomes the right tree, that the tree prints back as text, and that bad
 * text yields an exact message with its line and column. The smaller tests run tables of inputs
 * through parse and format_program and compare whole strings, so wording and positions are pinned
 * along with structure. The larger ones generate long or deeply nested programs to test limits,
 * list growth, tree ownership, the text-discarding parser and the piecewise printer. Helpers turn
 * a result into one string, with failures marked by "error: ", so successes and failures can be
 * compared alike.
 */
#include "lang/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarn {
namespace {

// Folds both outcomes into one string, so a table can hold either a printed program or an error. A
// failed parse gives "error: " followed by the parser's message, which makes an unexpected failure
// readable in the comparison.
std::string printed(std::string_view text) {
    auto program = parse(text);
    if (!program) return "error: " + program.error();
    return format_program(*program);
}

// Takes the alternative T out of a variant. On a mismatch the EXPECT records the failure and
// std::get then throws, which ends the test instead of reading a wrong member. The reference
// points into v, so the tree must outlive it.
template <class T, class V>
const T& as(const V& v) {
    EXPECT_TRUE(std::holds_alternative<T>(v));
    return std::get<T>(v);
}

TEST(Parser, BuildsTheTree) {
    auto program = parse(
        "probe home:\n"
        "  get \"http://h/\"\n"
        "  expect status 200\n"
        "  expect body contains \"ok\"\n"
        "main:\n"
        "  run home\n"
        "  pack \"in\" \"out.tiles\"\n"
        "  unpack \"out.tiles\" \"back\"\n"
        "  same \"in\" \"back\"\n"
        "  write \"log\" \"text\"\n"
        "  exit 7\n"
        "  on fail reason:\n"
        "    print reason\n"
        "    print \"\"\n");
    // The ASSERT leaves the test before the tree is dereferenced. The streamed error() is
    // evaluated just on failure, when there is an error to read.
    ASSERT_TRUE(program) << program.error();

    // Sizes are asserted before any indexing, since an EXPECT would go on and read past the end of
    // a short list.
    ASSERT_EQ(program->probes.size(), 1u);
    const ProbeDef& probe = program->probes[0];
    EXPECT_EQ(probe.name, "home");
    ASSERT_EQ(probe.steps.size(), 3u);
    EXPECT_EQ(as<ProbeStep::Get>(probe.steps[0].v).url, "http://h/");
    const auto& status = as<ProbeStep::Expect>(probe.steps[1].v).expectation;
    EXPECT_EQ(as<Expectation::Status>(status.v).code, 200);
    const auto& body = as<ProbeStep::Expect>(probe.steps[2].v).expectation;
    EXPECT_EQ(as<Expectation::BodyContains>(body.v).text, "ok");

    const auto& steps = program->main.steps;
    // Seven counts the on fail block as one step: run, pack, unpack, same, write, exit, on fail.
    // The two prints belong to the block's own list, checked below.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(as<MainStep::Run>(steps[0].v).name, "home");
    const auto& pack = as<MainStep::Pack>(steps[1].v);
    EXPECT_EQ(pack.from, "in");
    EXPECT_EQ(pack.to, "out.tiles");
    const auto& unpack = as<MainStep::Unpack>(steps[2].v);
    EXPECT_EQ(unpack.from, "out.tiles");
    EXPECT_EQ(unpack.to, "back");
    const auto& same = as<MainStep::Same>(steps[3].v);
    EXPECT_EQ(same.left, "in");
    EXPECT_EQ(same.right, "back");
    const auto& write = as<MainStep::Write>(steps[4].v);
    EXPECT_EQ(write.path, "log");
    EXPECT_EQ(write.text, "text");
    EXPECT_EQ(as<MainStep::Exit>(steps[5].v).code, 7);
    const auto& on_fail = as<MainStep::OnFail>(steps[6].v);
    // The flag is set because the header reads "on fail reason:", which is also what permits
    // "print reason" inside the block.
    EXPECT_TRUE(on_fail.reason);
    ASSERT_EQ(on_fail.steps.size(), 2u);
    EXPECT_TRUE(as<MainStep::Print>(on_fail.steps[0].v).is_reason());
    // An empty text is still a text, not the reason.
    const auto& empty = as<MainStep::Print>(on_fail.steps[1].v);
    EXPECT_FALSE(empty.is_reason());
    EXPECT_EQ(empty.text, "");
}

// One row of a printing table: the name labels a failure through SCOPED_TRACE, and the output is
// compared with the whole result of printed(input).
struct PrintCase {
    const char* name;
    std::string input;
    std::string output;
};

// Programs whose printed form parses back to the same tree.
const PrintCase round_trip_cases[] = {
    {"smallest program", "main:\n  print \"hello tarn\"\n", "main:\n  print \"hello tarn\"\n"},
    {"every step",
     "probe p:\n  get \"u\"\n  expect status 0\n  expect body contains \"b\"\n"
     "main:\n  run p\n  print \"t\"\n  exit 9223372036854775807\n  pack \"a\" \"b\"\n"
     "  unpack \"c\" \"d\"\n  same \"e\" \"f\"\n  gate \"g\"\n  parse \"h\"\n  refuse \"i\"\n"
     "  compile \"j\"\n  write \"k\" \"l\"\n  on fail:\n    exit 1\n  on fail reason:\n"
     "    print reason\n",
     "probe p:\n  get \"u\"\n  expect status 0\n  expect body contains \"b\"\n"
     "main:\n  run p\n  print \"t\"\n  exit 9223372036854775807\n  pack \"a\" \"b\"\n"
     "  unpack \"c\" \"d\"\n  same \"e\" \"f\"\n  gate \"g\"\n  parse \"h\"\n  refuse \"i\"\n"
     "  compile \"j\"\n  write \"k\" \"l\"\n  on fail:\n    exit 1\n  on fail reason:\n"
     "    print reason\n"},
    {"probes print before main, in file order",
     "probe b:\n  get \"1\"\nmain:\n  run a\nprobe a:\n  get \"2\"\n",
     "probe b:\n  get \"1\"\nprobe a:\n  get \"2\"\nmain:\n  run a\n"},
    {"two probes with one name", "probe p:\n  get \"1\"\nprobe p:\n  get \"2\"\nmain:\n  run p\n",
     "probe p:\n  get \"1\"\nprobe p:\n  get \"2\"\nmain:\n  run p\n"},
    {"empty lines, comments and CR LF between steps",
     "# head\r\nmain:\r\n\r\n  run a\r\n\r\n\r\n  # note\r\n  run b#tail\r\n",
     "main:\n  run a\n  run b\n"},
    {"two steps on one line", "main:\n  run a run b exit 2\n",
     "main:\n  run a\n  run b\n  exit 2\n"},
    {"deeper indentation inside on fail", "main:\n  on fail:\n        run a\n  run b\n",
     "main:\n  on fail:\n    run a\n  run b\n"},
    {"non-ASCII text", "main:\n  print \"Grüße · tarn → ok\"\n",
     "main:\n  print \"Grüße · tarn → ok\"\n"},
    {"the last line needs no line end", "main:\n  exit 0", "main:\n  exit 0\n"},
};

// Pins the canonical layout: one step a line, two spaces of indentation, probes ahead of main,
// comments and empty lines dropped. For example "  run a run b exit 2" comes out as three lines.
TEST(Parser, PrintsTheProgram) {
    for (const auto& c : round_trip_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.input), c.output);
    }
}

// Prints, parses the result and prints again; the second text must equal the first. An input such
// as "main:\n  exit 0" gains its line end in the first pass and must not change in the second. The
// test above has to hold too, as it shows that the first pass gave a program and not an error
// text.
TEST(Parser, PrintedProgramsParseBackUnchanged) {
    for (const auto& c : round_trip_cases) {
        SCOPED_TRACE(c.name);
        std::string once = printed(c.input);
        EXPECT_EQ(printed(once), once);
    }
}

TEST(Parser, PrintedFormIsForReading) {
    // Quoted arguments are printed as they are, every inner step of an on fail block sits at
    // four spaces however deep, and an empty block prints no lines: the printed text is for
    // reading, and not always parseable again.
    const PrintCase cases[] = {
        {"a probe without steps", "probe p:\n  \nmain:\n  run p\n", "probe p:\nmain:\n  run p\n"},
        {"an empty on fail block", "main:\n  on fail:\n     \n  exit 1\n",
         "main:\n  on fail:\n  exit 1\n"},
        {"quotes, backslashes and line feeds are not escaped",
         "main:\n  write \"a\\\"b\" \"c\\\\d\\ne\"\n", "main:\n  write \"a\"b\" \"c\\d\ne\"\n"},
        {"nested on fail blocks print flat",
         "main:\n  on fail reason:\n    print reason\n    on fail:\n      exit 1\n      exit 2\n"
         "  exit 3\n",
         "main:\n  on fail reason:\n    print reason\n    on fail:\n    exit 1\n    exit 2\n"
         "  exit 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.input), c.output);
    }
    EXPECT_EQ(printed(printed(cases[0].input)),
              "error: parser error at 2:1: expected Indent, got Main");
    EXPECT_EQ(printed(printed(cases[3].input)),
              "error: parser error at 5:5: expected Indent, got Exit");
}

// One row of an error table; the message is compared in full, so a changed word or column fails
// the row.
struct ErrorCase {
    const char* name;
    std::string input;
    std::string message;
};

// Lines and columns count from one. A token after a space is placed directly behind the token
// before it, at the space: in "  run \"home\"" the word run fills columns 3 to 5 and the string is
// reported at 2:6. An Indent is placed after its spaces, so "  main:" gives 1:3. A missing main
// block has no token to blame and carries no position.
TEST(Parser, ErrorsNameTheTokenAtFault) {
    const ErrorCase cases[] = {
        {"a step at the top level", "run a\n",
         "parser error at 1:1: expected probe or main, got Run"},
        {"a name at the top level", "home:\n",
         "parser error at 1:1: expected probe or main, got ident(home)"},
        {"an indented first line", "  main:\n",
         "parser error at 1:3: expected probe or main, got Indent"},
        {"second main block", "main:\n  run a\nmain:\n  run b\n",
         "parser error at 3:1: duplicate main block"},
        {"no main block", "probe p:\n  get \"u\"\n", "missing main block"},
        {"only comments and empty lines", "# a\n\n# b\n\n", "missing main block"},
        {"an indented comment line is indentation", "# a\n\n   # b\n\n",
         "parser error at 3:4: expected probe or main, got Indent"},
        {"empty file", "", "missing main block"},
        {"a main step in a probe", "probe p:\n  run a\n",
         "parser error at 2:3: expected get or expect in probe, got Run"},
        {"a nested block in a probe", "probe p:\n  get \"u\"\n    get \"v\"\n",
         "parser error at 3:5: expected get or expect in probe, got Indent"},
        {"expect with an unknown word", "probe p:\n  expect code 200\n",
         "parser error at 2:9: expected status or body in expect, got ident(code)"},
        {"expect at the end of a line", "probe p:\n  expect\n",
         "parser error at 2:9: expected status or body in expect, got Newline"},
        {"a name as a main step", "main:\n  home\n",
         "parser error at 2:3: expected main step, got ident(home)"},
        {"a string as a main step", "main:\n  \"x\"\n",
         "parser error at 2:3: expected main step, got string(x)"},
        {"a probe keyword as a main step", "main:\n  status 200\n",
         "parser error at 2:3: expected main step, got Status"},
        {"a nested block in main", "main:\n  run a\n    run b\n",
         "parser error at 3:5: expected main step, got Indent"},
        {"print reason in main", "main:\n  print reason\n",
         "parser error at 2:8: print reason only allowed inside on fail reason block"},
        {"print reason in on fail without reason", "main:\n  on fail:\n    print reason\n",
         "parser error at 3:10: print reason only allowed inside on fail reason block"},
        {"print reason in on fail nested in on fail reason",
         "main:\n  on fail reason:\n    on fail:\n      print reason\n",
         "parser error at 4:12: print reason only allowed inside on fail reason block"},
        {"main without colon", "main\n", "parser error at 1:5: expected Colon, got Newline"},
        {"main without block", "main:\n", "parser error at 2:1: expected Indent, got Eof"},
        {"main followed by a step on its line", "main: run a\n",
         "parser error at 1:6: expected Indent, got Run"},
        {"probe without colon", "probe p\n  get \"u\"\n",
         "parser error at 1:8: expected Colon, got Newline"},
        {"on without fail", "main:\n  on reason:\n",
         "parser error at 2:5: expected Fail, got Reason"},
        {"on fail without colon", "main:\n  on fail\n    exit 1\n",
         "parser error at 2:10: expected Colon, got Newline"},
        {"on fail without block", "main:\n  on fail:\n  exit 1\n",
         "parser error at 3:3: expected Indent, got Exit"},
        {"body without contains", "probe p:\n  expect body \"x\"\n",
         "parser error at 2:14: expected Contains, got string(x)"},
        {"quoted probe name after run", "main:\n  run \"home\"\n",
         "parser error at 2:6: expected identifier, got string(home)"},
        {"keyword as a probe name", "probe get:\n",
         "parser error at 1:6: expected identifier, got Get"},
        {"run at the end of the file", "main:\n  run",
         "parser error at 2:6: expected identifier, got Dedent"},
        {"quoted exit code", "main:\n  exit \"3\"\n",
         "parser error at 2:7: expected integer, got string(3)"},
        {"word as a status", "probe p:\n  expect status ok\n",
         "parser error at 2:16: expected integer, got ident(ok)"},
        {"one string missing", "main:\n  pack \"a\"\n",
         "parser error at 2:11: expected string, got Newline"},
        {"bare path", "main:\n  gate home\n",
         "parser error at 2:7: expected string, got ident(home)"},
        {"number as text", "main:\n  print 5\n",
         "parser error at 2:8: expected string, got int(5)"},
        {"lexer errors come back unchanged", "main:\n  run Home\n",
         "lexer error at 2:7: unexpected character 'H'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = parse(c.input);
        // If a bad program parses after all, its printed form shows what the parser made of it.
        // Reading *program is valid here because the message is built just when there is a value.
        ASSERT_FALSE(program) << format_program(*program);
        EXPECT_EQ(program.error(), c.message);
    }
}

TEST(Parser, LexerErrorAnywhereWinsOverAParserError) {
    // The whole text is lexed before its grammar counts, so a bad character late in the file is
    // reported even when the first line already breaks the grammar.
    const ErrorCase cases[] = {
        {"bad first line", "run a\nmain:\n  run b\n  print \"open\n",
         "lexer error at 4:14: unterminated string"},
        {"missing main block", "# nothing\n\tx\n",
         "lexer error at 2:1: tabs not allowed for indentation; use spaces"},
        {"error after the last block", "main:\n  run a\n@\n",
         "lexer error at 3:1: unexpected character '@'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = parse(c.input);
        ASSERT_FALSE(program);
        // In the first row the unterminated string opens at 4:9, but the position is 4:14, where
        // its line ends. The grammar error at 1:1 must not show.
        EXPECT_EQ(program.error(), c.message);
    }
}

// `depth` on fail blocks, each one deeper, around one exit step.
std::string nested_on_fail(int depth) {
    std::string text = "main:\n";
    // Header i gets 2 + 2 * i spaces, so each opens one level inside the one before. Depth 2 puts
    // headers at two and four spaces and the exit at six.
    for (int i = 0; i < depth; ++i) text += std::string(2 + 2 * i, ' ') + "on fail:\n";
    text += std::string(2 + 2 * depth, ' ') + "exit 1\n";
    return text;
}

// Tests both sides of the limit: 256 nested blocks parse and 257 fail.
TEST(Parser, BoundsOnFailNesting) {
    auto deepest = parse(nested_on_fail(256));
    ASSERT_TRUE(deepest) << deepest.error();
    // Starts at the outermost of the 256 blocks; the 255 hops of the loop then end at the
    // innermost, whose first step is the exit. The pointer refers into the tree, so deepest has to
    // stay alive.
    const MainStep* step = &deepest->main.steps[0];
    for (int i = 1; i < 256; ++i) step = &std::get<MainStep::OnFail>(step->v).steps[0];
    EXPECT_EQ(std::get<MainStep::Exit>(std::get<MainStep::OnFail>(step->v).steps[0].v).code, 1);

    auto too_deep = parse(nested_on_fail(257));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "parser error at 258:515: on fail blocks nested deeper than 256");
}

// Many probes, then one main block of every step kind, with escapes, comments, non-ASCII
// text and nested blocks: about 330 bytes a group.
std::string large_program(int groups) {
    // Two buffers grow in one loop so that the probes end up together ahead of a single main
    // block; a second main would be an error.
    std::string probes, steps;
    for (int i = 0; i < groups; ++i) {
        // The text gets a backslash before each inner quote, which the lexer removes: the parsed
        // url ends in q="x" with plain quotes.
        probes += fmt::format(
            "# probe {0}\nprobe p{0}:\n  get \"http://h/{0}?q=\\\"x\\\"\"\n"
            "  expect body contains \"Grüße · {0}\"\n  expect status 200\n\n",
            i);
        // The comment touches the name before it, so a group also checks that # ends a name. The
        // written text holds an escaped line feed and an escaped backslash, and becomes two lines
        // when printed.
        steps += fmt::format(
            "  run p{0}# a comment\n  print \"step {0} → ok\"\n  pack \"a{0}\" \"b{0}\"\n"
            "  write \"out/{0}.txt\" \"one\\ntwo\\\\\"\n  on fail reason:\n    print reason\n"
            "    on fail:\n      exit {0}\n",
            i);
    }
    return probes + "main:\n" + steps;
}

// The text with a line that is no step in the middle of its main block.
std::string with_bogus_line(std::string text) {
    // Searching from the midpoint and adding one lands at the start of a line. The text needs a
    // line end in its second half: without one, npos + 1 wraps to 0 and the line would go to the
    // very front. The word itself is a valid name, so the failure comes from the parser and not
    // the lexer.
    text.insert(text.find('\n', text.size() / 2) + 1, "  bogus\n");
    return text;
}

// Works on a result already at hand, so that the two parsing functions can be compared by one
// string, whether they succeed or fail.
std::string outcome(const std::expected<Program, std::string>& program) {
    return program ? format_program(*program) : "error: " + program.error();
}

TEST(Parser, LongListsKeepEveryStepInOrder) {
    // Lists outgrow the room a list builder starts with, then their first pages; the longest
    // are kept in their own pages and the rest copied into the arena.
    std::string text = "main:\n";
    for (int i = 0; i < 20000; ++i) text += fmt::format("  print \"s{}\"\n", i);
    text += "  on fail:\n";
    for (int i = 0; i < 3000; ++i) text += fmt::format("    exit {}\n", i);
    auto program = parse(text);
    ASSERT_TRUE(program) << program.error();
    // The tree is a copy: nothing of it views the text it was parsed from.
    std::ranges::fill(text, '?');

    const auto& steps = program->main.steps;
    // The 20000 prints plus the on fail block, which counts as one step and keeps its 3000 exits
    // in its own list.
    ASSERT_EQ(steps.size(), 20001u);
    for (int i = 0; i < 20000; ++i) {
        // ASSERT stops at the first wrong step; an EXPECT could report thousands of them.
        ASSERT_EQ(as<MainStep::Print>(steps[i].v).text, fmt::format("s{}", i));
    }
    const auto& block = as<MainStep::OnFail>(steps[20000].v).steps;
    ASSERT_EQ(block.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(as<MainStep::Exit>(block[i].v).code, i);

    // Copies of a program share its tree, which lives as long as the last of them.
    auto copy = std::make_unique<Program>(*program);
    // Assigning an error destroys the Program held here, which leaves the copy as the one owner of
    // the tree before its text is read.
    program = std::unexpected("dropped");
    EXPECT_EQ(as<MainStep::Print>(copy->main.steps[19999].v).text, "s19999");
}

TEST(Parser, ParsingThatDiscardsTheTextAgreesWithParsing) {
    // Over a megabyte, so that the text is given back in several pieces while parsing.
    const std::string program = large_program(4000);
    // Guards the premise of the test: if the generated groups shrink, this fails and the number of
    // groups must be raised.
    ASSERT_GT(program.size(), 1024u * 1024);
    // The tab stands on the last line, so the lexer error comes after more than a megabyte of good
    // text has been handled.
    const std::string lexer_error = program + "  exit 1\n\tx\n";
    const std::string parser_error = with_bogus_line(program);
    // The byte 0xff cannot occur in UTF-8. This row asks just that both functions agree on the
    // outcome.
    const std::string not_utf8 = program + "  print \"\xff\"\n";
    for (const std::string* text : {&program, &lexer_error, &parser_error, &not_utf8}) {
        SCOPED_TRACE(text->substr(text->size() - 20));
        const std::string expected = outcome(parse(*text));
        // The discarding parser is handed a copy of its own, so the original texts stay whole for
        // the checks after the loop.
        EXPECT_EQ(outcome(parse_discarding(std::string(*text))), expected);
    }
    // Agreement alone would also hold if both functions failed in the same wrong way, so these
    // three checks pin which kind of outcome each text has.
    EXPECT_FALSE(outcome(parse(program)).starts_with("error"));
    EXPECT_TRUE(outcome(parse(lexer_error)).starts_with("error: lexer error"));
    EXPECT_TRUE(outcome(parse(parser_error)).starts_with("error: parser error"));
}

TEST(Parser, PrinterHandsOnBoundedPieces) {
    auto program = parse(large_program(3000));
    ASSERT_TRUE(program) << program.error();
    std::vector<std::string> pieces;
    // The pieces are copied into strings, so the checks do not depend on a view staying valid
    // after the callback returns.
    print_program(*program, [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.size(), 128u * 1024);
        joined += piece;
    }
    // Shows that the text really came in parts; the join below then proves that nothing was lost,
    // repeated or reordered between them.
    EXPECT_GT(pieces.size(), 4u);
    EXPECT_EQ(joined, format_program(*program));
    // The source's "# probe 0" line is gone and the quotes around x are printed without
    // backslashes.
    EXPECT_TRUE(
        joined.starts_with("probe p0:\n  get \"http://h/0?q=\"x\"\"\n"
                           "  expect body contains \"Grüße · 0\"\n"))
        << joined.substr(0, 200);
    // The last group is number 2999. Its exit sits at four spaces although the source had six, and
    // its text breaks over two lines and ends in a single backslash.
    EXPECT_TRUE(
        joined.ends_with("  write \"out/2999.txt\" \"one\ntwo\\\"\n"
                         "  on fail reason:\n    print reason\n    on fail:\n"
                         "    exit 2999\n"))
        << joined.substr(joined.size() - 200);
}

// Every definition and step keeps the line and column of its first keyword, in characters,
// inner blocks and steps sharing a line included.
TEST(Parser, StepsKeepTheirPlace) {
    const auto program =
        parse("# x\nmain:\n  print \"é😀\" run a\n  on fail:\n    exit 1\nprobe a:\n  get \"u\"\n");
    ASSERT_TRUE(program) << program.error();
    // Makes line and column one value, so a single comparison reports both. The expected numbers
    // are unsigned to match the types of the pair.
    auto at = [](SourcePos p) { return std::pair{p.line, p.col}; };
    EXPECT_EQ(at(program->main.at), std::pair(2u, 1u));
    const auto& steps = program->main.steps;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(at(steps[0].at), std::pair(3u, 3u));
    // The text's closing quote is at column 12, so the next token is placed at 13, at the space.
    // The two non-ASCII characters count as one column each; counted in bytes, two and four, the
    // result would be 17.
    EXPECT_EQ(at(steps[1].at), std::pair(3u, 13u));
    EXPECT_EQ(at(steps[2].at), std::pair(4u, 3u));
    EXPECT_EQ(at(std::get<MainStep::OnFail>(steps[2].v).steps[0].at), std::pair(5u, 5u));
    EXPECT_EQ(at(program->probes[0].at), std::pair(6u, 1u));
    EXPECT_EQ(at(program->probes[0].steps[0].at), std::pair(7u, 3u));
}

}  // namespace
}  // namespace tarn
