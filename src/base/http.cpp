#include "base/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>

#include "base/text.hpp"

namespace tarn {

namespace {

using Clock = std::chrono::steady_clock;

// Browsers give up near 20 redirects; a probe that needs more than 10 is following a loop.
constexpr long max_redirects = 10;

// A probe speaks HTTP; other schemes libcurl knows (file, ftp, …) would read things no probe
// means to read. The same set as a bit mask, for a libcurl older than 7.85.
constexpr const char* allowed_protocols = "http,https";
constexpr long allowed_protocol_bits = CURLPROTO_HTTP | CURLPROTO_HTTPS;

// How long a batch waits for network activity before it looks again; libcurl's own timers
// (time limits, the resolver) shorten the wait whenever they need to.
constexpr int batch_poll_ms = 1000;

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
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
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

bool resolve_easy(void* lib, Curl& c, std::string& error) {
    return resolve(lib, "curl_global_init", c.global_init, error) &&
           resolve(lib, "curl_easy_init", c.easy_init, error) &&
           resolve(lib, "curl_easy_setopt", c.setopt, error) &&
           resolve(lib, "curl_easy_perform", c.perform, error) &&
           resolve(lib, "curl_easy_getinfo", c.getinfo, error) &&
           resolve(lib, "curl_easy_cleanup", c.cleanup, error) &&
           resolve(lib, "curl_easy_strerror", c.strerror, error);
}

// curl_multi_poll needs libcurl 7.66 (2019).
bool resolve_multi(void* lib, Curl& c, std::string& error) {
    return resolve(lib, "curl_multi_init", c.multi_init, error) &&
           resolve(lib, "curl_multi_setopt", c.multi_setopt, error) &&
           resolve(lib, "curl_multi_add_handle", c.multi_add, error) &&
           resolve(lib, "curl_multi_remove_handle", c.multi_remove, error) &&
           resolve(lib, "curl_multi_perform", c.multi_perform, error) &&
           resolve(lib, "curl_multi_poll", c.multi_poll, error) &&
           resolve(lib, "curl_multi_info_read", c.multi_info_read, error) &&
           resolve(lib, "curl_multi_cleanup", c.multi_cleanup, error) &&
           resolve(lib, "curl_multi_strerror", c.multi_strerror, error);
}

std::expected<Curl, std::string> load_curl() {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::unexpected(last_dl_error("cannot load libcurl.so.4"));
    Curl c;
    std::string error;
    if (!resolve_easy(lib, c, error) || !resolve_multi(lib, c, error)) {
        return std::unexpected(error);
    }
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

long response_code(const Curl& c, CURL* handle) {
    long code = 0;
    c.getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

long redirect_count(const Curl& c, CURL* handle) {
    long count = 0;
    c.getinfo(handle, CURLINFO_REDIRECT_COUNT, &count);
    return count;
}

// One request: its easy handle (cleaned up on every path out, after leaving the batch it
// was added to) and what the callbacks learn during the transfer.
class Request {
  public:
    Request(const Curl& curl, std::size_t limit, bool read_all_pages)
        : c(curl), body_limit(limit), read_error_pages(read_all_pages), handle_(curl.easy_init()) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (batch_ != nullptr) c.multi_remove(batch_, handle_);
        if (handle_ != nullptr) c.cleanup(handle_);
    }
    CURL* handle() const { return handle_; }

    CURLMcode join(CURLM* batch) {
        CURLMcode rc = c.multi_add(batch, handle_);
        if (rc == CURLM_OK) batch_ = batch;
        return rc;
    }
    void leave() {
        if (batch_ != nullptr) c.multi_remove(batch_, handle_);
        batch_ = nullptr;
    }

    const Curl& c;
    const std::size_t body_limit;
    // The getter does not read the page of a status of 400 or more: the status decides.
    const bool read_error_pages;
    std::string body;
    bool body_started = false;
    bool too_long = false;
    bool out_of_memory = false;
    // Whether the last response head arrived whole, and after how many redirects.
    bool head_complete = false;
    long redirects_at_head = -1;
    Clock::time_point started;
    char error_buffer[CURL_ERROR_SIZE] = "";

  private:
    CURL* handle_;
    CURLM* batch_ = nullptr;
};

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

// Every option of a request; empty, or the refusal that must keep it from being sent.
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

HttpResult get_error(const std::string& url, std::string_view text) {
    return std::unexpected(fmt::format("get {}: {}", url, text));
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

// A failed transfer had a response when the head of the last response arrived whole and no
// redirect was followed after it (a redirect whose next request failed had none). A redirect
// that was not followed because there were too many leaves only a hop, not an answer.
bool had_response(const Request& r, CURLcode rc, long code) {
    return rc != CURLE_TOO_MANY_REDIRECTS && code > 0 && r.head_complete &&
           r.redirects_at_head == redirect_count(r.c, r.handle());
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

// The process's one multi handle, which every request joins while it runs. libcurl keeps the
// trust store it parsed in the multi handle a connection was made through, so with one handle
// for the process the authority file is read and parsed once, by the first TLS connection, and
// every later one (a batch's others, the next batch, each probe) takes the same store.
// Connections and name lookups that a server lets stay open are reused the same way.
struct SharedMulti {
    CURLM* handle = nullptr;
    // A handle must run only one batch at a time: a batch that ran inside another (a caller
    // told of an outcome who fetches in turn) would take the other's finished transfers.
    std::atomic<bool> busy = false;
};

// Made with the first request and kept until the process ends: never cleaned up, since
// libcurl's TLS library may already be shut down by then; the system closes its connections.
SharedMulti& shared_multi(const Curl& c) {
    static SharedMulti* made = new SharedMulti{c.multi_init()};
    return *made;
}

// The multi handle of one batch: the process's one, or, while that one is running another
// batch, one of its own (which parses the authority file again).
class Batch {
  public:
    explicit Batch(const Curl& c) : c_(c) {
        SharedMulti& shared = shared_multi(c);
        if (shared.handle != nullptr && !shared.busy.exchange(true)) {
            shared_ = &shared;
            handle_ = shared.handle;
        } else {
            handle_ = c.multi_init();
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        if (shared_ != nullptr) {
            shared_->busy = false;
        } else if (handle_ != nullptr) {
            c_.multi_cleanup(handle_);
        }
    }
    CURLM* get() const { return handle_; }

  private:
    const Curl& c_;
    SharedMulti* shared_ = nullptr;
    CURLM* handle_ = nullptr;
};

// The requests of a batch, in request order; a slot is empty once its outcome is known.
using Slots = std::vector<std::unique_ptr<Request>>;

// Told of a request that libcurl reports done, after it has left the batch: its index, the
// request, and libcurl's result for it.
using Finished = std::function<void(std::size_t index, Request& request, CURLcode result)>;

// Tells the caller of one request's outcome, which is not kept: a body is held only until
// its request is done and the caller has seen it.
void settle(std::size_t i, const FetchOutcome& outcome, const FetchDone& on_done) {
    if (on_done) on_done(i, outcome);
}

// Prepares every request and hands it to the batch; a request that cannot be prepared gets
// its outcome at once.
Slots start_all(const Curl& c, const Batch& batch, std::span<const FetchRequest> requests,
                const HttpOptions& options, const FetchDone& on_done) {
    Slots slots(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const FetchRequest& request = requests[i];
        auto r = std::make_unique<Request>(c, request.body_limit, true);
        if (r->handle() == nullptr) {
            settle(i, {NoResponse{"cannot start a libcurl request"}}, on_done);
            continue;
        }
        if (auto refused = configure(*r, request.url, request.time_limit, options, true);
            !refused.empty()) {
            settle(i, {NoResponse{std::move(refused)}}, on_done);
            continue;
        }
        r->started = Clock::now();
        if (CURLMcode rc = r->join(batch.get()); rc != CURLM_OK) {
            settle(i, {NoResponse{c.multi_strerror(rc)}}, on_done);
            continue;
        }
        slots[i] = std::move(r);
    }
    return slots;
}

// Hands every request that libcurl reports done to `finished`, and empties its slot.
void collect_done(const Curl& c, const Batch& batch, Slots& slots, const Finished& finished) {
    int queued = 0;
    while (CURLMsg* message = c.multi_info_read(batch.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* handle = message->easy_handle;
        CURLcode rc = message->data.result;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i] || slots[i]->handle() != handle) continue;
            // Out of the batch before the caller hears of it, so that nothing the caller does
            // can meet a handle that is still joined.
            slots[i]->leave();
            std::unique_ptr<Request> done = std::move(slots[i]);
            finished(i, *done, rc);
            break;
        }
    }
}

// Drives the batch until every request is done, or until libcurl's multi interface itself
// fails, whose reason it returns (the requests still running keep their slots).
std::optional<std::string> run_batch(const Curl& c, const Batch& batch, Slots& slots,
                                     const Finished& finished) {
    CURLMcode rc = CURLM_OK;
    for (int running = 1; running > 0 && rc == CURLM_OK;) {
        rc = c.multi_perform(batch.get(), &running);
        collect_done(c, batch, slots, finished);
        if (rc == CURLM_OK && running > 0) {
            rc = c.multi_poll(batch.get(), nullptr, 0, batch_poll_ms, nullptr);
        }
    }
    if (rc != CURLM_OK) return c.multi_strerror(rc);
    return std::nullopt;
}

}  // namespace

HttpResult http_get(const std::string& url) { return http_get_with(url, HttpOptions{}); }

HttpResult http_get_with(const std::string& url, const HttpOptions& options) {
    const auto& loaded = curl();
    if (!loaded) return get_error(url, loaded.error());
    Batch batch(*loaded);
    if (batch.get() == nullptr) return get_error(url, "cannot start a libcurl batch");
    Slots slots;
    slots.push_back(std::make_unique<Request>(*loaded, max_body_bytes, false));
    Request& r = *slots.front();
    if (r.handle() == nullptr) return get_error(url, "cannot start a libcurl request");
    if (auto refused = configure(r, url, options.request_limit, options, false); !refused.empty()) {
        return get_error(url, refused);
    }
    if (CURLMcode rc = r.join(batch.get()); rc != CURLM_OK) {
        return get_error(url, loaded->multi_strerror(rc));
    }
    std::optional<HttpResult> result;
    auto failure = run_batch(*loaded, batch, slots, [&](std::size_t, Request& done, CURLcode rc) {
        result = get_outcome(done, url, rc);
    });
    if (result) return *std::move(result);
    return get_error(url, failure.value_or("transfer never finished"));
}

std::vector<FetchOutcome> http_fetch_all(std::span<const FetchRequest> requests) {
    return http_fetch_all_with(requests, HttpOptions{});
}

std::vector<FetchOutcome> http_fetch_all_with(std::span<const FetchRequest> requests,
                                              const HttpOptions& options,
                                              const FetchDone& on_done) {
    std::vector<FetchOutcome> outcomes(requests.size());
    http_fetch_each_with(requests, options, [&](std::size_t i, const FetchOutcome& outcome) {
        outcomes[i] = outcome;
        if (on_done) on_done(i, outcomes[i]);
    });
    return outcomes;
}

void http_fetch_each_with(std::span<const FetchRequest> requests, const HttpOptions& options,
                          const FetchDone& on_done) {
    if (requests.empty()) return;
    auto fail_all = [&](const std::string& why) {
        for (std::size_t i = 0; i < requests.size(); ++i) settle(i, {NoResponse{why}}, on_done);
    };
    const auto& loaded = curl();
    if (!loaded) return fail_all(loaded.error());
    Batch batch(*loaded);
    if (batch.get() == nullptr) return fail_all("cannot start a libcurl batch");
    // No request waits for a free connection, so its elapsed time is its own. (libcurl sets
    // no limit by default; saying so keeps a changed default from queueing requests.)
    loaded->multi_setopt(batch.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                         static_cast<long>(requests.size()));
    loaded->multi_setopt(batch.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
    Slots slots = start_all(*loaded, batch, requests, options, on_done);
    auto failure = run_batch(*loaded, batch, slots, [&](std::size_t i, Request& done, CURLcode rc) {
        settle(i, {fetch_result(done, rc), since(done.started)}, on_done);
    });
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        FetchOutcome outcome{NoResponse{failure.value_or("transfer never finished")},
                             since(slots[i]->started)};
        slots[i].reset();
        settle(i, outcome, on_done);
    }
}

}  // namespace tarn
