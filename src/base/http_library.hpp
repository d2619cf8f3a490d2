// libcurl, loaded with dlopen on the first request and kept until the process ends.
//
// Linking libcurl would cost every start of every command some 36 shared libraries, and most
// commands make no request; so its entry points are resolved by name once, and a machine
// without it fails its requests with the loader's message, not its start. For the HTTP client's
// own files only.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace tarn::http_detail {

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

// libcurl's entry points, or why they cannot be had ("cannot load libcurl.so.4", or the
// loader's own text); loaded on the first call.
const std::expected<Curl, std::string>& curl();

// The status of a handle's last response (0 before one), and the redirects it followed.
long response_code(const Curl& c, CURL* handle);
long redirect_count(const Curl& c, CURL* handle);

}  // namespace tarn::http_detail
