#include "run/codegen.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/file_io.hpp"
#include "base/http.hpp"
#include "lang/parser.hpp"
#include "run/prelude.hpp"
#include "test_support.hpp"
#include "tiles/tile.hpp"

namespace tarn {
namespace {

using test::test_root;
using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr std::string_view main_open = "fn main_body(get: &HttpGet) -> Result<i64, String> {\n";
constexpr std::string_view main_close = "\tOk(0)\n}\n\n";

Program parsed(std::string_view text) {
    auto program = parse(text);
    EXPECT_TRUE(program) << program.error();
    return program ? *program : Program{};
}

// The statements of main_body, without its opening and closing lines.
std::string main_steps_of(const std::string& rust) {
    std::size_t start = rust.find(main_open);
    std::size_t end = rust.find(std::string(main_close) + "fn main() {");
    if (start == std::string::npos || end == std::string::npos) return "<no main_body>";
    start += main_open.size();
    return rust.substr(start, end - start);
}

// The probe functions: everything between the prelude and main_body.
std::string probe_fns_of(const std::string& rust) {
    std::size_t last = rust.find("fn same_file(");
    std::size_t start = rust.find("\n}\n\n", last);
    std::size_t end = rust.find(main_open);
    if (last == std::string::npos || start == std::string::npos || end == std::string::npos) {
        return "<no prelude end>";
    }
    start += 4;
    return rust.substr(start, end - start);
}

std::string root(std::string_view rest) { return (test_root() / rest).string(); }

// The source of a program whose project folder is this test's own.
std::string rust_of(const Program& program) { return emit_rust(program, test_root()); }

TEST(Codegen, FixedPiecesAroundAProgramThatOnlyExits) {
    std::string rust = rust_of(parsed("main:\n  exit 3\n"));
    EXPECT_TRUE(rust.starts_with(
        "// AUTO-GENERATED · gototarn compile · tt-2.0 · do not edit\n"
        "use std::process;\nuse std::fs;\nuse std::io::{Read, Write};\nuse std::path::Path;\n"
        "use flate2::Compression;\nuse flate2::read::GzDecoder;\nuse flate2::write::GzEncoder;\n"
        "\n"
        "type HttpGet = Box<dyn Fn(&str) -> Result<(u16, String), String>>;\n\n"
        "fn http_get(url: &str) -> Result<(u16, String), String> {\n"))
        << rust.substr(0, 600);
    // No probe functions, then main_body and the entry function, which ends the program
    // with status 1 for a code a process status cannot carry.
    EXPECT_TRUE(rust.ends_with(
        "}\n\n"
        "fn main_body(get: &HttpGet) -> Result<i64, String> {\n\treturn Ok(3);\n\tOk(0)\n}\n\n"
        "fn main() {\n\tlet get: HttpGet = Box::new(http_get);\n\tmatch main_body(&get) {\n"
        "\t\tOk(code) => process::exit(if (0..=255).contains(&code) { code as i32 } else { 1 }),\n"
        "\t\tErr(e) => {\n\t\t\teprintln!(\"{e}\");\n\t\t\tprocess::exit(1);\n\t\t}\n\t}\n}\n"))
        << rust.substr(rust.size() - 600);
    EXPECT_EQ(probe_fns_of(rust), "");
}

TEST(Codegen, PreludeSignaturesAndLayout) {
    std::string rust = rust_of(parsed("main:\n  exit 0\n"));
    // http_get is followed by two empty lines, ALPH by one, the codec functions by none.
    const std::vector<std::string> pieces = {
        "\tOk((status, body))\n}\n\n\n"
        "const ALPH: &[u8] = b\"abcdefghijklmnopqrstuvwxyz0123456789\";\n\n"
        "fn tile_py(i: u32) -> String { tile_width(i, 4) }\n"
        "fn tile_width(i: u32, width: usize) -> String {\n",
        "}\nfn untile(s: &str) -> Result<u32, String> {\n",
        "}\nfn pack_html_bytes(raw: &[u8]) -> Result<String, String> {\n",
        "}\nfn unpack_html_tiles(tiles_text: &str) -> Result<Vec<u8>, String> {\n",
        "}\nfn pack_file(html_path: &str, tiles_path: &str) -> Result<(), String> {\n",
        "}\nfn unpack_file(tiles_path: &str, html_path: &str) -> Result<(), String> {\n",
        "}\nfn same_file(path_a: &str, path_b: &str) -> Result<(), String> {\n",
        "}\n\nfn main_body(",
    };
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece);
        std::size_t found = rust.find(piece, at);
        ASSERT_NE(found, std::string::npos);
        at = found + piece.size();
    }
    for (std::string_view message :
         {"\"get {url}: {e}\"", "\"read body from {url}: {e}\"", "\"bad tile char {ch:?}\"",
          "\"tile overflow\"", "\"gzip: {e}\"", "\"gzip finish: {e}\"", "\"tiles too short\"",
          "\"bad tile version\"", "\"tile payload len {} want {n}\"", "\"gunzip: {e}\"",
          "\"read {html_path}: {e}\"", "\"mkdir: {e}\"", "\"write {tiles_path}: {e}\"",
          "\"pack · plain={plain_bytes}B · tiles={tile_bytes}B · n={n_tiles} · save≈{save:.1}% "
          "· → {tiles_path}\"",
          "\"read {tiles_path}: {e}\"", "\"write {html_path}: {e}\"", "\"read {path_a}: {e}\"",
          "\"read {path_b}: {e}\"", "\"same fail · {path_a} ({}B) ≠ {path_b} ({}B)\""}) {
        EXPECT_NE(rust.find(message), std::string::npos) << message;
    }
}

