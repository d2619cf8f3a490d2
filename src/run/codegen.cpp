#include "run/codegen.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "run/gate_paths.hpp"
#include "run/nul_paths.hpp"
#include "run/prelude.hpp"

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

// A process keeps only the low 8 bits of its status, so a code outside 0-255 could end as a
// success; such codes end the program with status 1.
constexpr std::string_view entry_function = R"rust(fn main() {
	let get: HttpGet = Box::new(http_get);
	match main_body(&get) {
		Ok(code) => process::exit(if (0..=255).contains(&code) { code as i32 } else { 1 }),
		Err(e) => {
			eprintln!("{e}");
			process::exit(1);
		}
	}
}
)rust";

// The code point of a direction control (U+202A to U+202E, U+2066 to U+2069) starting at
// `at`, or 0. rustc refuses these in a literal, since they can make code read otherwise than
// it runs; a program may still print them.
char32_t direction_control_at(std::string_view value, std::size_t at) {
    if (value.size() - at < 3 || value[at] != '\xE2') return 0;
    const auto second = static_cast<unsigned char>(value[at + 1]);
    const auto third = static_cast<unsigned char>(value[at + 2]);
    const bool embedding = second == 0x80 && third >= 0xAA && third <= 0xAE;
    const bool isolate = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    if (!embedding && !isolate) return 0;
    return 0x2000 | ((second & 0x3F) << 6) | (third & 0x3F);
}

// A value inside a double-quoted literal of the generated program: the same string once
// Rust has read the literal.
std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (char32_t control = direction_control_at(value, i)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                           static_cast<std::uint32_t>(control));
            i += 2;
            continue;
        }
        const char c = value[i];
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A value inside the format string of println! or format!, which must print it unchanged.
// The braces are doubled before escaping, so an escape's own braces stay single.
std::string escaped_format(std::string_view value) {
    std::string doubled;
    doubled.reserve(value.size());
    for (char c : value) {
        doubled += c;
        if (c == '{' || c == '}') doubled += c;
    }
    return escaped(doubled);
}

// Appends a filled template. The templates below are Rust as the generated program holds it,
// with fmt's named fields in braces; a brace of the Rust code itself is written twice.
template <typename... Args>
void append(std::string& out, fmt::format_string<Args...> rust, Args&&... args) {
    fmt::format_to(std::back_inserter(out), rust, std::forward<Args>(args)...);
}

// Probe functions: {name}, then one block per step, then the end.
constexpr std::string_view probe_open = R"rust(fn {name}(get: &HttpGet) -> Result<(), String> {{
	let mut last_status: Option<u16> = None;
	let mut last_body: Option<String> = None;
)rust";

constexpr std::string_view probe_close = R"rust(	Ok(())
}}

)rust";

constexpr std::string_view get_block = R"rust(	{{
		let (status, body) = get("{url}")?;
		last_status = Some(status);
		last_body = Some(body);
	}}
)rust";

constexpr std::string_view expect_status_block = R"rust(	{{
		let got = last_status.ok_or_else(|| "expect status before get".to_string())?;
		if got as i64 != {code} {{
			return Err(format!("expect status {code} got {{got}}"));
		}}
	}}
)rust";

// The message shows the expected text between plain quotes, so it lands in a format string.
constexpr std::string_view expect_body_block = R"rust(	{{
		let body = last_body.as_ref().ok_or_else(|| "expect body before get".to_string())?;
		if !body.contains("{text}") {{
			return Err(format!("expect body contains \"{shown}\""));
		}}
	}}
)rust";

// Main steps: every line starts with {indent}.
constexpr std::string_view print_text_line = R"rust({indent}println!("{text}");
)rust";

constexpr std::string_view print_reason_line =
    R"rust({indent}println!("{{}}", reason.unwrap_or("(no reason)"));
)rust";

constexpr std::string_view exit_line = R"rust({indent}return Ok({code});
)rust";

// pack_file, unpack_file and same_file of the prelude.
constexpr std::string_view two_paths_line = R"rust({indent}{function}("{first}", "{second}")?;
)rust";

// gate, parse and compile start the installed program on the resolved file and need it to
// succeed; refuse needs `gototarn parse` to fail.
constexpr std::string_view command_block = R"rust({indent}{{
{indent}	let st = std::process::Command::new("gototarn")
{indent}		.args(["{command}", "{path}"])
{indent}		.status()
{indent}		.map_err(|e| format!("{word}: {{e}}"))?;
{indent}	if !st.success() {{
{indent}		return Err(format!("{word} {shown} failed"));
{indent}	}}
{indent}}}
)rust";

constexpr std::string_view refuse_block = R"rust({indent}{{
{indent}	let st = std::process::Command::new("gototarn")
{indent}		.args(["parse", "{path}"])
{indent}		.status()
{indent}		.map_err(|e| format!("refuse: {{e}}"))?;
{indent}	if st.success() {{
{indent}		return Err(format!("refuse {shown}: expected parse fail"));
{indent}	}}
{indent}}}
)rust";

