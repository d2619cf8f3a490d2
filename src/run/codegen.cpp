#include "run/codegen.hpp"

#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "run/gate_paths.hpp"

namespace tarn {

namespace {

constexpr std::string_view header = "// AUTO-GENERATED · gototarn compile · tt-2.0 · do not edit\n";

constexpr std::string_view imports =
    "use std::process;\n"
    "use std::fs;\n"
    "use std::io::{Read, Write};\n"
    "use std::path::Path;\n"
    "use flate2::Compression;\n"
    "use flate2::read::GzDecoder;\n"
    "use flate2::write::GzEncoder;\n"
    "\n";

constexpr std::string_view getter_type =
    "type HttpGet = Box<dyn Fn(&str) -> Result<(u16, String), String>>;\n\n";

// The getter mirrors the interpreter's: redirects followed, bodies of at most 10 MiB read as
// lossy UTF-8 (both ureq defaults), a status of 400 or more reported by ureq as an error.
// The time limits keep a server that never answers from holding the program forever.
constexpr std::string_view prelude_http_get =
    R"rust(fn http_get(url: &str) -> Result<(u16, String), String> {
	let agent = ureq::AgentBuilder::new()
		.timeout_connect(std::time::Duration::from_secs(10))
		.timeout(std::time::Duration::from_secs(60))
		.build();
	let response = agent.get(url).call().map_err(|e| format!("get {url}: {e}"))?;
	let status = response.status();
	let body = response
		.into_string()
		.map_err(|e| format!("read body from {url}: {e}"))?;
	Ok((status, body))
}


)rust";

// The native tile codec writes the spaced layout (version 1) at level 9 and reads only that
// layout; it keeps no cache.
constexpr std::string_view prelude_tiles =
    R"rust(const ALPH: &[u8] = b"abcdefghijklmnopqrstuvwxyz0123456789";

