#include "base/http.hpp"

#include <gtest/gtest.h>

#include <string>

#include "local_server.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::http_response;
using test::LocalHttpServer;
using test::Reply;

// Either a response or an error message.
struct Expected {
    int status = 0;
    std::string body;
    std::string error;  // non-empty: the request must fail with exactly this text
};

Expected ok(int status, std::string body) { return {status, std::move(body), ""}; }
Expected fails(std::string error) { return {0, "", std::move(error)}; }

void expect_result(const HttpResult& got, const Expected& want) {
    if (!want.error.empty()) {
        ASSERT_FALSE(got) << "status " << got->status << " body " << got->body;
        EXPECT_EQ(got.error(), want.error);
        return;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, want.status);
    EXPECT_EQ(got->body, want.body);
}

TEST(HttpGet, AnswersFromALocalServer) {
    LocalHttpServer server({
        {"/hello?x=1", {http_response(200, "hello world")}},
        {"/empty", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}},
        {"/gone", {http_response(302, "", "Location: /missing\r\n")}},
        {"/moved", {http_response(301, "see /hello", "Location: /hello?x=1\r\n")}},
        {"/latin1", {http_response(200, "caf\xe9 \xff\xfe!")}},
        {"/teapot", {http_response(418, "short and stout")}},
        {"/loop", {http_response(302, "", "Location: /loop\r\n")}},
        {"/truncated", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}},
    });
    auto u = [&](std::string_view path) { return server.url(path); };
    struct Case {
        std::string path;
        Expected want;
    };
    const Case cases[] = {
        {"/hello?x=1", ok(200, "hello world")},
        {"/empty", ok(204, "")},
        {"/missing", fails("get " + u("/missing") + ": " + u("/missing") + ": status code 404")},
        {"/teapot", fails("get " + u("/teapot") + ": " + u("/teapot") + ": status code 418")},
        {"/gone", fails("get " + u("/gone") + ": " + u("/missing") +
                        ": status code 404 (redirected from " + u("/gone") + ")")},
        {"/moved", ok(200, "hello world")},
        {"/latin1", ok(200, "caf\uFFFD \uFFFD\uFFFD!")},
        {"/loop", fails("get " + u("/loop") + ": Maximum (10) redirects followed")},
        {"/truncated", fails("read body from " + u("/truncated") +
                             ": transfer closed with 90 bytes remaining to read")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expect_result(http_get(u(c.path)), c.want);
    }
}

TEST(HttpGet, SendsAPlainGetForTheUrlAsWritten) {
    LocalHttpServer server({{"/a%20b?q=1&r=", {http_response(200, "ok")}}});
    ASSERT_TRUE(http_get(server.url("/a%20b?q=1&r=")));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /a%20b?q=1&r= HTTP/1.1\r\n")) << requests[0];
}

TEST(HttpGet, BodyLimit) {
    const std::string at_limit(max_body_bytes, 'a');
    const std::string over_limit(max_body_bytes + 1, 'b');
    LocalHttpServer server({
        {"/at-limit", {http_response(200, at_limit)}},
        {"/over-limit", {http_response(200, over_limit)}},
        // The status decides an error page, however long the page.
        {"/big-error", {http_response(500, over_limit)}},
    });

    auto at = http_get(server.url("/at-limit"));
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(at->body.size(), max_body_bytes);
    EXPECT_TRUE(at->body == at_limit);

    auto over = http_get(server.url("/over-limit"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              "read body from " + server.url("/over-limit") + ": body longer than 10485760 bytes");

    auto big_error = http_get(server.url("/big-error"));
    ASSERT_FALSE(big_error);
    EXPECT_EQ(big_error.error(), "get " + server.url("/big-error") + ": " +
                                     server.url("/big-error") + ": status code 500");
}

TEST(HttpGet, RefusedConnectionCarriesLibcurlsWording) {
    test::RefusingPort refusing;
    std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    auto got = http_get(url);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("get " + url + ": Failed to connect to 127.0.0.1 port " +
                                        std::to_string(refusing.port())))
        << got.error();
    EXPECT_NE(got.error().find("Couldn't connect to server"), std::string::npos) << got.error();
}

TEST(HttpGet, SilentServerEndsAtTheRequestLimit) {
    LocalHttpServer server({{"/silent", Reply{"", true}}});
    HttpOptions options;
    options.request_limit = std::chrono::milliseconds(300);
    auto got = http_get_with(server.url("/silent"), options);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("get " + server.url("/silent") + ": Operation timed out"))
        << got.error();
}

TEST(HttpGet, OnlyHttpSchemes) {
    test::TempDir dir;
    test::write(dir / "secret.txt", "local file");
    std::string url = "file://" + (dir / "secret.txt").string();
    auto got = http_get(url);
    ASSERT_FALSE(got) << got->body;
    EXPECT_TRUE(got.error().starts_with("get " + url + ": ")) << got.error();
}

// A certificate authority and a server certificate for 127.0.0.1, made with the openssl tool.
std::expected<void, std::string> make_test_pki(const test::fs::path& dir) {
    const std::string ec = "ec_paramgen_curve:prime256v1";
    const std::vector<std::vector<std::string>> commands = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
         "-out", "ca.crt", "-days", "2", "-subj", "/CN=tarn test authority"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "server.key",
         "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.cnf"},
    };
    test::write(dir / "san.cnf", "subjectAltName=IP:127.0.0.1\n");
    for (const auto& argv : commands) {
        SpawnOptions options;
        options.cwd = dir.string();
        auto ran = run_process(argv, options);
        if (!ran) return std::unexpected("cannot run openssl: " + ran.error());
        if (!ran->success()) return std::unexpected("openssl " + argv[1] + " failed: " + ran->err);
    }
    return {};
}

TEST(HttpGetTls, VerifiesTheServerAgainstTheTrustedAuthority) {
    test::TempDir dir;
    if (auto made = make_test_pki(dir.path()); !made) GTEST_SKIP() << made.error();
    test::write(dir / "hello.txt", "hello over tls\n");
    // `timeout` ends the server even if this test dies before stopping it.
    test::BackgroundProcess server(
        {"timeout", "60", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "server.crt",
         "-key", "server.key", "-WWW"},
        dir.path());
    if (!server.started()) GTEST_SKIP() << "cannot start openssl s_server";
    auto accept = server.wait_for_line("ACCEPT", std::chrono::seconds(10));
    if (!accept) GTEST_SKIP() << "openssl s_server did not report its port";
    std::string port = accept->substr(accept->rfind(':') + 1);
    std::string url = "https://127.0.0.1:" + port + "/hello.txt";

    auto trusted = http_get_with(url, HttpOptions{.ca_file = (dir / "ca.crt").string()});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(trusted->body, "hello over tls\n");

    // The system's trust store does not know the test authority.
    auto untrusted = http_get(url);
    ASSERT_FALSE(untrusted) << untrusted->body;
    EXPECT_TRUE(untrusted.error().starts_with("get " + url + ": SSL certificate problem"))
        << untrusted.error();
}

}  // namespace
}  // namespace tarn
