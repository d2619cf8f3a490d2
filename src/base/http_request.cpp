#include "base/http_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>

#include "base/text.hpp"

namespace tarn::http_detail {

namespace {

// Browsers give up near 20 redirects; a probe that needs more than 10 is following a loop.
constexpr long max_redirects = 10;

// A probe speaks HTTP; other schemes libcurl knows (file, ftp, …) would read things no probe
// means to read. The same set as a bit mask, for a libcurl older than 7.85.
constexpr const char* allowed_protocols = "http,https";
constexpr long allowed_protocol_bits = CURLPROTO_HTTP | CURLPROTO_HTTPS;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    std::size_t n = size * count;
    if (!r.read_error_pages && response_code(r.c, r.handle()) >= 400) return 0;
    r.body_started = true;
    if (n > r.body_limit - r.body.size()) {
        r.too_long = true;
        return 0;
    }
    // No exception may unwind through libcurl's C frames.
    try {
        r.body.append(data, n);
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
        return 0;
    }
    return n;
}

// Told every head line of every response, redirects included: a status line opens a head,
// the blank line closes it.
std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        r.head_complete = false;
    } else if (line == "\r\n" || line == "\n") {
        r.head_complete = true;
        r.redirects_at_head = redirect_count(r.c, r.handle());
    }
    return size * count;
}

// Sets options one by one and remembers the first that libcurl refused; after a refusal it
// sets nothing more, and the request must not be sent (it would run without that safeguard).
class Settings {
  public:
    Settings(const Curl& c, CURL* h, const std::function<int(int)>& fault)
        : c_(c), h_(h), fault_(fault) {}

    template <class Value>
    void set(CURLoption option, const char* name, Value value) {
        if (!failure_.empty()) return;
        if (CURLcode rc = attempt(option, value); rc != CURLE_OK) refuse(name, rc);
    }

    // The allowed protocols by name; a libcurl older than 7.85 knows only the bit mask (whose
    // option the newer headers mark deprecated).
    void set_protocols(CURLoption by_name, const char* name, CURLoption by_mask,
                       const char* mask_name) {
        if (!failure_.empty()) return;
        CURLcode rc = attempt(by_name, allowed_protocols);
        if (rc == CURLE_UNKNOWN_OPTION) {
            set(by_mask, mask_name, allowed_protocol_bits);
        } else if (rc != CURLE_OK) {
            refuse(name, rc);
        }
    }

    // An option that only makes a request better behaved: a libcurl that refuses it (one too
    // old to know it) still sends the request.
    template <class Value>
    void set_if_known(CURLoption option, Value value) {
        if (failure_.empty()) (void)attempt(option, value);
    }

    const std::string& failure() const { return failure_; }

  private:
    template <class Value>
    CURLcode attempt(CURLoption option, Value value) {
        if (fault_) {
            if (int injected = fault_(static_cast<int>(option)); injected != 0) {
                return static_cast<CURLcode>(injected);
            }
        }
        return c_.setopt(h_, option, value);
    }

    void refuse(const char* name, CURLcode rc) {
        failure_ = fmt::format("cannot set {}: {}", name, c_.strerror(rc));
    }

    const Curl& c_;
    CURL* h_;
    const std::function<int(int)>& fault_;
    std::string failure_;
};

#define TARN_SET(settings, option, value) (settings).set(option, #option, value)

void set_request(Settings& s, const std::string& url) {
    TARN_SET(s, CURLOPT_URL, url.c_str());
    TARN_SET(s, CURLOPT_HTTPGET, 1L);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    s.set_protocols(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS,
                    "CURLOPT_PROTOCOLS");
#pragma GCC diagnostic pop
}

void set_redirects(Settings& s) {
    TARN_SET(s, CURLOPT_FOLLOWLOCATION, 1L);
    TARN_SET(s, CURLOPT_MAXREDIRS, max_redirects);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    s.set_protocols(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR",
                    CURLOPT_REDIR_PROTOCOLS, "CURLOPT_REDIR_PROTOCOLS");
#pragma GCC diagnostic pop
}

// libcurl reads a time limit of 0 as none at all, so the shortest is 1 ms.
long limit_ms(std::chrono::milliseconds limit) {
    return std::max<long>(1, static_cast<long>(limit.count()));
}

void set_time_limits(Settings& s, std::chrono::milliseconds connect,
                     std::chrono::milliseconds whole) {
    // Time-outs by signal would disturb the caller; libcurl's own resolver thread needs none.
    TARN_SET(s, CURLOPT_NOSIGNAL, 1L);
    // When a name lookup outlives the time limit, libcurl otherwise waits for its resolver
    // thread to end, which the system resolver's own retries can stretch to several seconds,
    // and a batch runs on one thread, so every other request of it would wait as well. With
    // this libcurl (7.87 or later) leaves the thread to finish on its own.
    s.set_if_known(CURLOPT_QUICK_EXIT, 1L);
    TARN_SET(s, CURLOPT_CONNECTTIMEOUT_MS, limit_ms(std::min(connect, whole)));
    TARN_SET(s, CURLOPT_TIMEOUT_MS, limit_ms(whole));
}

