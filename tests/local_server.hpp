// Local network peers for the HTTP client's tests: a tiny HTTP/1.1 server, a port that refuses
// connections, and a background process whose output can be watched (for a TLS server).
//
// Everything binds to 127.0.0.1 on a port the system picks, and everything stops by itself:
// the server's loops wait in short slices, give up on a peer after a few seconds and end after
// a minute even when nobody stops them.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace tarn::test {

// What the server sends for one path: raw bytes, or nothing at all (the connection is held
// open until the client gives up).
struct Reply {
    std::string raw;
    bool silent = false;
};

// A complete response with a Content-Length header and Connection: close.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

// Serves one connection at a time on its own thread; a path without a route gets a 404.
class LocalHttpServer {
  public:
    explicit LocalHttpServer(std::map<std::string, Reply> routes);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:{port}{path}"
    std::string url(std::string_view path) const;
    // The request heads received so far (request line and headers, without the blank line).
    std::vector<std::string> requests() const;

  private:
    void serve();
    void answer(int client);
    void hold(int client) const;

    std::map<std::string, Reply> routes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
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

// A child process running beside the test, its standard output readable through a pipe;
// standard error is discarded. Ended with SIGTERM and waited for when destroyed.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& argv, const fs::path& cwd);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The first output line containing `marker`, or nothing when the child ends or the time
    // limit passes first.
    std::optional<std::string> wait_for_line(std::string_view marker,
                                             std::chrono::milliseconds limit);

  private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace tarn::test
