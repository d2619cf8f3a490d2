/*
 * Opens libcurl at run time and fills a table of its functions, which all callers then share by
 * reference. Loading runs in a fixed order: open the library, look up the easy and then the multi
 * functions, initialise libcurl. The first step that fails ends the load and supplies the error
 * text.
 */
#include "base/http_library.hpp"

#include <dlfcn.h>

namespace tarn::http_detail {

namespace {

std::string last_dl_error(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? text : fallback;
}

// Clears any older loader error first, so the text read after a failed lookup belongs to this
// name; on failure `fn` keeps its value.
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

// The chain stops at the first missing symbol, so `error` describes that one.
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
    // RTLD_NOW makes an unresolvable dependency fail here, not in the middle of a later request.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::unexpected(last_dl_error("cannot load libcurl.so.4"));
    Curl c;
    std::string error;
    if (!resolve_easy(lib, c, error) || !resolve_multi(lib, c, error)) {
        return std::unexpected(error);
    }
    // Must succeed before any handle is made; `strerror` is already resolved, so it can word a
    // failure.
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return std::unexpected(c.strerror(rc));
    }
    return c;
}

}  // namespace

const std::expected<Curl, std::string>& curl() {
    // Concurrent first callers wait for one load, and a failure is kept too, never retried.
    static const std::expected<Curl, std::string> loaded = load_curl();
    return loaded;
}

long response_code(const Curl& c, CURL* handle) {
    // Stays 0 if libcurl cannot answer.
    long code = 0;
    c.getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

long redirect_count(const Curl& c, CURL* handle) {
    long count = 0;
    c.getinfo(handle, CURLINFO_REDIRECT_COUNT, &count);
    return count;
}

}  // namespace tarn::http_detail