// {report} is the report line at the top level and empty inside an on-fail block.
constexpr std::string_view write_block = R"rust({indent}{{
{indent}	let path = std::path::PathBuf::from("{path}");
{indent}	if let Some(parent) = path.parent() {{
{indent}		if !parent.as_os_str().is_empty() {{
{indent}			fs::create_dir_all(parent).map_err(|e| format!("write mkdir {{}}: {{}}", parent.display(), e))?;
{indent}		}}
{indent}	}}
{indent}	let mut body = String::from("{text}");
{indent}	if !body.ends_with('\n') {{ body.push('\n'); }}
{indent}	fs::write(&path, &body).map_err(|e| format!("write {{}}: {{}}", path.display(), e))?;
{report}{indent}}}
)rust";

constexpr std::string_view write_report_line =
    R"rust({indent}	println!("write · OK · {{}}B", body.len());
)rust";

// A run is a match on the probe's outcome; {arm} handles the failure.
constexpr std::string_view run_block = R"rust({indent}match {probe}(get) {{
{indent}	Ok(()) => {{ }},
{indent}	Err(msg) => {{
{arm}{indent}	}},
{indent}}}
)rust";

constexpr std::string_view pass_failure_on_arm = R"rust({indent}		return Err(msg);
)rust";

// The on-fail block as the error arm, two tabs deeper than its match ({inner}); {steps} are
// one tab deeper still. A block that runs to its end ends the program with 1, so every way out
// of the arm leaves main_body: the steps after the match run only when the probe passed.
constexpr std::string_view on_fail_arm = R"rust({keep_reason}{inner}{{
{inner}	let reason: Option<&str> = {reason};
{steps}{inner}	return Ok(1);
{inner}}}
)rust";

constexpr std::string_view keep_reason_line =
    R"rust({indent}		let fail_reason = msg.as_str();
)rust";

// A step whose path or URL holds U+0000 fails where it stands, with the interpreter's message.
constexpr std::string_view failure_line = R"rust({indent}return Err(String::from("{message}"));
)rust";

constexpr std::string_view main_body_open =
    "fn main_body(get: &HttpGet) -> Result<i64, String> {\n";
constexpr std::string_view main_body_close = "\tOk(0)\n}\n\n";

void emit_probe_step(std::string& out, const ProbeStep& step) {
    std::visit(Overloaded{
                   [&](const ProbeStep::Get& s) {
                       if (auto refused = nul_url_failure(s.url)) {
                           append(out, failure_line, fmt::arg("indent", "\t"),
                                  fmt::arg("message", escaped(*refused)));
                           return;
                       }
                       append(out, get_block, fmt::arg("url", escaped(s.url)));
                   },
                   [&](const ProbeStep::Expect& s) {
                       std::visit(
                           Overloaded{
                               [&](const Expectation::Status& e) {
                                   append(out, expect_status_block, fmt::arg("code", e.code));
                               },
                               [&](const Expectation::BodyContains& e) {
                                   append(out, expect_body_block, fmt::arg("text", escaped(e.text)),
                                          fmt::arg("shown", escaped_format(e.text)));
                               },
                           },
                           s.expectation.v);
                   },
               },
               step.v);
}

void emit_probe(std::string& out, const ProbeDef& probe) {
    append(out, probe_open, fmt::arg("name", probe_fn_name(probe.name)));
    for (const auto& step : probe.steps) emit_probe_step(out, step);
    append(out, probe_close);
}

void emit_command_block(std::string& out, const fs::path& root, std::string_view indent,
                        std::string_view command, std::string_view word, std::string_view path) {
    const std::string resolved = abs_gate(root, path);
    append(out, command_block, fmt::arg("indent", indent), fmt::arg("command", command),
           fmt::arg("path", escaped(resolved)), fmt::arg("word", word),
           fmt::arg("shown", escaped_format(resolved)));
}

void emit_refuse_block(std::string& out, const fs::path& root, std::string_view indent,
                       std::string_view path) {
    const std::string resolved = abs_gate(root, path);
    append(out, refuse_block, fmt::arg("indent", indent), fmt::arg("path", escaped(resolved)),
           fmt::arg("shown", escaped_format(resolved)));
}

void emit_write(std::string& out, const fs::path& root, std::string_view indent,
                const MainStep::Write& s, bool report) {
    std::string report_line;
    if (report) report_line = fmt::format(write_report_line, fmt::arg("indent", indent));
    append(out, write_block, fmt::arg("indent", indent),
           fmt::arg("path", escaped(abs_path(root, s.path))), fmt::arg("text", escaped(s.text)),
           fmt::arg("report", report_line));
}

void emit_two_paths(std::string& out, const fs::path& root, std::string_view indent,
                    std::string_view function, std::string_view first, std::string_view second) {
    append(out, two_paths_line, fmt::arg("indent", indent), fmt::arg("function", function),
           fmt::arg("first", escaped(abs_path(root, first))),
           fmt::arg("second", escaped(abs_path(root, second))));
}

