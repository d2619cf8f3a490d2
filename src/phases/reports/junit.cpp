// JUnit XML in the shape CI systems read: one testsuite whose testcases are the steps.
#include <fmt/format.h>

#include <cmath>

#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

// XML 1.0 allows tab, line feed, carriage return and everything from U+0020 on, except the
// surrogates (never in valid UTF-8) and U+FFFE and U+FFFF. A FAIL text may quote a program's
// output, control bytes and all; a reader would reject the whole file over one of them.
bool xml_allows(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return true;
    return c >= 0x20 && c != 0xFFFE && c != 0xFFFF;
}

void append_escaped(std::string& out, char32_t c, bool attribute) {
    switch (c) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        case U'"':
            out += attribute ? "&quot;" : "\"";
            return;
        case U'\t':
            out += attribute ? "&#9;" : "\t";
            return;
        case U'\n':
            out += attribute ? "&#10;" : "\n";
            return;
        case U'\r':
            out += "&#13;";
            return;  // a bare CR in content would be read as a LF
        default:
            append_utf8(out, c);
    }
}

std::string seconds_text(double ms) { return format_json_double(std::round(ms) / 1000.0); }

// Ant's own writer, and the readers built after it, take the time stamp without a zone; ours
// is always UTC.
std::string junit_timestamp(SysTime t) {
    std::string text = utc_text(t);
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text;
}

std::size_t count_failures(const RunRecord& run) {
    std::size_t n = 0;
    for (const StepResult& s : run.steps) n += s.ok ? 0 : 1;
    return n;
}

std::size_t count_skipped(const RunRecord& run) {
    std::size_t n = 0;
    for (const StepResult& s : run.steps) n += s.skipped ? 1 : 0;
    return n;
}

// The first line of a FAIL text, as the failure's message.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

void append_testcase(std::string& xml, const RunRecord& run, const StepResult& step) {
    xml += fmt::format(R"(  <testcase name="{}" classname="gototarn.{}" time="{}")",
                       xml_escape(step.name, true), xml_escape(run.command, true),
                       seconds_text(step.ms));
    if (step.ok && !step.skipped) {
        xml += "/>\n";
        return;
    }
    xml += ">\n";
    if (step.skipped) xml += "    <skipped/>\n";
    if (!step.ok) {
        const std::string text = step.fail_text.empty() ? "FAIL" : step.fail_text;
        xml += fmt::format("    <failure message=\"{}\" type=\"FAIL\">{}</failure>\n",
                           xml_escape(first_line(text), true), xml_escape(text, false));
    }
    xml += "  </testcase>\n";
}

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_utf8(utf8_lossy(text))) {
        if (xml_allows(c)) append_escaped(out, c, attribute);
    }
    return out;
}

std::string junit_xml(const RunRecord& run, std::string_view hostname) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += fmt::format(
        "<testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
        "time=\"{}\" timestamp=\"{}\" hostname=\"{}\">\n",
        xml_escape(run.command, true), run.steps.size(), count_failures(run), count_skipped(run),
        seconds_text(run.total_ms), junit_timestamp(run.ended), xml_escape(hostname, true));
    for (const StepResult& step : run.steps) append_testcase(xml, run, step);
    xml += fmt::format("  <system-out>{}</system-out>\n", xml_escape(run.verdict_line, false));
    xml += "</testsuite>\n";
    return xml;
}

}  // namespace tarn::reports
