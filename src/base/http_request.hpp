// One HTTP request of the client: its easy handle, the options that keep it safe, and what its
// transfer came to.
//
// Every option is checked as it is set, and a request whose safeguard libcurl refused is never
// sent. The outcome is read off the request once libcurl is done with it, in the two shapes the
// callers want: the getter's result, and the batch's three-way result. For the HTTP client's
// own files only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/http_library.hpp"

namespace tarn::http_detail {

using Clock = std::chrono::steady_clock;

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

// Every option of a request, the body and error sinks included (and the head lines when
// `watch_heads`); empty, or the refusal that must keep it from being sent.
std::string configure(Request& r, const std::string& url, std::chrono::milliseconds whole,
                      const HttpOptions& options, bool watch_heads);

// "get {url}: {text}".
HttpResult get_error(const std::string& url, std::string_view text);

// The getter's result of a finished transfer.
HttpResult get_outcome(const Request& r, const std::string& url, CURLcode rc);

// The batch's result of a finished transfer.
FetchResult fetch_result(const Request& r, CURLcode rc);

// The time since `start`, in whole milliseconds.
std::chrono::milliseconds since(Clock::time_point start);

}  // namespace tarn::http_detail