fn tile_py(i: u32) -> String { tile_width(i, 4) }
fn tile_width(i: u32, width: usize) -> String {
    let mut symbols: Vec<char> = Vec::with_capacity(width.max(7));
    let mut value = i;
    while value > 0 {
        symbols.push(ALPH[(value % 36) as usize] as char);
        value /= 36;
    }
    while symbols.len() < width {
        symbols.push('a');
    }
    symbols.iter().rev().collect()
}
fn untile(s: &str) -> Result<u32, String> {
    let mut value: u32 = 0;
    for ch in s.chars() {
        let digit = ALPH
            .iter()
            .position(|&symbol| symbol as char == ch)
            .ok_or_else(|| format!("bad tile char {ch:?}"))? as u32;
        value = value
            .checked_mul(36)
            .and_then(|v| v.checked_add(digit))
            .ok_or_else(|| "tile overflow".to_string())?;
    }
    Ok(value)
}
fn pack_html_bytes(raw: &[u8]) -> Result<String, String> {
    let mut encoder = GzEncoder::new(Vec::new(), Compression::new(9));
    encoder.write_all(raw).map_err(|e| format!("gzip: {e}"))?;
    let payload = encoder.finish().map_err(|e| format!("gzip finish: {e}"))?;
    // The length travels in two 16-bit tiles; a longer payload would be written wrong.
    let n = u32::try_from(payload.len()).map_err(|_| "html gzip too large".to_string())?;
    let mut tiles: Vec<String> = Vec::with_capacity(3 + payload.len() / 2 + 1);
    tiles.push(tile_py(1));
    tiles.push(tile_py(n >> 16));
    tiles.push(tile_py(n & 0xffff));
    for pair in payload.chunks(2) {
        let value = match pair {
            [hi, lo] => (*hi as u32) << 8 | *lo as u32,
            _ => pair[0] as u32,
        };
        tiles.push(tile_py(value));
    }
    Ok(tiles.join(" "))
}
fn unpack_html_tiles(tiles_text: &str) -> Result<Vec<u8>, String> {
    let tokens: Vec<&str> = tiles_text.split_whitespace().collect();
    if tokens.len() < 3 {
        return Err("tiles too short".to_string());
    }
    if untile(tokens[0])? != 1 {
        return Err("bad tile version".to_string());
    }
    let n = (untile(tokens[1])? as u64) << 16 | untile(tokens[2])? as u64;
    // A damaged length must not reserve more than the tiles can hold.
    let room = (n as usize).min(tokens.len() * 2);
    let mut payload: Vec<u8> = Vec::with_capacity(room);
    for token in &tokens[3..] {
        let missing = n - payload.len() as u64;
        if missing == 0 {
            break;
        }
        let value = untile(token)?;
        if missing >= 2 {
            payload.push((value >> 8) as u8);
        }
        payload.push(value as u8);
    }
    if payload.len() as u64 != n {
        return Err(format!("tile payload len {} want {n}", payload.len()));
    }
    let mut raw = Vec::new();
    GzDecoder::new(&payload[..])
        .read_to_end(&mut raw)
        .map_err(|e| format!("gunzip: {e}"))?;
    Ok(raw)
}
fn pack_file(html_path: &str, tiles_path: &str) -> Result<(), String> {
    let raw = fs::read(html_path).map_err(|e| format!("read {html_path}: {e}"))?;
    let text = pack_html_bytes(&raw)?;
    let n_tiles = text.split_whitespace().count();
    let plain_bytes = raw.len();
    let tile_bytes = text.len() + 1;
    let save = if plain_bytes == 0 {
        0.0
    } else {
        (1.0 - tile_bytes as f64 / plain_bytes as f64) * 100.0
    };
    if let Some(parent) = Path::new(tiles_path).parent() {
        if !parent.as_os_str().is_empty() {
            fs::create_dir_all(parent).map_err(|e| format!("mkdir: {e}"))?;
        }
    }
    fs::write(tiles_path, format!("{text}\n")).map_err(|e| format!("write {tiles_path}: {e}"))?;
    println!("pack · plain={plain_bytes}B · tiles={tile_bytes}B · n={n_tiles} · save≈{save:.1}% · → {tiles_path}");
    Ok(())
}
fn unpack_file(tiles_path: &str, html_path: &str) -> Result<(), String> {
    let text = fs::read_to_string(tiles_path).map_err(|e| format!("read {tiles_path}: {e}"))?;
    let raw = unpack_html_tiles(&text)?;
    if let Some(parent) = Path::new(html_path).parent() {
        if !parent.as_os_str().is_empty() {
            fs::create_dir_all(parent).map_err(|e| format!("mkdir: {e}"))?;
        }
    }
    fs::write(html_path, raw).map_err(|e| format!("write {html_path}: {e}"))?;
    Ok(())
}
fn same_file(path_a: &str, path_b: &str) -> Result<(), String> {
    let a = fs::read(path_a).map_err(|e| format!("read {path_a}: {e}"))?;
    let b = fs::read(path_b).map_err(|e| format!("read {path_b}: {e}"))?;
    if a == b {
        return Ok(());
    }
    Err(format!("same fail · {path_a} ({}B) ≠ {path_b} ({}B)", a.len(), b.len()))
}

)rust";

// A process keeps only the low 8 bits of its status, so a code outside 0-255 could end as a
// success; such codes end the program with status 1.
constexpr std::string_view entry_function =
    "fn main() {\n"
    "\tlet get: HttpGet = Box::new(http_get);\n"
    "\tmatch main_body(&get) {\n"
    "\t\tOk(code) => process::exit(if (0..=255).contains(&code) { code as i32 } else { 1 }),\n"
    "\t\tErr(e) => {\n"
    "\t\t\teprintln!(\"{e}\");\n"
    "\t\t\tprocess::exit(1);\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// A value inside a double-quoted literal of the generated program.
std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A value inside the format string of println! or format!, which must print it unchanged.
std::string escaped_format(std::string_view value) {
    std::string out;
    for (char c : escaped(value)) {
        out += c;
        if (c == '{' || c == '}') out += c;
    }
    return out;
}

std::string get_block(const ProbeStep::Get& s) {
    return "\t{\n"
           "\t\tlet (status, body) = get(\"" +
           escaped(s.url) +
           "\")?;\n"
           "\t\tlast_status = Some(status);\n"
           "\t\tlast_body = Some(body);\n"
           "\t}\n";
}

