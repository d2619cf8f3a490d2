// The status page: one self-contained HTML file an operator opens to see the house at a glance.
//
// Everything is inline (styles, the chart as SVG) and nothing needs a script or the network,
// so the page opens from a file, from a read-only server or in a browser with scripts off. It
// is written when a command ends, so its ages are as of that moment and it says when that was.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/reports/house_state.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::seconds;

// The dark theme only redefines the colour variables, so the rules below serve both themes. Class
// names here must match those the functions below write, such as GREEN, stale and mark. The text
// is appended as it stands and never used as a format string, where its braces would be taken for
// fields.
constexpr std::string_view page_style = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1b1b1b;--muted:#5f6368;--line:#d0d7de;--card:#f6f8fa;--green:#1a7f37;--red:#c62828}
@media (prefers-color-scheme:dark){:root{--bg:#0f1115;--fg:#e6e6e6;--muted:#9aa0a6;--line:#30363d;--card:#161b22;--green:#3fb950;--red:#ff7b72}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
main{max-width:60rem;margin:0 auto;padding:.75rem}
h1{font-size:1.35rem;margin:.4rem 0}
h2{font-size:1.1rem;margin:.1rem 0 .5rem}
section{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:.6rem .8rem;margin:.8rem 0}
.GREEN{color:var(--green);font-weight:700}.RED{color:var(--red);font-weight:700}
.muted{color:var(--muted)}
table{border-collapse:collapse;width:100%;table-layout:fixed}
th,td{padding:.15rem .35rem;border-bottom:1px solid var(--line);text-align:left;overflow-wrap:anywhere;vertical-align:top}
th.num,td.num{text-align:right;width:5.5rem}
th.ok,td.ok{width:4.5rem}
pre{white-space:pre-wrap;overflow-wrap:anywhere;margin:.2rem 0 .4rem;font-size:.85rem}
ol{padding-left:1.4rem;margin:.3rem 0}li{overflow-wrap:anywhere}
svg{display:block;width:100%;height:auto}
.mark.green{fill:var(--green)}.mark.red{fill:var(--red)}
.axis{stroke:var(--muted);stroke-width:1}.lbl{fill:var(--muted);font-size:11px}
.stale{color:var(--red);font-weight:700}
#headline{font-size:1.45rem}
details>summary{cursor:pointer;color:var(--muted)}
)";

// Returns finished markup, so callers insert it without html_escape, which would show the tags as
// text.
std::string verdict_span(bool green) {
    return green ? R"(<span class="GREEN">GREEN</span>)" : R"(<span class="RED">RED</span>)";
}

// Whole milliseconds are enough for reading: 1234.6 shows as "1235 ms", and 0.4 as "0 ms".
std::string ms_text(double ms) { return fmt::format("{:.0f} ms", ms); }

// Divisions drop the remainder, so 3599 s reads "59 min ago". Hours run up to two days: 93900 s is
// 26 h with 300 s left, giving "26 h 5 min ago", and 172800 s is the first to read "2 days ago".
std::string ago_text(seconds age) {
    const auto s = age.count();
    // Must come first, or a negative age would pass the next test and read "just now".
    if (s < 0) return "in the future (clock skew)";
    if (s < 60) return "just now";
    if (s < 3600) return fmt::format("{} min ago", s / 60);
    if (s < 2 * 86400) return fmt::format("{} h {} min ago", s / 3600, s % 3600 / 60);
    return fmt::format("{} days ago", s / 86400);
}

std::string when_text(const RunRecord& run, SysTime now) {
    return fmt::format("{} · {}", html_escape(utc_text(run.ended)),
                       ago_text(duration_cast<seconds>(now - run.ended)));
}

// Skipped is tested first and so hides the ok flag in this column; the row's class in tick_section
// follows ok alone.
std::string step_state(const StepResult& s) {
    if (s.skipped) return R"(<span class="muted">skipped</span>)";
    return s.ok ? R"(<span class="GREEN">ok</span>)" : R"(<span class="RED">FAIL</span>)";
}

std::string age_of(SysTime t, SysTime now) {
    return fmt::format("{} ({})", utc_text(t), ago_text(duration_cast<seconds>(now - t)));
}

// The page's first line: the state now, since when, and when it was last the other colour.
std::string headline(const PageInput& input) {
    if (!input.house)
        return R"(<h1 id="headline"><span class="muted">No tick pass on record yet</span></h1>)";
    const HouseState& h = *input.house;
    // The colour named is the opposite of the current one: a GREEN house shows its last RED pass,
    // or says that none is on record.
    const std::string other =
        h.last_other
            ? fmt::format("last {} {}", h.green ? "RED" : "GREEN", age_of(*h.last_other, input.now))
            : fmt::format("no {} pass on record", h.green ? "RED" : "GREEN");
    return fmt::format(R"(<h1 id="headline">{} since <span class="since">{}</span> · {}</h1>)",
                       verdict_span(h.green), age_of(h.since, input.now), other);
}

std::string uptime_line(const std::optional<HouseState>& house) {
    std::string line = R"(<p id="uptime">Uptime, GREEN passes)";
    // Without a house the loop runs over uptime_windows, so the line still names its windows on a
    // page with no history.
    for (const Uptime& u : house ? house->uptime : uptime_windows) {
        line += fmt::format(" · {} {}", u.label, percent_text(u));
        // The counts are left out for a window without passes, where they would only read "0 of
        // 0".
        if (u.passes > 0) line += fmt::format(" ({} of {})", u.green, u.passes);
    }
    return line + "</p>";
}

// What fails now, each step with its reason.
std::string failing_now(const std::optional<RunRecord>& tick) {
    // No tick and a GREEN tick both give an empty string, which status_page can join to the uptime
    // line without a test of its own.
    if (!tick || tick->green) return "";
    std::string items;
    for (const StepResult& s : tick->steps) {
        if (s.ok) continue;
        items += fmt::format(R"(<li class="failed"><span class="RED">{}</span> · {}</li>)",
                             html_escape(s.name), html_escape(s.fail_text));
    }
    // A RED tick whose steps all say ok would otherwise leave an empty list on the page.
    return items.empty() ? "" : fmt::format(R"(<ol class="failing">{}</ol>)", items);
}

std::string tick_section(const std::optional<RunRecord>& tick, SysTime now) {
    std::string html = R"(<section id="tick"><h2>Last tick</h2>)";
    if (!tick)
        return html + R"(<p class="muted">No tick has written its report yet.</p></section>)";
    // Chore text comes from the record, so it is escaped; an empty one shows as "-" to keep the
    // sentence whole.
    html += fmt::format(
        "<p>{} · {} · chore {} · {}</p>", verdict_span(tick->green), ms_text(tick->total_ms),
        html_escape(tick->chore.empty() ? "-" : tick->chore), when_text(*tick, now));
    html +=
        R"(<table><thead><tr><th>step</th><th class="ok">state</th><th class="num">time</th></tr></thead><tbody>)";
    for (const StepResult& s : tick->steps) {
        // The reason sits in the same cell as the step's name. Its pre element keeps the line
        // breaks of the printed text, and escaping stops that text from being read as markup.
        const std::string reason =
            s.ok ? "" : fmt::format(R"(<pre class="reason">{}</pre>)", html_escape(s.fail_text));
        html += fmt::format(
            R"(<tr class="{}"><td>{}{}</td><td class="ok">{}</td><td class="num">{}</td></tr>)",
            s.ok ? "passed" : "failed", html_escape(s.name), reason, step_state(s), ms_text(s.ms));
    }
    return html + "</tbody></table></section>";
}

// Failed steps first, each with its FAIL text, then the rest folded, in the order they ran.
std::string check_section(std::string_view command, const std::optional<RunRecord>& run,
                          SysTime now) {
    // The command goes unescaped into the id and the heading, so callers must pass a plain word
    // that is also a unique id on the page; status_page passes literals.
    std::string html = fmt::format(R"(<section id="{0}"><h2>Last {0}</h2>)", command);
    if (!run)
        return html + fmt::format(
                          R"(<p class="muted">No {} run has written its report yet.</p></section>)",
                          command);
    html +=
        fmt::format("<p>{} · {} · {}</p><p><code>{}</code></p>", verdict_span(run->green),
                    ms_text(run->total_ms), when_text(*run, now), html_escape(run->verdict_line));
    // Two strings filled in one pass put the failures on top while each group keeps the order in
    // which its steps ran.
    std::string failed, passed;
    std::size_t passed_n = 0;
    for (const StepResult& s : run->steps) {
        if (!s.ok) {
            failed += fmt::format(
                R"(<li class="failed"><span class="RED">{}</span> · FAIL · {}<pre>{}</pre></li>)",
                html_escape(s.name), ms_text(s.ms), html_escape(s.fail_text));
        } else {
            // Only ok decides the group, so a skipped step that is ok is counted and listed here
            // as passed.
            ++passed_n;
            passed += fmt::format(R"(<li class="passed">{} · ok · {}</li>)", html_escape(s.name),
                                  ms_text(s.ms));
        }
    }
    // Either list is left out when it has no items, so a run without steps shows just its verdict
    // lines.
    if (!failed.empty()) html += fmt::format(R"(<ol class="steps">{}</ol>)", failed);
    if (passed_n > 0) {
        html += fmt::format(
            R"(<details class="passed"><summary>{} passed</summary><ol class="steps">{}</ol></details>)",
            passed_n, passed);
    }
    return html + "</section>";
}

// Counts only the passes it is handed, and write_reports hands over at most chart_passes. With 2
// GREEN of 3 in the window it returns "67 % (2 of 3)".
std::string share_text(const std::vector<HistoryPass>& history, SysTime now, hours window) {
    std::size_t total = 0, green = 0;
    for (const HistoryPass& pass : history) {
        // A pass exactly as old as the window still counts, and so does one dated after `now`,
        // whose age is negative.
        if (now - pass.ended > window) continue;
        ++total;
        green += pass.green ? 1 : 0;
    }
    // Also keeps the division below from dividing by zero.
    if (total == 0) return "no passes";
    return fmt::format("{:.0f} % ({} of {})",
                       100.0 * static_cast<double>(green) / static_cast<double>(total), green,
                       total);
}

// Total time over wall-clock time, one mark per pass; RED passes are drawn larger in red.
std::string chart_svg(const std::vector<HistoryPass>& history) {
    // Units are those of the viewBox, which the browser scales to the page's width. The margins
    // leave room for the labels, and the plot itself is 640 - 52 - 8 = 580 wide and 220 - 10 - 26
    // = 184 high.
    constexpr double width = 640, height = 220, left = 52, right = 8, top = 10, bottom = 26;
    // Has to precede minmax, which is undefined for an empty range.
    if (history.empty()) return R"(<p class="muted">No passes recorded yet.</p>)";
    // Takes the ends by time and not by position, so passes recorded out of order still fall
    // inside the axes.
    auto [first, last] = std::ranges::minmax(history, {}, &HistoryPass::ended);
    const double span = std::chrono::duration<double>(last.ended - first.ended).count();
    // Starting at 1 keeps the division by max_ms valid when every pass took 0 ms; the top label
    // then reads "1 ms".
    double max_ms = 1;
    for (const HistoryPass& p : history) max_ms = std::max(max_ms, p.total_ms);
    const double x_len = width - left - right, y_len = height - top - bottom;
    std::string svg = fmt::format(
        R"(<svg viewBox="0 0 {} {}" role="img" aria-label="tick time per pass"><line class="axis" x1="{}" y1="{}" x2="{}" y2="{}"/><line class="axis" x1="{}" y1="{}" x2="{}" y2="{}"/>)",
        width, height, left, top, left, height - bottom, left, height - bottom, width - right,
        height - bottom);
    // The axis labels are the slowest pass at the top and 0 at the bottom, so the scale changes
    // with the history shown.
    svg += fmt::format(
        R"(<text class="lbl" x="{}" y="{}" text-anchor="end">{}</text><text class="lbl" x="{}" y="{}" text-anchor="end">0</text>)",
        left - 4, top + 10, ms_text(max_ms), left - 4, height - bottom);
    svg += fmt::format(
        R"(<text class="lbl" x="{}" y="{}">{}</text><text class="lbl" x="{}" y="{}" text-anchor="end">{}</text>)",
        left, height - 8, utc_text(first.ended), width - right, height - 8, utc_text(last.ended));
    for (const HistoryPass& p : history) {
        const double at = std::chrono::duration<double>(p.ended - first.ended).count();
        // A pass halfway through the span lands at 52 + 0.5 * 580 = 342. When the span is zero, as
        // with a single pass, the same middle position is used and the division is avoided.
        const double x = left + (span > 0 ? at / span : 0.5) * x_len;
        // SVG counts y downwards, hence the 1 minus. With a maximum of 2000 ms, a pass of 500 ms
        // sits at 10 + 0.75 * 184 = 148, and the slowest one at 10.
        const double y = top + (1.0 - p.total_ms / max_ms) * y_len;
        // Browsers show the title element as a tooltip, which gives each mark its exact time and
        // duration without a script.
        svg += fmt::format(
            R"(<circle class="mark {}" cx="{:.1f}" cy="{:.1f}" r="{}"><title>{} · {} · {}</title></circle>)",
            p.green ? "green" : "red", x, y, p.green ? "2.5" : "4", utc_text(p.ended),
            p.green ? "GREEN" : "RED", ms_text(p.total_ms));
    }
    return svg + "</svg>";
}

// The shares use `now` for their windows, while the chart spans whatever times the passes have.
std::string history_section(const std::vector<HistoryPass>& history, SysTime now) {
    std::string html = fmt::format(
        R"(<section id="history"><h2>History</h2><p>GREEN passes · last day {} · last week {}</p>)",
        share_text(history, now, hours(24)), share_text(history, now, hours(24 * 7)));
    html += fmt::format(
        R"(<p class="muted">Total tick time of the last {} passes; RED passes are the larger red marks.</p>)",
        history.size());
    return html + chart_svg(history) + "</section>";
}

// A phase that keeps a locked result writes no report while the lock holds; its report's age
// then says nothing as long as its tick step still passes.
bool keeps_locked_result(std::string_view phase) { return phase == "answer"; }

// The first step with the name decides. A skipped step does not count as passed, and neither does
// a missing step or a missing tick.
bool step_passed(const std::optional<RunRecord>& tick, std::string_view step) {
    if (!tick) return false;
    for (const StepResult& s : tick->steps) {
        if (s.name == step) return s.ok && !s.skipped;
    }
    return false;
}

std::string ages_section(const std::vector<PhaseAge>& ages, const std::optional<RunRecord>& tick) {
    // Two periods of 20 minutes make 40, and the text below prints this same value, so the note
    // follows a change of timer_period.
    const auto stale_after = 2 * timer_period;
    std::string html = fmt::format(
        R"(<section id="phases"><h2>Phase reports in the bus</h2><p class="muted">Flagged when older than two timer periods ({} min).</p>)",
        duration_cast<std::chrono::minutes>(stale_after).count());
    html += R"(<table><thead><tr><th>phase</th><th>last report</th></tr></thead><tbody>)";
    for (const PhaseAge& a : ages) {
        // This text stays for a phase without an age; the branches below replace it for the
        // others.
        std::string age = R"(<span class="stale">never</span>)";
        // The age is tested for presence before it is read. A report of exactly 40 minutes is
        // still fresh, and one dated in the future counts as fresh too.
        bool fresh = a.age && *a.age <= stale_after;
        // A phase is excused only if it has an old report, keeps a locked result and passed its
        // step in the last tick. This relies on the tick's step having the same name as the phase.
        // If the step failed or was skipped, the stale mark below applies.
        if (a.age && !fresh && keeps_locked_result(a.phase) && step_passed(tick, a.phase)) {
            fresh = true;
            age = fmt::format(R"({} · <span class="muted">locked result kept, tick step ok</span>)",
                              ago_text(*a.age));
        } else if (a.age) {
            age = fresh ? ago_text(*a.age)
                        : fmt::format(R"(<span class="stale">{} · stale</span>)", ago_text(*a.age));
        }
        // `age` already holds markup made above and is inserted as it is, while the phase and file
        // names are escaped.
        html += fmt::format(
            R"(<tr class="{}"><td>{}<br><span class="muted">{}</span></td><td>{}</td></tr>)",
            fresh ? "fresh" : "flagged", html_escape(a.phase), html_escape(a.file), age);
    }
    return html + "</tbody></table></section>";
}

}  // namespace

