#include "local_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace tarn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Nobody's test needs a server for longer; a forgotten one must still end.
constexpr auto max_server_life = std::chrono::seconds(60);
// A peer that neither sends nor reads for this long is given up.
constexpr int peer_wait_seconds = 3;
// The stop flag is looked at this often.
constexpr int poll_slice_ms = 50;
// Requests are a line and a few headers.
constexpr std::size_t max_request_head = 64 * 1024;

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// A socket bound to 127.0.0.1 on a port the system picks; -1 on failure.
int bind_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

void set_peer_time_limits(int fd) {
    timeval limit{peer_wait_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The request head up to the blank line, or what arrived before the peer stopped sending.
std::string read_head(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

// "GET /path HTTP/1.1" → "/path".
std::string request_target(std::string_view head) {
    std::size_t start = head.find(' ');
    if (start == std::string_view::npos) return "";
    std::size_t end = head.find(' ', start + 1);
    return std::string(head.substr(start + 1, end - start - 1));
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client stopped reading: that is its right
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                       status, reason_phrase(status), body.size(), extra_headers, body);
}

LocalHttpServer::LocalHttpServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    listener_ = bind_loopback(port_);
    if (listener_ < 0 || ::listen(listener_, 16) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string LocalHttpServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<std::string> LocalHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::serve() {
    auto deadline = Clock::now() + max_server_life;
    while (Clock::now() < deadline) {
        if (stop_) return;
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, poll_slice_ms) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        set_peer_time_limits(client);
        answer(client);
        ::close(client);
    }
}

void LocalHttpServer::answer(int client) {
    std::string head = read_head(client);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
    }
    auto route = routes_.find(request_target(head));
    if (route == routes_.end()) {
        send_all(client, http_response(404, "no such page\n"));
    } else if (route->second.silent) {
        hold(client);
    } else {
        send_all(client, route->second.raw);
    }
}

// Keeps the connection open without a word until the client closes it or the server stops.
void LocalHttpServer::hold(int client) const {
    auto deadline = Clock::now() + max_server_life;
    while (Clock::now() < deadline) {
        if (stop_) return;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, poll_slice_ms) <= 0) continue;
        char buf[256];
        if (::recv(client, buf, sizeof buf, 0) <= 0) return;
    }
}

RefusingPort::RefusingPort() {
    fd_ = bind_loopback(port_);
    if (fd_ < 0) std::abort();
}

RefusingPort::~RefusingPort() { ::close(fd_); }

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const fs::path& cwd) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc == 0) pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> BackgroundProcess::wait_for_line(std::string_view marker,
                                                            std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.find(marker) != std::string::npos) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace tarn::test