// The prelude files go into every program byte for byte, blank lines at their ends included: a
// build that dropped a byte of them (a trailing line feed, a character the embedding escaped)
// would change every compiled program.
TEST(Codegen, PreludeFilesAreEmbeddedWhole) {
    const std::string rust = rust_of(parsed("main:\n  exit 0\n"));
    const fs::path folder = fs::path(TARN_SOURCE_DIR) / "src/run/prelude";
    std::string both;
    for (const char* name : {"http_get.rs", "tiles.rs"}) {
        SCOPED_TRACE(name);
        auto text = read_file(folder / name);
        ASSERT_TRUE(text) << text.error();
        both += *text;
    }
    EXPECT_EQ(std::string(prelude::http_get) + std::string(prelude::tiles), both);
    EXPECT_NE(rust.find(both), std::string::npos);
}

// The native program refuses what the interpreter refuses, at the same sizes.
TEST(Codegen, PreludeBoundsAreTheInterpreters) {
    std::string rust = rust_of(parsed("main:\n  exit 0\n"));
    for (const std::string& bound :
         {fmt::format("const MAX_BODY: u64 = {};", max_body_bytes),
          fmt::format("const MAX_PLAIN_LEN: u64 = {};", max_plain_len),
          fmt::format("const MAX_TEXT_LEN: u64 = {};", max_tiles_text_len(max_plain_len))}) {
        EXPECT_NE(rust.find(bound), std::string::npos) << bound;
    }
}

struct MainCase {
    std::string source;
    std::string steps;  // the expected statements of main_body
};