// One step that is neither a run nor an on-fail block. `top_level` is false inside an
// on-fail block, where a write reports nothing.
void emit_simple_step(std::string& out, const fs::path& root, std::string_view indent,
                      const MainStep& step, bool top_level) {
    if (auto refused = nul_path_failure(step)) {
        append(out, failure_line, fmt::arg("indent", indent),
               fmt::arg("message", escaped(*refused)));
        return;
    }
    std::visit(Overloaded{
                   [&](const MainStep::Print& s) {
                       if (s.is_reason()) {
                           append(out, print_reason_line, fmt::arg("indent", indent));
                       } else {
                           append(out, print_text_line, fmt::arg("indent", indent),
                                  fmt::arg("text", escaped_format(*s.text)));
                       }
                   },
                   [&](const MainStep::Exit& s) {
                       append(out, exit_line, fmt::arg("indent", indent), fmt::arg("code", s.code));
                   },
                   [&](const MainStep::Pack& s) {
                       emit_two_paths(out, root, indent, "pack_file", s.from, s.to);
                   },
                   [&](const MainStep::Unpack& s) {
                       emit_two_paths(out, root, indent, "unpack_file", s.from, s.to);
                   },
                   [&](const MainStep::Same& s) {
                       emit_two_paths(out, root, indent, "same_file", s.left, s.right);
                   },
                   [&](const MainStep::Gate& s) {
                       emit_command_block(out, root, indent, "run", "gate", s.path);
                   },
                   [&](const MainStep::Parse& s) {
                       emit_command_block(out, root, indent, "parse", "parse", s.path);
                   },
                   [&](const MainStep::Refuse& s) { emit_refuse_block(out, root, indent, s.path); },
                   [&](const MainStep::Compile& s) {
                       emit_command_block(out, root, indent, "compile", "compile", s.path);
                   },
                   [&](const MainStep::Write& s) { emit_write(out, root, indent, s, top_level); },
                   [](const MainStep::Run&) {},
                   [](const MainStep::OnFail&) {},
               },
               step.v);
}

void emit_steps(std::string& out, const fs::path& root, std::string_view indent, MainSteps steps,
                bool top_level);

// The match on a probe's outcome; an on-fail block right after it becomes the error arm, with
// the runs inside it caught the same way, at any depth.
void emit_run(std::string& out, const fs::path& root, std::string_view indent,
              const MainStep::Run& run, const MainStep::OnFail* on_fail) {
    std::string arm;
    if (on_fail == nullptr) {
        arm = fmt::format(pass_failure_on_arm, fmt::arg("indent", indent));
    } else {
        const std::string inner = std::string(indent) + "\t\t";
        std::string steps;
        emit_steps(steps, root, inner + "\t", on_fail->steps, false);
        std::string keep_reason;
        if (on_fail->reason)
            keep_reason = fmt::format(keep_reason_line, fmt::arg("indent", indent));
        arm =
            fmt::format(on_fail_arm, fmt::arg("keep_reason", keep_reason), fmt::arg("inner", inner),
                        fmt::arg("reason", on_fail->reason ? "Some(fail_reason)" : "None"),
                        fmt::arg("steps", steps));
    }
    append(out, run_block, fmt::arg("indent", indent), fmt::arg("probe", probe_fn_name(run.name)),
           fmt::arg("arm", arm));
}

// A step list, walked as the interpreter walks it: an on-fail block right after a run goes
// with that run, one reached any other way is skipped.
void emit_steps(std::string& out, const fs::path& root, std::string_view indent, MainSteps steps,
                bool top_level) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto* run = std::get_if<MainStep::Run>(&steps[i].v);
        if (run == nullptr) {
            emit_simple_step(out, root, indent, steps[i], top_level);
            continue;
        }
        const MainStep::OnFail* on_fail = nullptr;
        if (i + 1 < steps.size()) on_fail = std::get_if<MainStep::OnFail>(&steps[i + 1].v);
        emit_run(out, root, indent, *run, on_fail);
        if (on_fail != nullptr) ++i;
    }
}

void emit_main_body(std::string& out, const fs::path& root, const MainDef& main) {
    out += main_body_open;
    emit_steps(out, root, "\t", main.steps, true);
    out += main_body_close;
}

}  // namespace

std::string emit_rust(const Program& program, const fs::path& project) {
    std::string out;
    out += header;
    out += imports;
    out += getter_type;
    out += prelude::http_get;
    out += prelude::tiles;
    for (const auto& probe : program.probes) emit_probe(out, probe);
    emit_main_body(out, project, program.main);
    out += entry_function;
    return out;
}

std::string probe_fn_name(std::string_view name) {
    std::string out = "probe_";
    for (char c : name) out += c == '-' ? '_' : c;
    return out;
}

std::string abs_path(const fs::path& project, std::string_view path) {
    return resolve_path(project, path).string();
}

}  // namespace tarn