std::string expect_status_block(const Expectation::Status& e) {
    const std::string code = std::to_string(e.code);
    return "\t{\n"
           "\t\tlet got = last_status.ok_or_else(|| \"expect status before get\".to_string())?;\n"
           "\t\tif got as i64 != " +
           code +
           " {\n"
           "\t\t\treturn Err(format!(\"expect status " +
           code +
           " got {got}\"));\n"
           "\t\t}\n"
           "\t}\n";
}

std::string expect_body_block(const Expectation::BodyContains& e) {
    return "\t{\n"
           "\t\tlet body = last_body.as_ref().ok_or_else(|| \"expect body before "
           "get\".to_string())?;\n"
           "\t\tif !body.contains(\"" +
           escaped(e.text) +
           "\") {\n"
           "\t\t\treturn Err(format!(\"expect body contains \\\"" +
           escaped_format(e.text) +
           "\\\"\"));\n"
           "\t\t}\n"
           "\t}\n";
}

std::string probe_step_block(const ProbeStep& step) {
    return std::visit(
        Overloaded{
            [](const ProbeStep::Get& s) { return get_block(s); },
            [](const ProbeStep::Expect& s) {
                return std::visit(
                    Overloaded{
                        [](const Expectation::Status& e) { return expect_status_block(e); },
                        [](const Expectation::BodyContains& e) { return expect_body_block(e); }},
                    s.expectation.v);
            },
        },
        step.v);
}

void emit_probe(std::string& out, const ProbeDef& probe) {
    out += "fn " + probe_fn_name(probe.name) + "(get: &HttpGet) -> Result<(), String> {\n";
    out += "\tlet mut last_status: Option<u16> = None;\n";
    out += "\tlet mut last_body: Option<String> = None;\n";
    for (const auto& step : probe.steps) out += probe_step_block(step);
    out += "\tOk(())\n}\n\n";
}

// gate, parse, refuse and compile start the installed program on the resolved file.
void emit_command_block(std::string& out, const std::string& indent, std::string_view verb,
                        std::string_view word, std::string_view path, bool must_fail) {
    const std::string resolved = abs_gate(path);
    const std::string arg = escaped(resolved);
    const std::string shown = escaped_format(resolved);
    std::string w{word};
    out += indent + "{\n";
    out += indent + "\tlet st = std::process::Command::new(\"gototarn\")\n";
    out += indent + "\t\t.args([\"" + std::string(verb) + "\", \"" + arg + "\"])\n";
    out += indent + "\t\t.status()\n";
    out += indent + "\t\t.map_err(|e| format!(\"" + w + ": {e}\"))?;\n";
    if (must_fail) {
        out += indent + "\tif st.success() {\n";
        out +=
            indent + "\t\treturn Err(format!(\"" + w + " " + shown + ": expected parse fail\"));\n";
    } else {
        out += indent + "\tif !st.success() {\n";
        out += indent + "\t\treturn Err(format!(\"" + w + " " + shown + " failed\"));\n";
    }
    out += indent + "\t}\n";
    out += indent + "}\n";
}

void emit_write(std::string& out, const std::string& indent, const MainStep::Write& s,
                bool report) {
    out += indent + "{\n";
    out +=
        indent + "\tlet path = std::path::PathBuf::from(\"" + escaped(abs_path(s.path)) + "\");\n";
    out += indent + "\tif let Some(parent) = path.parent() {\n";
    out += indent + "\t\tif !parent.as_os_str().is_empty() {\n";
    out += indent +
           "\t\t\tfs::create_dir_all(parent).map_err(|e| format!(\"write mkdir {}: {}\", "
           "parent.display(), e))?;\n";
    out += indent + "\t\t}\n";
    out += indent + "\t}\n";
    out += indent + "\tlet mut body = String::from(\"" + escaped(s.text) + "\");\n";
    out += indent + "\tif !body.ends_with('\\n') { body.push('\\n'); }\n";
    out += indent +
           "\tfs::write(&path, &body).map_err(|e| format!(\"write {}: {}\", path.display(), "
           "e))?;\n";
    if (report) out += indent + "\tprintln!(\"write · OK · {}B\", body.len());\n";
    out += indent + "}\n";
}