TEST(Codegen, MainStepTemplates) {
    const std::string run_p = "\tmatch probe_p(get) {\n\t\tOk(()) => { },\n\t\tErr(msg) => {\n";
    const std::vector<MainCase> cases = {
        {"main:\n  print \"hello tarn\"\n", "\tprintln!(\"hello tarn\");\n"},
        // Quotes and backslashes escaped, braces doubled: the program prints the text as is.
        {"main:\n  print \"say \\\"hi\\\" \\\\ {x} }{\"\n",
         "\tprintln!(\"say \\\"hi\\\" \\\\ {{x}} }}{{\");\n"},
        {"main:\n  print \"two\\nlines\"\n", "\tprintln!(\"two\nlines\");\n"},
        {"main:\n  exit 0\n  print \"after\"\n", "\treturn Ok(0);\n\tprintln!(\"after\");\n"},
        {"main:\n  pack \"a b.html\" \"/abs/b.tiles\"\n",
         "\tpack_file(\"" + root("a b.html") + "\", \"/abs/b.tiles\")?;\n"},
        {"main:\n  unpack \"t/x.tiles\" \"x{1}.html\"\n",
         "\tunpack_file(\"" + root("t/x.tiles") + "\", \"" + root("x{1}.html") + "\")?;\n"},
        {"main:\n  same \"/a\\\"q\" \"/b\\\\c\"\n", "\tsame_file(\"/a\\\"q\", \"/b\\\\c\")?;\n"},
        {"main:\n  write \"notes/n {1}.txt\" \"say \\\"{x}\\\"\"\n",
         "\t{\n"
         "\t\tlet path = std::path::PathBuf::from(\"" +
             root("notes/n {1}.txt") +
             "\");\n"
             "\t\tif let Some(parent) = path.parent() {\n"
             "\t\t\tif !parent.as_os_str().is_empty() {\n"
             "\t\t\t\tfs::create_dir_all(parent).map_err(|e| format!(\"write mkdir {}: {}\", "
             "parent.display(), e))?;\n"
             "\t\t\t}\n"
             "\t\t}\n"
             "\t\tlet mut body = String::from(\"say \\\"{x}\\\"\");\n"
             "\t\tif !body.ends_with('\\n') { body.push('\\n'); }\n"
             "\t\tfs::write(&path, &body).map_err(|e| format!(\"write {}: {}\", path.display(), "
             "e))?;\n"
             "\t\tprintln!(\"write · OK · {}B\", body.len());\n"
             "\t}\n"},
        {"main:\n  gate \"/g/x{1}.tn\"\n",
         "\t{\n"
         "\t\tlet st = std::process::Command::new(\"gototarn\")\n"
         "\t\t\t.args([\"run\", \"/g/x{1}.tn\"])\n"
         "\t\t\t.status()\n"
         "\t\t\t.map_err(|e| format!(\"gate: {e}\"))?;\n"
         "\t\tif !st.success() {\n"
         "\t\t\treturn Err(format!(\"gate /g/x{{1}}.tn failed\"));\n"
         "\t\t}\n"
         "\t}\n"},
        {"main:\n  parse \"/g/p.tn\"\n",
         "\t{\n"
         "\t\tlet st = std::process::Command::new(\"gototarn\")\n"
         "\t\t\t.args([\"parse\", \"/g/p.tn\"])\n"
         "\t\t\t.status()\n"
         "\t\t\t.map_err(|e| format!(\"parse: {e}\"))?;\n"
         "\t\tif !st.success() {\n"
         "\t\t\treturn Err(format!(\"parse /g/p.tn failed\"));\n"
         "\t\t}\n"
         "\t}\n"},
        {"main:\n  refuse \"/g/bad{}.tn\"\n",
         "\t{\n"
         "\t\tlet st = std::process::Command::new(\"gototarn\")\n"
         "\t\t\t.args([\"parse\", \"/g/bad{}.tn\"])\n"
         "\t\t\t.status()\n"
         "\t\t\t.map_err(|e| format!(\"refuse: {e}\"))?;\n"
         "\t\tif st.success() {\n"
         "\t\t\treturn Err(format!(\"refuse /g/bad{{}}.tn: expected parse fail\"));\n"
         "\t\t}\n"
         "\t}\n"},
        {"main:\n  compile \"/g/c.tn\"\n",
         "\t{\n"
         "\t\tlet st = std::process::Command::new(\"gototarn\")\n"
         "\t\t\t.args([\"compile\", \"/g/c.tn\"])\n"
         "\t\t\t.status()\n"
         "\t\t\t.map_err(|e| format!(\"compile: {e}\"))?;\n"
         "\t\tif !st.success() {\n"
         "\t\t\treturn Err(format!(\"compile /g/c.tn failed\"));\n"
         "\t\t}\n"
         "\t}\n"},
        // A run with nothing after it passes its failure on.
        {"main:\n  run p\n", run_p + "\t\t\treturn Err(msg);\n\t\t},\n\t}\n"},
        // The on-fail block becomes the error arm; inside it a write is silent, a run is
        // caught as at the top (here nothing catches it), and a block that runs to its end
        // returns 1.
        {"main:\n  run p\n  on fail reason:\n    print reason\n    write \"/w\" \"x\"\n"
         "    run q\n    exit 4\n  print \"next\"\n",
         run_p + "\t\t\tlet fail_reason = msg.as_str();\n"
                 "\t\t\t{\n"
                 "\t\t\t\tlet reason: Option<&str> = Some(fail_reason);\n"
                 "\t\t\t\tprintln!(\"{}\", reason.unwrap_or(\"(no reason)\"));\n"
                 "\t\t\t\t{\n"
                 "\t\t\t\t\tlet path = std::path::PathBuf::from(\"/w\");\n"
                 "\t\t\t\t\tif let Some(parent) = path.parent() {\n"
                 "\t\t\t\t\t\tif !parent.as_os_str().is_empty() {\n"
                 "\t\t\t\t\t\t\tfs::create_dir_all(parent).map_err(|e| format!(\"write mkdir {}: "
                 "{}\", parent.display(), e))?;\n"
                 "\t\t\t\t\t\t}\n"
                 "\t\t\t\t\t}\n"
                 "\t\t\t\t\tlet mut body = String::from(\"x\");\n"
                 "\t\t\t\t\tif !body.ends_with('\\n') { body.push('\\n'); }\n"
                 "\t\t\t\t\tfs::write(&path, &body).map_err(|e| format!(\"write {}: {}\", "
                 "path.display(), e))?;\n"
                 "\t\t\t\t}\n"
                 "\t\t\t\tmatch probe_q(get) {\n"
                 "\t\t\t\t\tOk(()) => { },\n"
                 "\t\t\t\t\tErr(msg) => {\n"
                 "\t\t\t\t\t\treturn Err(msg);\n"
                 "\t\t\t\t\t},\n"
                 "\t\t\t\t}\n"
                 "\t\t\t\treturn Ok(4);\n"
                 "\t\t\t\treturn Ok(1);\n"
                 "\t\t\t}\n"
                 "\t\t},\n"
                 "\t}\n"
                 "\tprintln!(\"next\");\n"},
        {"main:\n  run p\n  on fail:\n    print \"down\"\n",
         run_p + "\t\t\t{\n"
                 "\t\t\t\tlet reason: Option<&str> = None;\n"
                 "\t\t\t\tprintln!(\"down\");\n"
                 "\t\t\t\treturn Ok(1);\n"
                 "\t\t\t}\n"
                 "\t\t},\n"
                 "\t}\n"},
        // A run inside a block with its own block: that block is the inner arm, three tabs
        // deeper, with a reason of its own; the steps after it run when the inner probe passed.
        {"main:\n  run p\n  on fail:\n    print \"outer\"\n    run q\n    on fail reason:\n"
         "      print reason\n    print \"after\"\n  print \"next\"\n",
         run_p + "\t\t\t{\n"
                 "\t\t\t\tlet reason: Option<&str> = None;\n"
                 "\t\t\t\tprintln!(\"outer\");\n"
                 "\t\t\t\tmatch probe_q(get) {\n"
                 "\t\t\t\t\tOk(()) => { },\n"
                 "\t\t\t\t\tErr(msg) => {\n"
                 "\t\t\t\t\t\tlet fail_reason = msg.as_str();\n"
                 "\t\t\t\t\t\t{\n"
                 "\t\t\t\t\t\t\tlet reason: Option<&str> = Some(fail_reason);\n"
                 "\t\t\t\t\t\t\tprintln!(\"{}\", reason.unwrap_or(\"(no reason)\"));\n"
                 "\t\t\t\t\t\t\treturn Ok(1);\n"
                 "\t\t\t\t\t\t}\n"
                 "\t\t\t\t\t},\n"
                 "\t\t\t\t}\n"
                 "\t\t\t\tprintln!(\"after\");\n"
                 "\t\t\t\treturn Ok(1);\n"
                 "\t\t\t}\n"
                 "\t\t},\n"
                 "\t}\n"
                 "\tprintln!(\"next\");\n"},
        // An on-fail block that follows no run emits nothing.
        {"main:\n  on fail:\n    print \"never\"\n  exit 2\n", "\treturn Ok(2);\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(main_steps_of(rust_of(parsed(c.source))), c.steps);
    }
}

// rustc refuses a literal holding a character that reorders text on screen; written as an
// escape it is the same string.
TEST(Codegen, DirectionControlsBecomeEscapes) {
    const std::vector<std::string> controls = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                               "\u2066", "\u2067", "\u2068", "\u2069"};
    const std::vector<std::string> escapes = {"202a", "202b", "202c", "202d", "202e",
                                              "2066", "2067", "2068", "2069"};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(escapes[i]);
        // In a format string the escape's braces stay single while the text's are doubled.
        EXPECT_EQ(main_steps_of(rust_of(parsed("main:\n  print \"{a" + controls[i] + "}\"\n"))),
                  "\tprintln!(\"{{a\\u{" + escapes[i] + "}}}\");\n");
    }
    // The neighbours are printable and stay as they are.
    for (std::string_view raw : {"\u2029", "\u202F", "\u2065", "\u206A"}) {
        std::string text(raw);
        EXPECT_EQ(main_steps_of(rust_of(parsed("main:\n  print \"" + text + "\"\n"))),
                  "\tprintln!(\"" + text + "\");\n");
    }
    // Every other literal too: paths, urls and texts.
    std::string rust =
        rust_of(parsed("probe p:\n  get \"http://h/\u2066x\"\n  expect body contains \"\u202E\"\n"
                       "main:\n  same \"/a\u2067\" \"/b\"\n  write \"/w\u2068\" \"t\u2069\"\n"
                       "  gate \"/g\u202A.tn\"\n"));
    for (std::string_view piece :
         {"get(\"http://h/\\u{2066}x\")?;", "body.contains(\"\\u{202e}\")",
          "format!(\"expect body contains \\\"\\u{202e}\\\"\")",
          "same_file(\"/a\\u{2067}\", \"/b\")?;", "PathBuf::from(\"/w\\u{2068}\")",
          "String::from(\"t\\u{2069}\")", ".args([\"run\", \"/g\\u{202a}.tn\"])",
          "format!(\"gate /g\\u{202a}.tn failed\")"}) {
        EXPECT_NE(rust.find(piece), std::string::npos) << piece;
    }
    for (const auto& control : controls) EXPECT_EQ(rust.find(control), std::string::npos);
}

