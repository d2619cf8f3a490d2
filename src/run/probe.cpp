/*
 * Runs a probe's steps in order through the getter it is handed and stops at the first failure.
 * Each get replaces the response that later expects look at, so several expects can share one get.
 */
#include "run/probe.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/text.hpp"
#include "run/nul_paths.hpp"

namespace tarn {

namespace {

using Outcome = std::expected<void, std::string>;

// What a probe has seen: the most recent successful get of this execution.
using LastResponse = std::optional<HttpResponse>;

Outcome expect_status(const LastResponse& last, std::int64_t code) {
    if (!last) return std::unexpected("expect status before get");
    // Widening the status keeps the comparison exact: narrowing the code to 32 bits instead would
    // turn 4294967496 into 200.
    if (code != static_cast<std::int64_t>(last->status)) {
        return std::unexpected(fmt::format("expect status {} got {}", code, last->status));
    }
    return {};
}

Outcome expect_body(const LastResponse& last, std::string_view text) {
    if (!last) return std::unexpected("expect body before get");
    // The search is byte for byte, so case counts, and an empty text is found in any body.
    if (last->body.find(text) == std::string::npos) {
        return std::unexpected(fmt::format("expect body contains {}", debug_quote_text(text)));
    }
    return {};
}

Outcome expect(const LastResponse& last, const Expectation& expectation) {
    if (const auto* status = std::get_if<Expectation::Status>(&expectation.v)) {
        return expect_status(last, status->code);
    }
    // A further kind of expectation needs its own branch above, or std::get throws here.
    return expect_body(last, std::get<Expectation::BodyContains>(expectation.v).text);
}

}  // namespace

std::expected<void, std::string> eval_probe(const ProbeDef& probe, const HttpGet& get) {
    LastResponse last;
    for (const ProbeStep& step : probe.steps) {
        if (const auto* g = std::get_if<ProbeStep::Get>(&step.v)) {
            if (auto refused = nul_url_failure(g->url)) return std::unexpected(std::move(*refused));
            HttpResult response = get(std::string(g->url));
            if (!response) return std::unexpected(response.error());
            last = std::move(*response);
            continue;
        }
        Outcome checked = expect(last, std::get<ProbeStep::Expect>(step.v).expectation);
        if (!checked) return checked;
    }
    // A probe without steps passes.
    return {};
}

}  // namespace tarn
