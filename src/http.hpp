// The HTTP(S) GET client behind probes.
//
// libcurl is loaded with dlopen on the first request, not linked: every command is a short
// process, and linking libcurl would cost every start some 36 shared libraries. The client
// follows redirects, verifies TLS against the system's trust store, accepts bodies of at most
// 10 MiB, and reports a final status of 400 or more as an error.
#pragma once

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

// GET with libcurl: "get {url}: {error}" or "read body from {url}: {error}" on failure.
HttpResult http_get(const std::string& url);

}  // namespace tarn