// As in the interpreter, a step whose path or URL holds U+0000 fails with a message naming
// it; the native program would otherwise act on the path up to its NUL.
TEST(Codegen, PathsHoldingNulFailTheirStep) {
    auto fails = [](std::string_view indent, std::string_view message) {
        return std::string(indent) + "return Err(String::from(\"" + std::string(message) +
               "\"));\n";
    };
    const std::string shown = "\\\"/tmp/a.txt\\\\0.bak\\\": path holds U+0000";
    const std::vector<MainCase> cases = {
        {"main:\n  write \"/tmp/a.txt\0.bak\" \"x\"\n"s, fails("\t", "write " + shown)},
        {"main:\n  same \"/tmp/a.txt\0.bak\" \"/tmp/a.txt\"\n"s, fails("\t", "same " + shown)},
        {"main:\n  pack \"/in\" \"/tmp/a.txt\0.bak\"\n"s, fails("\t", "pack " + shown)},
        {"main:\n  unpack \"/tmp/a.txt\0.bak\" \"/out\"\n"s, fails("\t", "unpack " + shown)},
        {"main:\n  gate \"/tmp/a.txt\0.bak\"\n"s, fails("\t", "gate " + shown)},
        {"main:\n  parse \"/tmp/a.txt\0.bak\"\n"s, fails("\t", "parse " + shown)},
        {"main:\n  refuse \"/tmp/a.txt\0.bak\"\n"s, fails("\t", "refuse " + shown)},
        {"main:\n  compile \"/tmp/a.txt\0.bak\"\n"s, fails("\t", "compile " + shown)},
        {"main:\n  write \"rel\0\" \"x\"\n"s,
         fails("\t", "write \\\"rel\\\\0\\\": path holds U+0000")},
        // Inside an on-fail block, at its indent.
        {"main:\n  run p\n  on fail:\n    gate \"/tmp/a.txt\0.bak\"\n"s,
         "\tmatch probe_p(get) {\n\t\tOk(()) => { },\n\t\tErr(msg) => {\n"
         "\t\t\t{\n"
         "\t\t\t\tlet reason: Option<&str> = None;\n" +
             fails("\t\t\t\t", "gate " + shown) +
             "\t\t\t\treturn Ok(1);\n"
             "\t\t\t}\n"
             "\t\t},\n"
             "\t}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(main_steps_of(rust_of(parsed(c.source))), c.steps);
    }
    std::string rust =
        rust_of(parsed("probe p:\n  get \"http://h/ok\0/../status/500\"\n  expect status 200\n"
                       "main:\n  run p\n"s));
    EXPECT_EQ(
        probe_fns_of(rust),
        "fn probe_p(get: &HttpGet) -> Result<(), String> {\n"
        "\tlet mut last_status: Option<u16> = None;\n"
        "\tlet mut last_body: Option<String> = None;\n" +
            fails("\t", "get \\\"http://h/ok\\\\0/../status/500\\\": URL holds U+0000") +
            "\t{\n"
            "\t\tlet got = last_status.ok_or_else(|| \"expect status before get\".to_string())?;\n"
            "\t\tif got as i64 != 200 {\n"
            "\t\t\treturn Err(format!(\"expect status 200 got {got}\"));\n"
            "\t\t}\n"
            "\t}\n"
            "\tOk(())\n"
            "}\n\n");
}

TEST(Codegen, ProbeFunctions) {
    const std::vector<ProbeStep> steps = {
        {ProbeStep::Get{"http://h/x?q=\"1\"\\"}},
        {ProbeStep::Expect{{Expectation::Status{200}}}},
        {ProbeStep::Expect{{Expectation::BodyContains{"a\"b{c}\\"}}}},
    };
    const std::vector<ProbeDef> probes = {{"a-b", steps}, {"empty", {}}};
    const std::vector<MainStep> main_steps = {{MainStep::Run{"a-b"}}};
    Program program;
    program.probes = probes;
    program.main.steps = main_steps;
    std::string rust = rust_of(program);
    EXPECT_EQ(
        probe_fns_of(rust),
        "fn probe_a_b(get: &HttpGet) -> Result<(), String> {\n"
        "\tlet mut last_status: Option<u16> = None;\n"
        "\tlet mut last_body: Option<String> = None;\n"
        "\t{\n"
        "\t\tlet (status, body) = get(\"http://h/x?q=\\\"1\\\"\\\\\")?;\n"
        "\t\tlast_status = Some(status);\n"
        "\t\tlast_body = Some(body);\n"
        "\t}\n"
        "\t{\n"
        "\t\tlet got = last_status.ok_or_else(|| \"expect status before get\".to_string())?;\n"
        "\t\tif got as i64 != 200 {\n"
        "\t\t\treturn Err(format!(\"expect status 200 got {got}\"));\n"
        "\t\t}\n"
        "\t}\n"
        "\t{\n"
        "\t\tlet body = last_body.as_ref().ok_or_else(|| \"expect body before "
        "get\".to_string())?;\n"
        "\t\tif !body.contains(\"a\\\"b{c}\\\\\") {\n"
        "\t\t\treturn Err(format!(\"expect body contains \\\"a\\\"b{{c}}\\\\\\\"\"));\n"
        "\t\t}\n"
        "\t}\n"
        "\tOk(())\n"
        "}\n\n"
        "fn probe_empty(get: &HttpGet) -> Result<(), String> {\n"
        "\tlet mut last_status: Option<u16> = None;\n"
        "\tlet mut last_body: Option<String> = None;\n"
        "\tOk(())\n"
        "}\n\n");
    EXPECT_EQ(main_steps_of(rust),
              "\tmatch probe_a_b(get) {\n\t\tOk(()) => { },\n\t\tErr(msg) => {\n"
              "\t\t\treturn Err(msg);\n\t\t},\n\t}\n");
}

TEST(Codegen, ProbeFnName) {
    EXPECT_EQ(probe_fn_name("a-b"), "probe_a_b");
    EXPECT_EQ(probe_fn_name("home"), "probe_home");
    EXPECT_EQ(probe_fn_name("-x--"), "probe__x__");
}

TEST(Codegen, GateStepsUseTheResolvedPath) {
    std::string rust = rust_of(parsed("main:\n  gate \"cg_missing_gate.tn\"\n"));
    EXPECT_NE(main_steps_of(rust).find(".args([\"run\", \"" + root("cg_missing_gate.tn") + "\"])"),
              std::string::npos);
}

TEST(Codegen, AbsPath) {
    EXPECT_EQ(abs_path("/p", "/x/y"), "/x/y");
    EXPECT_EQ(abs_path("/p", "x/../y"), "/p/x/../y");
}

}  // namespace
}  // namespace tarn
