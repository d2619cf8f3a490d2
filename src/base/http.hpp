// The HTTP(S) GET client: the getter behind probes, and a batch fetch for callers that judge
// every answer themselves.
//
// libcurl is loaded with dlopen on the first request, not linked: every command is a short
// process, and linking libcurl would cost every start some 36 shared libraries. The client
// follows redirects (http and https only), verifies TLS against the system's trust store,
// accepts bodies of at most 10 MiB unless told otherwise, and never waits without end:
// connecting and the whole request each have a time limit. Every setting that keeps a request
// safe is checked as it is made; when libcurl refuses one, the request is not sent and fails
// with "cannot set {option}: {libcurl's reason}".
//
// Trust comes from one authority file (the system's bundle, or the one a caller names), and
// every request of the process runs through one libcurl multi handle, which keeps the store
// parsed from that file: the file is read once per process, not once per connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarn {

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;  // UTF-8; invalid sequences replaced by U+FFFD
};

using HttpResult = std::expected<HttpResponse, std::string>;

// A getter: from a URL to (status, body) or an error message. Tests pass fakes.
using HttpGet = std::function<HttpResult(const std::string& url)>;

// A body is read whole into memory, so a runaway response must not exhaust it.
constexpr std::size_t max_body_bytes = 10 * 1024 * 1024;

// A server that accepts a connection and never answers would otherwise hold a probe for ever.
// A reachable host connects well within 10 s; a minute leaves room for a slow page.
constexpr std::chrono::seconds connect_time_limit{10};
constexpr std::chrono::seconds request_time_limit{60};

// Settings of the client. The program always uses the defaults; tests change them to trust a
// certificate authority of their own, to meet a silent server without a minute's wait, or to
// make libcurl refuse a setting.
struct HttpOptions {
    std::string ca_file;  // PEM file of trusted authorities; empty: the system's trust store
    std::chrono::milliseconds connect_limit = connect_time_limit;
    std::chrono::milliseconds request_limit = request_time_limit;  // http_get only
    // Called with each easy option's libcurl number before it is set; a nonzero result is
    // taken as libcurl's answer (a CURLcode) instead of setting the option. Empty: none.
    std::function<int(int option)> setopt_fault;
};

// GET with libcurl: "get {url}: {error}" or "read body from {url}: {error}" on failure, and a
// final status of 400 or more is an error ("get {url}: {final url}: status code {n}", plus
// " (redirected from {url})" after redirects) whose body is not read.
HttpResult http_get(const std::string& url);

// http_get with explicit settings.
HttpResult http_get_with(const std::string& url, const HttpOptions& options);

// --- Batch fetch: many GETs at once ---

// One GET of a batch.
struct FetchRequest {
    std::string url;
    // The whole request: connecting, redirects and the last byte of the body (at least 1 ms).
    std::chrono::milliseconds time_limit = request_time_limit;
    // A longer body is a read error, never a silently shortened body.
    std::size_t body_limit = max_body_bytes;
};

// A response arrived (its status is known) but its body could not be read whole: the peer
// cut it short, the time limit passed during it, or it was longer than the request's limit.
struct BodyReadError {
    std::uint16_t status = 0;
    std::string error;  // libcurl's wording, or "body longer than {n} bytes"
};

// No response at all: name lookup, connection, TLS, the time limit before the status line,
// a redirect that failed, or a setting libcurl refused.
struct NoResponse {
    std::string error;  // libcurl's wording, or "cannot set {option}: {reason}"
};

// A response of any status (4xx and 5xx included, body read), or one of the two failures.
// NoResponse comes first so that a default value claims nothing.
using FetchResult = std::variant<NoResponse, BodyReadError, HttpResponse>;

struct FetchOutcome {
    FetchResult result;
    // From just before the request was handed to libcurl to the moment it was done. Every
    // request of a batch starts at once (no limit on connections, to one host or in all), so
    // this is the request's own time, never time spent waiting behind other requests. 0 for
    // a request that never started (a setting refused).
    std::chrono::milliseconds elapsed{0};
};

// Told of each request of a batch the moment its outcome is known (its index in the batch and
// the outcome), once per request, in the order the requests finish: a caller can act on the
// quick answers while the slow ones are still on their way. Called on the fetching thread,
// between transfers, never from inside libcurl.
using FetchDone = std::function<void(std::size_t index, const FetchOutcome& outcome)>;

// Runs every request at once (libcurl's multi interface, on the calling thread) and returns
// one outcome per request, in the order of the requests. Never fails as a whole: a problem
// that stops the batch (libcurl not loadable, say) is every request's NoResponse.
std::vector<FetchOutcome> http_fetch_all(std::span<const FetchRequest> requests);

// http_fetch_all with explicit settings (request_limit is not used: each request has its own),
// telling `on_done` (when given) of each request as it finishes.
std::vector<FetchOutcome> http_fetch_all_with(std::span<const FetchRequest> requests,
                                              const HttpOptions& options,
                                              const FetchDone& on_done = {});

// The batch that keeps nothing: each outcome is handed to `on_done` as its request finishes
// and dropped once the call returns, so a batch holds at most the bodies still on their way,
// never every body until the last request is done. Otherwise as http_fetch_all_with.
void http_fetch_each_with(std::span<const FetchRequest> requests, const HttpOptions& options,
                          const FetchDone& on_done);

// A batch fetcher, as the phases take it: the requests and who to tell of each one as it
// finishes (once per request; a request it says nothing of had no answer). It keeps no
// outcome. Tests pass fakes.
using HttpFetch = std::function<void(std::span<const FetchRequest>, const FetchDone& on_done)>;

}  // namespace tarn
