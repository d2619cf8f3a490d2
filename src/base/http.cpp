/*
 * Performs one GET as a batch of one: the request is configured, joined to the batch and run, and
 * the callback turns its result code into the outcome. Setup failures return early as get errors
 * for the same URL.
 */
#include "base/http.hpp"

#include <memory>
#include <optional>

#include "base/http_batch.hpp"

namespace tarn {

using namespace http_detail;

HttpResult http_get(const std::string& url) { return http_get_with(url, HttpOptions{}); }

HttpResult http_get_with(const std::string& url, const HttpOptions& options) {
    const auto& loaded = curl();
    if (!loaded) return get_error(url, loaded.error());
    Batch batch(*loaded);
    if (batch.get() == nullptr) return get_error(url, "cannot start a libcurl batch");
    // Declared after the batch, so the request is destroyed before the batch it joined.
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
    // An outcome from the callback wins over a failure of the batch, which is reported only when
    // the request never finished.
    if (result) return *std::move(result);
    return get_error(url, failure.value_or("transfer never finished"));
}

}  // namespace tarn
