// Local network peers for the HTTP client's tests and benchmarks: a small HTTP/1.1 server,
// plain or over TLS with a certificate authority of its own, and a port that refuses
// connections.
//
// Everything binds to 127.0.0.1 on a port the system picks, and everything stops by itself:
// the server's loops wait in short slices, give up on a peer after a few seconds and end after
// a minute even when nobody stops them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// OpenSSL's types, declared here so that users of the server need not include its headers.
struct ssl_ctx_st;
struct ssl_st;

namespace tarn::test {

namespace fs = std::filesystem;

// A certificate authority and a server certificate for 127.0.0.1 that it signed, as PEM files.
struct TestPki {
    fs::path ca_cert;  // what a client must trust
    fs::path server_cert;
    fs::path server_key;
};

// Makes them in `dir` with the openssl tool; the error says why when it cannot.
std::expected<TestPki, std::string> make_test_pki(const fs::path& dir);

// What the server does for one path: waits `delay`, sends `raw`, and then closes the
// connection, or with `hold` keeps it open without another word until the client gives up.
struct Reply {
    std::string raw;
    bool hold = false;
    std::chrono::milliseconds delay{0};
};

// A complete response with a Content-Length header and Connection: close.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

// Serves every connection on a thread of its own, so requests overlap as their clients send
// them; a path without a route gets a 404. With a PKI it speaks only TLS.
class LocalHttpServer {
  public:
    explicit LocalHttpServer(std::map<std::string, Reply> routes, const TestPki* tls = nullptr);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // What the server does for `path` from the next request on.
    void set_route(const std::string& path, Reply reply);
    // "http://127.0.0.1:{port}{path}", or "https://…" over TLS.
    std::string url(std::string_view path) const;
    // The request heads received so far (request line and headers, without the blank line).
    std::vector<std::string> requests() const;
    // The most requests that were being answered at one time (received, reply not yet done).
    std::size_t most_at_once() const;

  private:
    void serve();
    void answer(int client);
    void reply(ssl_st* tls, int client, const std::string& head);
    void hold(ssl_st* tls, int client) const;
    bool wait(std::chrono::milliseconds delay) const;

    std::map<std::string, Reply> routes_;
    ssl_ctx_st* tls_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::size_t at_once_ = 0;
    std::size_t most_at_once_ = 0;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// A port on 127.0.0.1 that is bound but not listening, so connections to it are refused.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tarn::test
