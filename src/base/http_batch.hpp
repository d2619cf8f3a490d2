// Running requests through libcurl's multi interface, on the calling thread: the getter's one
// request and the batch's many alike.
//
// Every request of the process joins one multi handle, so the trust store libcurl parsed from
// the authority file is parsed once per process, and connections a server keeps open are
// reused. For the HTTP client's own files only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http_request.hpp"

namespace tarn::http_detail {

struct SharedMulti;

// The multi handle of one batch: the process's one, or, while that one is running another
// batch, one of its own (which parses the authority file again).
class Batch {
  public:
    explicit Batch(const Curl& c);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();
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

// Drives the batch until every request is done, or until libcurl's multi interface itself
// fails, whose reason it returns (the requests still running keep their slots).
std::optional<std::string> run_batch(const Curl& c, const Batch& batch, Slots& slots,
                                     const Finished& finished);

}  // namespace tarn::http_detail