// The built-in authority file of this libcurl, if it has one (libcurl 7.84 or later says so).
bool has_default_ca_file(const Curl& c, CURL* h) {
    const char* file = nullptr;
    return c.getinfo(h, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr;
}

void set_trust(Settings& s, const Curl& c, CURL* h, const std::string& ca_file) {
    TARN_SET(s, CURLOPT_SSL_VERIFYPEER, 1L);
    TARN_SET(s, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) TARN_SET(s, CURLOPT_CAINFO, ca_file.c_str());
    // Trust comes from one file alone, never also from the system's folder of hashed
    // certificates: so an authority file of our own is all that is trusted, and libcurl keeps
    // the store it parsed from that file in the process's batch handle for every later
    // connection (it keeps none for a store that also searches a folder). Parsing the system
    // bundle costs a connection far more than its handshake. Debian's libcurl names both the
    // bundle and the folder, which hold the same authorities; without a file of its own, a
    // libcurl that knows only the folder keeps it. A libcurl without folder support refuses
    // the option and searches no folder anyway.
    if (!ca_file.empty() || has_default_ca_file(c, h)) {
        s.set_if_known(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

// Without its own sink libcurl would write the body to standard output.
void set_sinks(Settings& s, Request& r, bool watch_heads) {
    TARN_SET(s, CURLOPT_WRITEFUNCTION, &on_body);
    TARN_SET(s, CURLOPT_WRITEDATA, &r);
    TARN_SET(s, CURLOPT_ERRORBUFFER, r.error_buffer);
    if (watch_heads) {
        TARN_SET(s, CURLOPT_HEADERFUNCTION, &on_head_line);
        TARN_SET(s, CURLOPT_HEADERDATA, &r);
    }
}

#undef TARN_SET

std::string transfer_error(const Request& r, CURLcode rc) {
    return r.error_buffer[0] != '\0' ? r.error_buffer : r.c.strerror(rc);
}

// "{final url}: status code {n}", naming the first URL when redirects led elsewhere.
std::string status_error(const Curl& c, CURL* h, const std::string& url, long code) {
    char* final_url = nullptr;
    c.getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    std::string text =
        fmt::format("{}: status code {}", final_url != nullptr ? final_url : url.c_str(), code);
    if (redirect_count(c, h) > 0) text += fmt::format(" (redirected from {})", url);
    return text;
}

HttpResult read_body_error(const std::string& url, std::string_view text) {
    return std::unexpected(fmt::format("read body from {}: {}", url, text));
}

// Why the body callback stopped a transfer, if it did.
std::optional<std::string> refused_body(const Request& r) {
    if (r.too_long) return fmt::format("body longer than {} bytes", r.body_limit);
    if (r.out_of_memory) return "body does not fit in memory";
    return std::nullopt;
}

// A failed transfer had a response when the head of the last response arrived whole and no
// redirect was followed after it (a redirect whose next request failed had none). A redirect
// that was not followed because there were too many leaves only a hop, not an answer.
bool had_response(const Request& r, CURLcode rc, long code) {
    return rc != CURLE_TOO_MANY_REDIRECTS && code > 0 && r.head_complete &&
           r.redirects_at_head == redirect_count(r.c, r.handle());
}

}  // namespace

std::string configure(Request& r, const std::string& url, std::chrono::milliseconds whole,
                      const HttpOptions& options, bool watch_heads) {
    Settings s(r.c, r.handle(), options.setopt_fault);
    set_request(s, url);
    set_redirects(s);
    set_time_limits(s, options.connect_limit, whole);
    set_trust(s, r.c, r.handle(), options.ca_file);
    set_sinks(s, r, watch_heads);
    return s.failure();
}

HttpResult get_error(const std::string& url, std::string_view text) {
    return std::unexpected(fmt::format("get {}: {}", url, text));
}

HttpResult get_outcome(const Request& r, const std::string& url, CURLcode rc) {
    if (auto refused = refused_body(r)) return read_body_error(url, *refused);
    // A final status of 400 or more decides, even when the transfer was cut short after it.
    long code = response_code(r.c, r.handle());
    if (code >= 400) return get_error(url, status_error(r.c, r.handle(), url, code));
    if (rc != CURLE_OK) {
        std::string text = transfer_error(r, rc);
        // Once the final response's body has begun, a failure is one of reading it.
        if (r.body_started || rc == CURLE_PARTIAL_FILE) return read_body_error(url, text);
        return get_error(url, text);
    }
    return HttpResponse{static_cast<std::uint16_t>(code), utf8_lossy(r.body)};
}

FetchResult fetch_result(const Request& r, CURLcode rc) {
    long code = response_code(r.c, r.handle());
    auto status = static_cast<std::uint16_t>(code);
    if (auto refused = refused_body(r)) return BodyReadError{status, std::move(*refused)};
    if (rc == CURLE_OK) return HttpResponse{status, utf8_lossy(r.body)};
    if (had_response(r, rc, code)) return BodyReadError{status, transfer_error(r, rc)};
    return NoResponse{transfer_error(r, rc)};
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace tarn::http_detail
