#include "local_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "base/spawn.hpp"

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
        case 503:
            return "Service Unavailable";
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

// Bytes from the peer, over TLS when there is a session; 0 when it closed, below 0 on error.
long receive(SSL* tls, int fd, char* buf, std::size_t size) {
    if (tls != nullptr) return SSL_read(tls, buf, static_cast<int>(size));
    return ::recv(fd, buf, size, 0);
}

// The request head up to the blank line, or what arrived before the peer stopped sending.
std::string read_head(SSL* tls, int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
        long n = receive(tls, fd, buf, sizeof buf);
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

void send_all(SSL* tls, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        long n = tls != nullptr ? SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client stopped reading: that is its right
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A write to a peer that has gone raises SIGPIPE, which would end the whole test program.
// OpenSSL writes without MSG_NOSIGNAL, so each connection's thread blocks the signal instead:
// the write then fails with EPIPE, and the signal, directed at that thread, is never taken.
void block_sigpipe_on_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SSL_CTX* server_tls_context(const TestPki& pki) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, pki.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::abort();
    }
    return ctx;
}

// One connection's TLS session, freed on every path out.
struct TlsSession {
    explicit TlsSession(SSL_CTX* ctx) : ssl(ctx != nullptr ? SSL_new(ctx) : nullptr) {}
    ~TlsSession() {
        if (ssl != nullptr) SSL_free(ssl);
    }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
    SSL* ssl;
};

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                       status, reason_phrase(status), body.size(), extra_headers, body);
}

std::expected<TestPki, std::string> make_test_pki(const fs::path& dir) {
    const std::string ec = "ec_paramgen_curve:prime256v1";
    const std::vector<std::vector<std::string>> commands = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
         "-out", "ca.crt", "-days", "2", "-subj", "/CN=tarn test authority"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "server.key",
         "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.cnf"},
    };
    write_file(dir / "san.cnf", "subjectAltName=IP:127.0.0.1\n");
    for (const auto& argv : commands) {
        SpawnOptions options;
        options.cwd = dir.string();
        auto ran = run_process(argv, options);
        if (!ran) return std::unexpected("cannot run openssl: " + ran.error());
        if (!ran->success()) return std::unexpected("openssl " + argv[1] + " failed: " + ran->err);
    }
    return TestPki{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
}

LocalHttpServer::LocalHttpServer(std::map<std::string, Reply> routes, const TestPki* tls)
    : routes_(std::move(routes)) {
    if (tls != nullptr) tls_ = server_tls_context(*tls);
    listener_ = bind_loopback(port_);
    if (listener_ < 0 || ::listen(listener_, 64) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string LocalHttpServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ != nullptr ? "https" : "http", port_, path);
}

std::vector<std::string> LocalHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LocalHttpServer::most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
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
        connections_.emplace_back([this, client] {
            block_sigpipe_on_this_thread();
            answer(client);
            ::close(client);
        });
    }
}

void LocalHttpServer::answer(int client) {
    TlsSession session(tls_);
    SSL* tls = session.ssl;
    if (tls_ != nullptr) {
        // A client that does not trust the certificate ends here, before any request.
        if (tls == nullptr || SSL_set_fd(tls, client) != 1 || SSL_accept(tls) != 1) return;
    }
    std::string head = read_head(tls, client);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        most_at_once_ = std::max(most_at_once_, ++at_once_);
    }
    reply(tls, client, head);
    {
        std::lock_guard lock(mutex_);
        --at_once_;
    }
    if (tls != nullptr) SSL_shutdown(tls);
}

void LocalHttpServer::set_route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

void LocalHttpServer::reply(SSL* tls, int client, const std::string& head) {
    std::optional<Reply> found;
    {
        std::lock_guard lock(mutex_);
        auto route = routes_.find(request_target(head));
        if (route != routes_.end()) found = route->second;
    }
    if (!found) {
        send_all(tls, client, http_response(404, "no such page\n"));
        return;
    }
    const Reply& r = *found;
    if (!wait(r.delay)) return;
    send_all(tls, client, r.raw);
    if (r.hold) hold(tls, client);
}

// Sleeps in short slices; false when the server is stopped meanwhile.
bool LocalHttpServer::wait(std::chrono::milliseconds delay) const {
    auto until = Clock::now() + delay;
    while (Clock::now() < until) {
        if (stop_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(poll_slice_ms)));
    }
    return true;
}

// Keeps the connection open without a word until the client closes it or the server stops.
void LocalHttpServer::hold(SSL* tls, int client) const {
    auto deadline = Clock::now() + max_server_life;
    while (Clock::now() < deadline) {
        if (stop_) return;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, poll_slice_ms) <= 0) continue;
        char buf[256];
        if (receive(tls, client, buf, sizeof buf) <= 0) return;
    }
}

RefusingPort::RefusingPort() {
    fd_ = bind_loopback(port_);
    if (fd_ < 0) std::abort();
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace tarn::test
