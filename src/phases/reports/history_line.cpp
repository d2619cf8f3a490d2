// A line of the tick history read back: what the page and the house's state take of it.
#include "phases/reports/history_line.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace tarn::reports {

namespace {

using nlohmann::json;

// No run takes a week: the house timer starts a tick every 20 minutes and every child of a run
// has a time limit. A time past this (1e308 in a hand-edited line) is not a run's, and would
// flatten the page's chart to nothing or print as a number of hundreds of digits.
constexpr double max_run_ms = 7 * 24 * 3600 * 1000.0;

}  // namespace

std::string utc_text(SysTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<SysTime> parse_utc_text(std::string_view text) {
    if (text.size() != 20) return std::nullopt;
    std::tm tm{};
    char zone = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t secs = timegm(&tm);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a time past
    // that would wrap round (2999 read as 1829).
    using std::chrono::seconds;
    constexpr auto most = std::chrono::duration_cast<seconds>(SysTime::duration::max()).count();
    constexpr auto least = std::chrono::duration_cast<seconds>(SysTime::duration::min()).count();
    if (secs > most || secs < least) return std::nullopt;
    const SysTime t = std::chrono::system_clock::from_time_t(secs);
    // What timegm folded into another day ("02-30", "24:00:00") or sscanf read loosely ("+1",
    // " 1") is not utc_text's.
    if (utc_text(t) != text) return std::nullopt;
    return t;
}

bool is_run_ms(double ms) { return std::isfinite(ms) && ms >= 0 && ms <= max_run_ms; }

namespace {

// Reads a history line as it streams by and keeps only what the page charts. The page reads
// hundreds of lines on every tick; building each as a JSON tree, steps and all, cost more than
// the rest of the reports together. A line reads back on the same terms as a run record: an
// object with its time, verdict, total and an array of steps, each with a name, ok and time.
class PassReader final : public nlohmann::json_sax<json> {
  public:
    std::optional<HistoryPass> pass() const {
        if (!closed_ || !ended_ || !green_ || !has_ms_ || !has_steps_) return std::nullopt;
        return HistoryPass{.ended = *ended_, .green = *green_, .total_ms = ms_};
    }

    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::boolean); }
    bool number_integer(number_integer_t n) override { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) override { return number(n); }
    bool string(string_t& text) override {
        text_ = &text;
        return value(Kind::string);
    }
    bool binary(binary_t&) override { return value(Kind::other); }

    bool key(string_t& name) override {
        if (depth_ == 1 || depth_ == 3) key_ = name;
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) return ++depth_;
        if (in_steps())
            step_ = {};
        else if (!value(Kind::other))
            return false;
        return ++depth_;
    }
    bool end_object() override {
        --depth_;
        if (in_steps()) return step_.name && step_.ok && step_.ms;
        closed_ = depth_ == 0;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && key_ == "steps") {
            has_steps_ = steps_open_ = true;
        } else if (!value(Kind::other)) {
            return false;
        }
        return ++depth_;
    }
    bool end_array() override {
        if (--depth_ == 1) steps_open_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Kind { other, boolean, number, string };

    bool in_steps() const { return steps_open_ && depth_ == 2; }

    bool number(double n) {
        number_ = n;
        return value(Kind::number);
    }

    // A value where it stands: a member of the record, an element of the steps or a member of a
    // step are checked; anything deeper is passed over.
    bool value(Kind kind) {
        if (depth_ == 0) return false;  // not an object
        if (depth_ == 1) return record_member(kind);
        if (in_steps()) return false;  // a step that is not an object
        if (steps_open_ && depth_ == 3) return step_member(kind);
        return true;
    }

    bool record_member(Kind kind) {
        if (key_ == "ts") {
            if (kind == Kind::string) ended_ = parse_utc_text(*text_);
            return ended_.has_value();
        }
        if (key_ == "verdict") {
            if (kind == Kind::string && (*text_ == "GREEN" || *text_ == "RED"))
                green_ = *text_ == "GREEN";
            return kind == Kind::string && green_.has_value();
        }
        if (key_ == "ms") {
            ms_ = number_;
            has_ms_ = kind == Kind::number && is_run_ms(number_);
            return has_ms_;
        }
        return key_ != "steps";  // the steps are an array
    }

    bool step_member(Kind kind) {
        if (key_ == "name") return step_.name = kind == Kind::string;
        if (key_ == "ok") return step_.ok = kind == Kind::boolean;
        if (key_ == "ms") return step_.ms = kind == Kind::number && is_run_ms(number_);
        return true;
    }

    struct StepSeen {
        bool name = false, ok = false, ms = false;
    };

    int depth_ = 0;  // objects and arrays open
    bool steps_open_ = false, has_steps_ = false, closed_ = false, has_ms_ = false;
    std::string key_;
    string_t* text_ = nullptr;
    double number_ = 0;
    std::optional<SysTime> ended_;
    std::optional<bool> green_;
    double ms_ = 0;
    StepSeen step_;
};

}  // namespace

std::optional<HistoryPass> pass_from_line(std::string_view line) {
    PassReader reader;
    if (!json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
    return reader.pass();
}

}  // namespace tarn::reports
