#include "base/http_batch.hpp"

#include <atomic>
#include <span>

namespace tarn {

namespace http_detail {

namespace {

// How long a batch waits for network activity before it looks again; libcurl's own timers
// (time limits, the resolver) shorten the wait whenever they need to.
constexpr int batch_poll_ms = 1000;

}  // namespace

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

namespace {

// Made with the first request and kept until the process ends: never cleaned up, since
// libcurl's TLS library may already be shut down by then; the system closes its connections.
SharedMulti& shared_multi(const Curl& c) {
    static SharedMulti* made = new SharedMulti{c.multi_init()};
    return *made;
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

}  // namespace

Batch::Batch(const Curl& c) : c_(c) {
    SharedMulti& shared = shared_multi(c);
    if (shared.handle != nullptr && !shared.busy.exchange(true)) {
        shared_ = &shared;
        handle_ = shared.handle;
    } else {
        handle_ = c.multi_init();
    }
}

Batch::~Batch() {
    if (shared_ != nullptr) {
        shared_->busy = false;
    } else if (handle_ != nullptr) {
        c_.multi_cleanup(handle_);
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

}  // namespace http_detail

namespace {

using namespace http_detail;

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

}  // namespace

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