// One step that is neither a run nor an on-fail block. `top_level` is false inside an
// on-fail block, where a write reports nothing.
void emit_simple_step(std::string& out, const std::string& indent, const MainStep& step,
                      bool top_level) {
    auto two_paths = [&](std::string_view fn, std::string_view a, std::string_view b) {
        out += indent + std::string(fn) + "(\"" + escaped(abs_path(a)) + "\", \"" +
               escaped(abs_path(b)) + "\")?;\n";
    };
    std::visit(Overloaded{
                   [&](const MainStep::Print& s) {
                       if (s.is_reason()) {
                           out += indent + "println!(\"{}\", reason.unwrap_or(\"(no reason)\"));\n";
                       } else {
                           out += indent + "println!(\"" + escaped_format(*s.text) + "\");\n";
                       }
                   },
                   [&](const MainStep::Exit& s) {
                       out += indent + "return Ok(" + std::to_string(s.code) + ");\n";
                   },
                   [&](const MainStep::Pack& s) { two_paths("pack_file", s.from, s.to); },
                   [&](const MainStep::Unpack& s) { two_paths("unpack_file", s.from, s.to); },
                   [&](const MainStep::Same& s) { two_paths("same_file", s.left, s.right); },
                   [&](const MainStep::Gate& s) {
                       emit_command_block(out, indent, "run", "gate", s.path, false);
                   },
                   [&](const MainStep::Parse& s) {
                       emit_command_block(out, indent, "parse", "parse", s.path, false);
                   },
                   [&](const MainStep::Refuse& s) {
                       emit_command_block(out, indent, "parse", "refuse", s.path, true);
                   },
                   [&](const MainStep::Compile& s) {
                       emit_command_block(out, indent, "compile", "compile", s.path, false);
                   },
                   [&](const MainStep::Write& s) { emit_write(out, indent, s, top_level); },
                   [](const MainStep::Run&) {},
                   [](const MainStep::OnFail&) {},
               },
               step.v);
}

// The match on a probe's outcome; an on-fail block right after it becomes the error arm.
void emit_run(std::string& out, const std::string& indent, const MainStep::Run& run,
              const MainStep::OnFail* on_fail) {
    out += indent + "match " + probe_fn_name(run.name) + "(get) {\n";
    out += indent + "\tOk(()) => { },\n";
    out += indent + "\tErr(msg) => {\n";
    if (on_fail == nullptr) {
        out += indent + "\t\treturn Err(msg);\n";
    } else {
        std::string reason = "None";
        if (on_fail->reason) {
            out += indent + "\t\tlet fail_reason = msg.as_str();\n";
            reason = "Some(fail_reason)";
        }
        const std::string inner = "\t\t\t";
        out += inner + "{\n";
        out += inner + "\tlet reason: Option<&str> = " + reason + ";\n";
        for (const auto& step : on_fail->steps) emit_simple_step(out, "\t\t\t\t", step, false);
        out += inner + "\treturn Ok(1);\n";
        out += inner + "}\n";
    }
    out += indent + "\t},\n";
    out += indent + "}\n";
}

void emit_main_body(std::string& out, const MainDef& main) {
    const std::string indent = "\t";
    out += "fn main_body(get: &HttpGet) -> Result<i64, String> {\n";
    const auto& steps = main.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto* run = std::get_if<MainStep::Run>(&steps[i].v);
        if (run == nullptr) {
            emit_simple_step(out, indent, steps[i], true);
            continue;
        }
        const MainStep::OnFail* on_fail = nullptr;
        if (i + 1 < steps.size()) on_fail = std::get_if<MainStep::OnFail>(&steps[i + 1].v);
        emit_run(out, indent, *run, on_fail);
        if (on_fail != nullptr) ++i;
    }
    out += "\tOk(0)\n}\n\n";
}

}  // namespace

std::string emit_rust(const Program& program) {
    std::string out;
    out += header;
    out += imports;
    out += getter_type;
    out += prelude_http_get;
    out += prelude_tiles;
    for (const auto& probe : program.probes) emit_probe(out, probe);
    emit_main_body(out, program.main);
    out += entry_function;
    return out;
}

std::string probe_fn_name(std::string_view name) {
    std::string out = "probe_";
    for (char c : name) out += c == '-' ? '_' : c;
    return out;
}

std::string abs_path(std::string_view path) { return resolve_path(path).string(); }

std::string abs_gate(std::string_view path) {
    if (auto found = find_gate_candidate(path)) return found->string();
    return abs_path(path);
}

}  // namespace tarn
