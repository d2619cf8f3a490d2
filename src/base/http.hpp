// The HTTP(S) GET client behind probes.
//
// libcurl is loaded with dlopen on the first request, not linked: every command is a short
// process, and linking libcurl would cost every start some 36 shared libraries. The client
// follows redirects, verifies TLS against the system's trust store, accepts bodies of at most
// 10 MiB, and reports a final status of 400 or more as an error. Unlike a bare client it never
// waits without end: connecting and the whole request each have a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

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

// GET with libcurl: "get {url}: {error}" or "read body from {url}: {error}" on failure.
HttpResult http_get(const std::string& url);

// Settings of the client. The program always uses the defaults; tests change them to trust a
// certificate authority of their own or to meet a silent server without a minute's wait.
struct HttpOptions {
    std::string ca_file;  // PEM file of trusted authorities; empty: the system's trust store
    std::chrono::milliseconds connect_limit = connect_time_limit;
    std::chrono::milliseconds request_limit = request_time_limit;
};

// http_get with explicit settings.
HttpResult http_get_with(const std::string& url, const HttpOptions& options);

}  // namespace tarn
