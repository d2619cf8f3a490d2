#include "base/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include "base/text.hpp"

namespace tarn {

namespace {

// Browsers give up near 20 redirects; a probe that needs more than 10 is following a loop.
constexpr long max_redirects = 10;

// A probe speaks HTTP; other schemes libcurl knows (file, ftp, …) would read things no probe
// means to read.
constexpr const char* allowed_protocols = "http,https";

// The libcurl entry points, resolved from the shared library (decltype keeps the types exact
// without linking against it).
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
};

std::string last_dl_error(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? text : fallback;
}

template <class Fn>
bool resolve(void* lib, const char* name, Fn& fn, std::string& error) {
    ::dlerror();
    void* symbol = ::dlsym(lib, name);
    if (symbol == nullptr) {
        error = last_dl_error(name);
        return false;
    }
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

std::expected<Curl, std::string> load_curl() {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::unexpected(last_dl_error("cannot load libcurl.so.4"));
    Curl c;
    std::string error;
    bool found = resolve(lib, "curl_global_init", c.global_init, error) &&
                 resolve(lib, "curl_easy_init", c.easy_init, error) &&
                 resolve(lib, "curl_easy_setopt", c.setopt, error) &&
                 resolve(lib, "curl_easy_perform", c.perform, error) &&
                 resolve(lib, "curl_easy_getinfo", c.getinfo, error) &&
                 resolve(lib, "curl_easy_cleanup", c.cleanup, error) &&
                 resolve(lib, "curl_easy_strerror", c.strerror, error);
    if (!found) return std::unexpected(error);
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return std::unexpected(c.strerror(rc));
    }
    return c;
}

// Loaded on the first request and kept until the process ends.
const std::expected<Curl, std::string>& curl() {
    static const std::expected<Curl, std::string> loaded = load_curl();
    return loaded;
}

// One easy handle, cleaned up on every path out of a request.
class Easy {
  public:
    explicit Easy(const Curl& c) : c_(c), handle_(c.easy_init()) {}
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        if (handle_ != nullptr) c_.cleanup(handle_);
    }
    CURL* get() const { return handle_; }

  private:
    const Curl& c_;
    CURL* handle_;
};

// What the body callback learns during one transfer.
struct Transfer {
    Transfer(const Curl& curl, CURL* easy) : c(curl), handle(easy) {}
    const Curl& c;
    CURL* handle;
    std::string body;
    bool body_started = false;
    bool too_long = false;
};

long response_code(const Curl& c, CURL* handle) {
    long code = 0;
    c.getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The status alone makes an error response a failure; its page is not worth reading.
    if (response_code(t.c, t.handle) >= 400) return 0;
    t.body_started = true;
    if (n > max_body_bytes - t.body.size()) {
        t.too_long = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

void set_request(const Curl& c, CURL* h, const std::string& url) {
    c.setopt(h, CURLOPT_URL, url.c_str());
    c.setopt(h, CURLOPT_HTTPGET, 1L);
    c.setopt(h, CURLOPT_PROTOCOLS_STR, allowed_protocols);
}

void set_redirects(const Curl& c, CURL* h) {
    c.setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    c.setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    c.setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols);
}

void set_time_limits(const Curl& c, CURL* h, const HttpOptions& options) {
    // Time-outs by signal would disturb the caller; libcurl's own resolver thread needs none.
    c.setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
    c.setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_limit.count()));
}

void set_trust(const Curl& c, CURL* h, const HttpOptions& options) {
    c.setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    c.setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) c.setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
}

void set_sinks(const Curl& c, CURL* h, Transfer& transfer, char* error_buffer) {
    c.setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    c.setopt(h, CURLOPT_WRITEDATA, &transfer);
    c.setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
}

// "{final url}: status code {n}", naming the first URL when redirects led elsewhere.
std::string status_error(const Curl& c, CURL* h, const std::string& url, long code) {
    char* final_url = nullptr;
    long redirects = 0;
    c.getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    c.getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    std::string text =
        fmt::format("{}: status code {}", final_url != nullptr ? final_url : url.c_str(), code);
    if (redirects > 0) text += fmt::format(" (redirected from {})", url);
    return text;
}

HttpResult get_error(const std::string& url, std::string_view text) {
    return std::unexpected(fmt::format("get {}: {}", url, text));
}

HttpResult read_body_error(const std::string& url, std::string_view text) {
    return std::unexpected(fmt::format("read body from {}: {}", url, text));
}

HttpResult outcome(const Curl& c, CURL* h, const std::string& url, CURLcode rc,
                   const Transfer& transfer, const char* error_buffer) {
    if (transfer.too_long) {
        return read_body_error(url, fmt::format("body longer than {} bytes", max_body_bytes));
    }
    // A final status of 400 or more decides, even when the transfer was cut short after it.
    long code = response_code(c, h);
    if (code >= 400) return get_error(url, status_error(c, h, url, code));
    if (rc != CURLE_OK) {
        std::string text = error_buffer[0] != '\0' ? error_buffer : c.strerror(rc);
        // Once the final response's body has begun, a failure is one of reading it.
        if (transfer.body_started || rc == CURLE_PARTIAL_FILE) return read_body_error(url, text);
        return get_error(url, text);
    }
    return HttpResponse{static_cast<std::uint16_t>(code), utf8_lossy(transfer.body)};
}

}  // namespace

HttpResult http_get(const std::string& url) { return http_get_with(url, HttpOptions{}); }

HttpResult http_get_with(const std::string& url, const HttpOptions& options) {
    const auto& loaded = curl();
    if (!loaded) return get_error(url, loaded.error());
    const Curl& c = *loaded;
    Easy easy(c);
    if (easy.get() == nullptr) return get_error(url, "cannot start a libcurl request");

    Transfer transfer(c, easy.get());
    char error_buffer[CURL_ERROR_SIZE] = "";
    set_request(c, easy.get(), url);
    set_redirects(c, easy.get());
    set_time_limits(c, easy.get(), options);
    set_trust(c, easy.get(), options);
    set_sinks(c, easy.get(), transfer, error_buffer);
    CURLcode rc = c.perform(easy.get());
    return outcome(c, easy.get(), url, rc, transfer, error_buffer);
}

}  // namespace tarn
