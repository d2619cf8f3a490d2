/*
 * Builds a short text answer to a query by looking up stored values. The lower-cased query is
 * matched against a fixed word table to switch topics on, while the inputs are read up front
 * whatever the topics are. Each block that is on appends lines and cites to one Answer, in a fixed
 * order, and a last search adds facts when the answer is still short. The finished lines feed the
 * returned text, the JSON result and the plain report. The brain pulse has to run before the
 * answer is begun, since its result supplies both the facts and the timestamp.
 */
#include "phases/say.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/json_member.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::say {

namespace {

using nlohmann::json;

// The brain's facts shown for a query, and the answer length below which the fallback looks
// for more and at which it stops.
constexpr std::size_t max_fact_lines = 8;
// Counts facts examined, not lines added: a law fact in sixth place is not shown.
constexpr std::size_t law_facts_looked_at = 5;
constexpr std::size_t fallback_below_lines = 6;
// Compared with `>` before each addition, so matches can be added until the answer holds 15 lines.
constexpr std::size_t fallback_stop_after_lines = 14;
constexpr std::size_t version_lines = 8;

// The text files of the bus an answer is built from, besides the reports of the phases.
constexpr std::string_view need_file = "TARN_NEED_NOW.txt";
constexpr std::string_view health_file = "TARN_HEALTH_NOW.txt";
constexpr std::string_view carry_file = "TARN_MAIL_CARRY.txt";
constexpr std::string_view act_file = "TARN_MAIL_ACT_NOW.txt";
constexpr std::size_t health_lines = 8;

// The values index Topics::on, and topic_count sizes that array and topic_words, so a new topic
// goes before topic_count and needs its own row of words.
enum Topic { mail, phase, brain_topic, feed, tick, context, compress, need, topic_count };

struct TopicWords {
    Topic topic;
    std::array<std::string_view, 4> words;  // unused places are empty
};

// Words are sought anywhere in the query, so "emails" turns on mail and "mail tick" turns on two
// topics. They must be lower case, as the query is by then.
constexpr std::array<TopicWords, topic_count> topic_words = {{
    {mail, {"mail", "digest", "carry", "well"}},
    {phase, {"phase", "version"}},
    {brain_topic, {"brain", "fact"}},
    {feed, {"feed", "challenge"}},
    {tick, {"tick", "grow"}},
    {context, {"context", "huge"}},
    {compress, {"compress", "gzip"}},
    {need, {"need"}},
}};

// `general` is kept apart from the topics: a query that names all eight of them still does not set
// it.
struct Topics {
    std::array<bool, topic_count> on{};
    bool general = false;

    bool operator[](Topic t) const { return on[t]; }
};

// The greetings must be the whole query: "status" turns everything on, while "status mail" turns
// on mail alone. A query that matches no word leaves every topic off, and its answer is then the
// two header lines plus whatever match_fallback finds.
Topics choose_topics(std::string_view q) {
    Topics topics;
    if (q.empty() || q == "hi" || q == "hello" || q == "status" || q == "pulse") {
        topics.on.fill(true);
        topics.general = true;
        return topics;
    }
    for (const TopicWords& tw : topic_words) {
        for (std::string_view word : tw.words) {
            // The empty check matters because find("") succeeds at position 0: without it, a row
            // with an unused place would turn its topic on for every query.
            if (!word.empty() && q.find(word) != std::string_view::npos) topics.on[tw.topic] = true;
        }
    }
    return topics;
}

// What the answer is built from.
struct Inputs {
    json brain;
    std::optional<json> feed, tick, context, compress;
    KvPairs need, health, carry, act;
};

Inputs read_inputs(const World& world, const Pulses& pulses) {
    const fs::path bus = world.bus_dir();
    Inputs in;
    // The document is taken whatever the pulse's own verdict, so a failed brain pass still yields
    // an answer from what it returned.
    in.brain = pulses[PhaseId::brain](world, {}).doc;
    in.feed = read_json(last_json_path(world, report_rows::feed));
    in.tick = read_json(last_json_path(world, report_rows::tick_copies));
    in.context = read_json(last_json_path(world, report_rows::context));
    in.compress = read_json(last_json_path(world, report_rows::compress));
    in.need = read_kv_pairs(bus / need_file);
    in.health = read_kv_pairs(bus / health_file);
    in.carry = read_kv_pairs(bus / carry_file);
    in.act = read_kv_pairs(bus / act_file);
    return in;
}

// A member as compact JSON; empty when missing or unwritable.
std::string compact_member(const json& object, std::string_view key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    if (it == object.end()) return "";
    return compact_json(*it).value_or("");
}

// The value is written as JSON, so a string keeps its quotes: key law.x with the text on gives
// `fact · law.x="on" · cite=…`.
std::string fact_line(std::string_view label, const json& fact) {
    return fmt::format("{} · {}={} · cite={}", label, read_text(fact, "key", ""),
                       compact_member(fact, "value"), read_text(fact, "cite", ""));
}

// Lines and cites grow independently, and size() counts lines only. Cites are not made unique: two
// facts with the same cite list it twice.
class Answer {
  public:
    void line(std::string text) { lines_.push_back(std::move(text)); }
    void cite(std::string text) { cites_.push_back(std::move(text)); }
    std::size_t size() const { return lines_.size(); }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<std::string>& cites() const { return cites_; }

