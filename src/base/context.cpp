/*
 * Builds the HTTP callables and answers a Context's folder and environment queries from its own
 * fields.
 */
#include "base/context.hpp"

#include <utility>

#include "base/paths.hpp"

namespace tarn {

HttpClient http_client(HttpOptions options) {
    // Each callable keeps its own copy of the options, which outlives this call.
    return HttpClient{
        .get = [options](const std::string& url) { return http_get_with(url, options); },
        .fetch_all =
            [options](std::span<const FetchRequest> requests, const FetchDone& on_done) {
                http_fetch_each_with(requests, options, on_done);
            },
    };
}

fs::path Context::tile_cache_dir() const { return tile_cache_under(project_root); }

fs::path Context::compile_out_dir() const { return compile_out_under(project_root); }

std::optional<std::string> Context::env_text(std::string_view name) const {
    // Qualified because the member of the same name hides the free function here.
    return tarn::env_text(env, name);
}

}  // namespace tarn
