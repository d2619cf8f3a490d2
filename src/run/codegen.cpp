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

// The getter keeps the interpreter's rules, which are libcurl's, where ureq's own differ: ten
// redirects followed from any 3xx with a Location (ureq follows four, from five statuses), the
// body as sent (the manifest leaves out ureq's gzip decoding, which libcurl does not do), a
// body shorter than its Content-Length is a read error (ureq reads a closing connection to its
// end whatever the length said), an informational status is not the answer, and a URL holding
// a space or a control character is refused (ureq would encode or drop it), one without a
// scheme gets libcurl's guess. Messages that are libcurl's in the interpreter are libcurl's
// here too. Bodies of at most 10 MiB, read as lossy UTF-8; 10 seconds to connect and 60 for
// the whole request, redirects included.
constexpr std::string_view prelude_http_get =
    R"rust(fn http_get(url: &str) -> Result<(u16, String), String> {
	use std::time::{Duration, Instant};
	const MAX_REDIRECTS: u32 = 10;
	const MAX_BODY: u64 = 10485760;
	const BAD_URL: &str = "URL using bad/illegal format or missing URL";
	// A scheme is a name and ":/"; without one the host's first label may name it.
	fn with_scheme(url: &str) -> String {
		let b = url.as_bytes();
		let mut i = 0;
		if b.first().map_or(false, |c| c.is_ascii_alphabetic()) {
			i = 1;
			while i < b.len().min(40) && (b[i].is_ascii_alphanumeric() || b"+-.".contains(&b[i])) {
				i += 1;
			}
		}
		if i > 0 && url[i..].starts_with(":/") {
			return url.to_string();
		}
		let guessed = ["ftp", "dict", "ldap", "imap", "smtp", "pop3"]
			.into_iter()
			.find(|p| b.len() > p.len() && b[..p.len()].eq_ignore_ascii_case(p.as_bytes()) && b[p.len()] == b'.')
			.unwrap_or("http");
		format!("{guessed}://{url}")
	}
	// The URL as the request sends it, or why it cannot be sent.
	fn checked(agent: &ureq::Agent, url: &str) -> Result<String, String> {
		let parsed = agent.get(url).request_url().map_err(|_| BAD_URL.to_string())?;
		let scheme = parsed.scheme();
		if scheme != "http" && scheme != "https" {
			return Err(format!("Protocol \"{scheme}\" not supported or disabled in libcurl"));
		}
		Ok(parsed.as_url().as_str().to_string())
	}
	// An informational status (101 aside) only announces the response that follows it.
	fn past_interim(mut response: ureq::Response) -> Result<ureq::Response, String> {
		while (100..200).contains(&response.status()) && response.status() != 101 {
			let mut rest = Vec::new();
			response
				.into_reader()
				.take(MAX_BODY + 65536)
				.read_to_end(&mut rest)
				.map_err(|e| e.to_string())?;
			if rest.is_empty() {
				return Err("Empty reply from server".to_string());
			}
			if !rest.starts_with(b"HTTP/") {
				return Err("Received HTTP/0.9 when not allowed".to_string());
			}
			response = String::from_utf8_lossy(&rest).parse().map_err(|e: ureq::Error| e.to_string())?;
		}
		if response.status() < 100 {
			return Err("Unsupported response code in HTTP response".to_string());
		}
		Ok(response)
	}
	fn is_chunked(response: &ureq::Response) -> bool {
		!response.http_version().eq_ignore_ascii_case("HTTP/1.0")
			&& response.header("transfer-encoding").map_or(false, |t| !t.is_empty())
	}
	fn body_length(response: &ureq::Response) -> Result<Option<u64>, String> {
		if is_chunked(response) || matches!(response.status(), 204 | 304) {
			return Ok(None);
		}
		match response.header("content-length") {
			Some(text) => text.trim().parse().map(Some).map_err(|_| "Invalid Content-Length: value".to_string()),
			None => Ok(None),
		}
	}
	fn read_body(response: ureq::Response, length: Option<u64>) -> Result<String, String> {
		let chunked = is_chunked(&response);
		let mut raw = Vec::new();
		let read = response
			.into_reader()
			.take(length.unwrap_or(u64::MAX).min(MAX_BODY + 1))
			.read_to_end(&mut raw);
		if raw.len() as u64 > MAX_BODY {
			return Err(format!("body longer than {MAX_BODY} bytes"));
		}
		if let Some(n) = length.filter(|&n| raw.len() as u64 != n) {
			return Err(format!("transfer closed with {} bytes remaining to read", n - raw.len() as u64));
		}
		read.map_err(|e| {
			// How ureq's chunk decoder meets a connection closed between chunks.
			if chunked && e.kind() == std::io::ErrorKind::InvalidInput {
				"transfer closed with outstanding read data remaining".to_string()
			} else {
				e.to_string()
			}
		})?;
		Ok(String::from_utf8_lossy(&raw).into_owned())
	}
	let deadline = Instant::now() + Duration::from_secs(60);
	let agent = ureq::AgentBuilder::new()
		.timeout_connect(Duration::from_secs(10))
		.redirects(0)
		.build();
	if url.bytes().any(|c| c <= b' ' || c == 0x7f) {
		return Err(format!("get {url}: {BAD_URL}"));
	}
	let mut target = checked(&agent, &with_scheme(url)).map_err(|e| format!("get {url}: {e}"))?;
	let mut followed = 0;
	let (status, response, length) = loop {
		let left = deadline.saturating_duration_since(Instant::now());
		let response = match agent.get(&target).timeout(left).call() {
			Ok(response) | Err(ureq::Error::Status(_, response)) => response,
			Err(e) => return Err(format!("get {url}: {e}")),
		};
		let response = past_interim(response).map_err(|e| format!("get {url}: {e}"))?;
		let status = response.status();
		let length = body_length(&response).map_err(|e| format!("get {url}: {e}"))?;
		let location = response.header("location").filter(|l| (300..400).contains(&status) && !l.is_empty());
		if let Some(location) = location {
			if followed == MAX_REDIRECTS {
				return Err(format!("get {url}: Maximum ({MAX_REDIRECTS}) redirects followed"));
			}
			let next = agent
				.get(&target)
				.request_url()
				.ok()
				.and_then(|base| base.as_url().join(location).ok())
				.ok_or_else(|| format!("get {url}: {BAD_URL}"))?;
			target = checked(&agent, next.as_str()).map_err(|e| format!("get {url}: {e}"))?;
			followed += 1;
			continue;
		}
		if status >= 400 {
			let from = if followed > 0 { format!(" (redirected from {url})") } else { String::new() };
			return Err(format!("get {url}: {target}: status code {status}{from}"));
		}
		break (status, response, length);
	};
	let body = read_body(response, length).map_err(|e| format!("read body from {url}: {e}"))?;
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
    // The interpreter's bound (1 GiB): a small text can inflate to far more than memory holds.
    const MAX_PLAIN_LEN: u64 = 1073741824;
    let mut raw = Vec::new();
    let mut decoder = GzDecoder::new(&payload[..]);
    (&mut decoder)
        .take(MAX_PLAIN_LEN)
        .read_to_end(&mut raw)
        .map_err(|e| format!("gunzip: {e}"))?;
    if decoder.read(&mut [0u8; 1]).map_err(|e| format!("gunzip: {e}"))? > 0 {
        return Err(format!("gunzip: contents exceed {MAX_PLAIN_LEN} bytes"));
    }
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
    // The interpreter's bound: no longer text holds the tiles of a file unpack_html_tiles takes.
    const MAX_TEXT_LEN: u64 = 3020128271;
    if fs::metadata(tiles_path).map_or(false, |m| m.is_file() && m.len() > MAX_TEXT_LEN) {
        return Err(format!("read {tiles_path}: File too large"));
    }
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
    out += prelude_http_get;
    out += prelude_tiles;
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