  private:
    std::vector<std::string> lines_;
    std::vector<std::string> cites_;
};

// Returns a reference into `brain`, which must outlive its use. The empty array is static so that
// the reference stays valid after the return when there are no facts to give.
const json& facts_of(const json& brain) {
    static const json none = json::array();
    const json* facts = find_member(brain, "facts");
    return facts != nullptr && facts->is_array() ? *facts : none;
}

// Each cite is added together with the line it supports, so a missing act or context leaves
// neither behind.
void mail_block(const Inputs& in, Answer& a) {
    if (auto act = kv_lookup(in.act, "act")) {
        a.line("mail.act · " + *act);
        a.cite(bus_cite(act_file));
    }
    if (auto carried = kv_lookup(in.carry, "context")) {
        a.line("mail.carry · " + *carried);
        a.cite(bus_cite(carry_file));
    }
    if (auto why = kv_lookup(in.carry, "why")) a.line("mail.why · " + *why);
}

void phase_block(const World& world, Answer& a) {
    if (auto text = read_bus_text(world.project_root / "VERSION")) {
        std::size_t taken = 0;
        for (std::string_view line : split_lines(*text)) {
            if (taken++ == version_lines) break;
            a.line(std::string(line));
        }
    }
    a.cite("VERSION");
}

// Expects `q` already trimmed and lower-cased. The whole query is sought as one string, so "brain
// law" needs exactly that text in a key or a value; an empty query takes the first eight facts.
void brain_block(const Inputs& in, std::string_view q, Answer& a) {
    a.line(fmt::format("brain facts_n={}", read_count(in.brain, "facts_n")));
    if (const json* said = find_member(in.brain, "say"); said != nullptr && said->is_string()) {
        a.line("brain.say · " + said->get<std::string>());
    }
    std::size_t matched = 0;
    for (const json& fact : facts_of(in.brain)) {
        if (matched == max_fact_lines) break;
        const bool matches =
            q.empty() || to_lower_full(read_text(fact, "key", "")).find(q) != std::string::npos ||
            to_lower_full(compact_member(fact, "value")).find(q) != std::string::npos;
        if (!matches) continue;
        ++matched;
        a.line(fact_line("fact", fact));
        a.cite(read_text(fact, "cite", ""));
    }
    // Reached only when a non-empty query matched no fact: law facts among the first few stand in,
    // so the block still shows something from the brain.
    if (!q.empty() && matched == 0) {
        std::size_t looked = 0;
        for (const json& fact : facts_of(in.brain)) {
            if (looked++ == law_facts_looked_at) break;
            if (read_text(fact, "key", "").starts_with("law.")) a.line(fact_line("fact", fact));
        }
    }
    a.cite(bus_cite(last_json_name(report_rows::brain)));
}

void feed_block(const json& feed, Answer& a) {
    a.line(fmt::format("feed · pick={} action={} challenge_n={} cite={}",
                       read_text(feed, "/pick/id", "?"), read_text(feed, "/pick/action", "?"),
                       read_count(feed, "challenge_n"), read_text(feed, "/pick/cite", "")));
    a.cite(bus_cite(last_json_name(report_rows::feed)));
}

void tick_block(const json& tick, Answer& a) {
    a.line(fmt::format("tick · ok={} ms={}", read_flag(tick, "ok"),
                       format_fixed(read_measure(tick, "ms"), 0)));
    a.cite(bus_cite(last_json_name(report_rows::tick_copies)));
}

// The window word is fixed text, not a figure read from the result.
void context_block(const json& context, Answer& a) {
    a.line(fmt::format("context · huge={} plain={}B carry={}B window=UNBOUNDED",
                       read_flag(context, "huge"), read_count(context, "/vs/tarn_bytes"),
                       read_count(context, "/vs/carry_bytes")));
    a.cite(bus_cite(last_json_name(report_rows::context)));
}

void compress_block(const json& compress, Answer& a) {
    a.line(fmt::format("compress · {}B → {}B · save≈{}%", read_count(compress, "plain_B"),
                       read_count(compress, "gz_B"),
                       format_fixed(read_measure(compress, "save_pct"), 1)));
    a.cite(bus_cite(last_json_name(report_rows::compress)));
}

void need_block(const Inputs& in, Answer& a) {
    for (const auto& [key, value] : in.need) {
        if (key == "need" || key == "kind" || key == "want" || key == "status") {
            a.line("need." + key + "=" + value);
        }
    }
    a.cite(bus_cite(need_file));
}

// Takes the first eight pairs whatever their keys, unlike need_block, which picks by key.
void health_block(const Inputs& in, Answer& a) {
    std::size_t taken = 0;
    for (const auto& [key, value] : in.health) {
        if (taken++ == health_lines) break;
        a.line("health." + key + "=" + value);
    }
}

// When a query found little, facts whose key and value mention it.
void match_fallback(const Inputs& in, std::string_view q, Answer& a) {
    // The size includes the two header lines, so "below six" means that the blocks added fewer
    // than four. With no topic on, the search starts at 2 lines and can add up to 13.
    if (q.empty() || a.size() >= fallback_below_lines) return;
    for (const json& fact : facts_of(in.brain)) {
        if (a.size() > fallback_stop_after_lines) break;
        // Key and value are searched as one text, so a query may span both: "tick.ms 12" finds key
        // tick.ms with value 12, which brain_block's separate tests miss.
        std::string joined = read_text(fact, "key", "") + " " + compact_member(fact, "value");
        if (to_lower_full(joined).find(q) != std::string::npos) a.line(fact_line("match", fact));
    }
}

// `count` may exceed the number of lines; the loop ends at whichever comes first, and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& lines, std::size_t count,
                   std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace

Result pulse(const World& world, std::string_view query, const Pulses& pulses) {
    const std::string q = to_lower_full(trim_space(utf8_lossy(query)));
    const Inputs in = read_inputs(world, pulses);
    const Topics topics = choose_topics(q);

    // The brain pulse has just asked the clock; its time is this answer's time too, which spares
    // a `date` child (the larger part of what a say costs).
    const std::string ts = read_text(in.brain, "ts", "");
    Answer a;
    a.line("Tarn · the river · " + ts);
    a.line("llm=false · disk cite only");
    if (topics[mail]) mail_block(in, a);
    if (topics[phase]) phase_block(world, a);
    if (topics[brain_topic]) brain_block(in, q, a);
    // A topic being on is not enough for this block and the next three: when the stored result
    // could not be read, the block is left out.
    if (topics[feed] && in.feed) feed_block(*in.feed, a);
    if (topics[tick] && in.tick) tick_block(*in.tick, a);
    if (topics[context] && in.context) context_block(*in.context, a);
    if (topics[compress] && in.compress) compress_block(*in.compress, a);
    if (topics[need]) need_block(in, a);
    if (topics.general && !in.health.empty()) health_block(in, a);
    // Has to come after all the blocks, because it decides by how many lines they have added.
    match_fallback(in, q, a);

    std::string text = joined(a.lines(), a.size(), "\n");
    // The query is repaired before it goes in, since nlohmann's dump by default throws on invalid
    // UTF-8. The say member takes three lines: the two headers and the first line that a block or
    // the fallback added, if there is one. The verdict is fixed, so an answer that found nothing
    // is still ok.
    json result = {
        {"agent", "tarn"},
        {"cite", a.cites()},
        {"kind", "say"},
        {"law", "say · from own disk · cite facts · not LLM · not brain-of-others"},
        {"llm", false},
        {"ok", true},
        {"phase", 27},
        {"query", utf8_lossy(query)},
        {"say", joined(a.lines(), 3, " · ")},
        {"text", text},
        {"ts", ts},
        {"version", "tarn-say-0.1"},
    };
    NowReport now("SAY", ts);
    now.line("verdict", "GREEN")
        .line("phase", "27")
        .line("query", utf8_lossy(query))
        .line("cmd", "gototarn say")
        .line("law", "disk cite · not LLM");
    for (const std::string& line : a.lines()) now.free_text(line);
    write_report_set(world, report_rows::say, result, now.text());
    Result out;
    out.ok = true;
    // Moved only now that the report is written: `result` was needed until then, and it holds its
    // own copy of the text.
    out.text = std::move(text);
    out.doc = std::move(result);
    return out;
}

Result pulse(const World& world, std::string_view query) {
    return pulse(world, query, real_pulses());
}

}  // namespace tarn::say