// Quotes are escaped along with the markup characters, so one function serves both element text
// and attribute values.
std::string html_escape(std::string_view text) {
    std::string out;
    // Invalid UTF-8 is replaced before the loop. The characters matched below are all ASCII, which
    // never occurs inside a multi-byte sequence, so going byte by byte cannot split a character.
    const std::string clean = utf8_lossy(text);
    out.reserve(clean.size());
    // One pass over the source, with the output kept apart, means the ampersand of an escape
    // already written is not escaped again.
    for (char c : clean) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\0':
                break;  // a NUL would end the text early in some readers
            default:
                out += c;
        }
    }
    return out;
}

// Ages are measured against input.now and no clock is read, so the same input gives the same page.
// Each helper returns closed elements, so a section can be moved without touching its neighbours.
std::string status_page(const PageInput& input) {
    std::string html =
        R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><meta name="color-scheme" content="light dark"><title>gototarn · house status</title><style>)";
    html += page_style;
    html += "</style></head><body><main>";
    html += headline(input);
    html += fmt::format(R"(<p class="muted">gototarn · house status · written {}.</p>)",
                        utc_text(input.now));
    // The failures come straight after the headline, and add nothing when the last tick was GREEN.
    html += failing_now(input.tick) + uptime_line(input.house);
    html += tick_section(input.tick, input.now);
    // The three self-checks share one layout; the word given is both the section's id and its
    // heading.
    html += check_section("prove", input.prove, input.now);
    html += check_section("gates", input.gates, input.now);
    html += check_section("doctor", input.doctor, input.now);
    html += history_section(input.history, input.now);
    // Takes the last tick as well as the ages, because an old report can be excused by that tick's
    // step.
    html += ages_section(input.ages, input.tick);
    return html + "</main></body></html>\n";
}

}  // namespace tarn::reports
