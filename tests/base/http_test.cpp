#include "base/http.hpp"

// The deprecated option names are the ones a libcurl older than 7.85 knows.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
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

// One test certificate authority for the whole suite: making it runs the openssl tool thrice.
class Https : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        auto made = test::make_test_pki(dir_->path());
        if (made) {
            pki_ = std::make_unique<test::TestPki>(*made);
        } else {
            pki_error_ = made.error();
        }
    }
    static void TearDownTestSuite() {
        pki_.reset();
        dir_.reset();
    }
    void SetUp() override {
        if (!pki_) GTEST_SKIP() << "no test certificate authority: " << pki_error_;
    }

    static const test::TestPki* pki() { return pki_.get(); }
    static HttpOptions trusting() {
        HttpOptions options;
        options.ca_file = pki_->ca_cert.string();
        return options;
    }

  private:
    static inline std::unique_ptr<test::TempDir> dir_;
    static inline std::unique_ptr<test::TestPki> pki_;
    static inline std::string pki_error_;
};

using HttpGetTls = Https;

TEST_F(HttpGetTls, VerifiesTheServerAgainstTheTrustedAuthority) {
    LocalHttpServer server({{"/hello.txt", {http_response(200, "hello over tls\n")}}}, pki());
    std::string url = server.url("/hello.txt");
    ASSERT_TRUE(url.starts_with("https://"));

    auto trusted = http_get_with(url, trusting());
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(trusted->body, "hello over tls\n");

    // The system's trust store does not know the test authority.
    auto untrusted = http_get(url);
    ASSERT_FALSE(untrusted) << untrusted->body;
    EXPECT_TRUE(untrusted.error().starts_with("get " + url + ": SSL certificate problem"))
        << untrusted.error();
}

// The authority file is read once per process: every later request that names the same file,
// a probe's or a batch's, verifies against the store parsed from it, even after the file has
// changed on disk; a request that names another file trusts that file's authorities and no
// others, and one that names none trusts the system's store alone.
TEST_F(HttpGetTls, ReadsEachAuthorityFileOncePerProcessAndTrustsOnlyIt) {
    LocalHttpServer server({{"/hello.txt", {http_response(200, "hello over tls\n")}}}, pki());
    const std::string url = server.url("/hello.txt");
    test::TempDir dir;
    // A name that no earlier request of this process used.
    const std::filesystem::path ours = dir / "ours.pem";
    std::filesystem::copy_file(pki()->ca_cert, ours);
    const std::filesystem::path broken = dir / "broken.pem";
    test::write(broken, "not a certificate\n");

    enum Via { get, batch };
    struct Step {
        const char* what;
        std::string ca_file;
        Via via;
        std::string error;  // empty: answered; otherwise the start of the error after the URL
        bool spoil_ours_after = false;  // then a request that read our file again would fail
    };
    const std::string untrusted = "SSL certificate problem";
    const std::vector<Step> steps = {
        {"first read of our file", ours.string(), get, "", true},
        {"our file holds no certificate now", ours.string(), get, ""},
        {"the same store for a batch", ours.string(), batch, ""},
        {"the system's bundle named", "/etc/ssl/certs/ca-certificates.crt", get, untrusted},
        {"the system's store", "", batch, untrusted},
        {"a file without a certificate", broken.string(), get, "error setting certif"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        HttpOptions options;
        options.ca_file = step.ca_file;
        std::string error;
        if (step.via == get) {
            auto got = http_get_with(url, options);
            if (got) {
                EXPECT_EQ(got->body, "hello over tls\n");
            } else {
                const std::string prefix = "get " + url + ": ";
                EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
                error = got.error().substr(std::min(got.error().size(), prefix.size()));
            }
        } else {
            const FetchRequest request{.url = url};
            auto got = http_fetch_all_with(std::span(&request, 1), options);
            ASSERT_EQ(got.size(), 1u);
            if (const auto* none = std::get_if<NoResponse>(&got[0].result)) error = none->error;
            if (const auto* answer = std::get_if<HttpResponse>(&got[0].result)) {
                EXPECT_EQ(answer->body, "hello over tls\n");
            }
        }
        if (step.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(error.starts_with(step.error)) << error;
        }
        if (step.spoil_ours_after) test::write(ours, "not a certificate\n");
    }
}

// A caller told of a batch's outcome may fetch in turn: its request gets its own answer, and
// the batch still every one of its own.
TEST_F(HttpGetTls, AFetchFromInsideABatchKeepsBothApart) {
    using namespace std::chrono_literals;
    LocalHttpServer server({{"/quick", {http_response(200, "quick")}},
                            {"/slow", {http_response(200, "slow"), false, 600ms}},
                            {"/inner", {http_response(200, "inner")}}},
                           pki());
    const std::vector<FetchRequest> requests = {{server.url("/slow")}, {server.url("/quick")}};
    std::vector<std::string> inner;
    auto outcomes =
        http_fetch_all_with(requests, trusting(), [&](std::size_t, const FetchOutcome&) {
            auto got = http_get_with(server.url("/inner"), trusting());
            inner.push_back(got ? got->body : got.error());
        });
    ASSERT_EQ(outcomes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto* answer = std::get_if<HttpResponse>(&outcomes[i].result);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->body, i == 0 ? "slow" : "quick");
    }
    EXPECT_EQ(inner, (std::vector<std::string>{"inner", "inner"}));
}

// --- Settings libcurl refuses ---

// A fault that makes libcurl refuse the given options with `code`, and notes every option
// the client tried to set.
struct RefusingSettings {
    std::map<int, int> refused;  // option → CURLcode
    std::shared_ptr<std::vector<int>> tried = std::make_shared<std::vector<int>>();

    HttpOptions options(HttpOptions base = {}) const {
        base.setopt_fault = [refused = refused, tried = tried](int option) {
            tried->push_back(option);
            auto it = refused.find(option);
            return it == refused.end() ? 0 : it->second;
        };
        return base;
    }
    bool tried_option(int option) const {
        return std::ranges::find(*tried, option) != tried->end();
    }
};

// Every safeguard that libcurl refuses to take keeps the request from being sent at all.
// Protocols by name may fall back to the older bit mask, but only when libcurl does not know
// the option, and the bit mask must then be taken.
TEST(HttpSettings, ARefusedSafeguardFailsTheRequestClosed) {
    LocalHttpServer server({{"/ok", {http_response(200, "ok")}}});
    struct Case {
        std::map<int, int> refused;
        std::string option;  // the one the error names
    };
    const Case cases[] = {
        {{{CURLOPT_PROTOCOLS_STR, CURLE_BAD_FUNCTION_ARGUMENT}}, "CURLOPT_PROTOCOLS_STR"},
        {{{CURLOPT_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION}, {CURLOPT_PROTOCOLS, CURLE_NOT_BUILT_IN}},
         "CURLOPT_PROTOCOLS"},
        {{{CURLOPT_REDIR_PROTOCOLS_STR, CURLE_OUT_OF_MEMORY}}, "CURLOPT_REDIR_PROTOCOLS_STR"},
        {{{CURLOPT_REDIR_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION},
          {CURLOPT_REDIR_PROTOCOLS, CURLE_UNKNOWN_OPTION}},
         "CURLOPT_REDIR_PROTOCOLS"},
        {{{CURLOPT_MAXREDIRS, CURLE_BAD_FUNCTION_ARGUMENT}}, "CURLOPT_MAXREDIRS"},
        {{{CURLOPT_CONNECTTIMEOUT_MS, CURLE_BAD_FUNCTION_ARGUMENT}}, "CURLOPT_CONNECTTIMEOUT_MS"},
        {{{CURLOPT_TIMEOUT_MS, CURLE_BAD_FUNCTION_ARGUMENT}}, "CURLOPT_TIMEOUT_MS"},
        {{{CURLOPT_SSL_VERIFYPEER, CURLE_NOT_BUILT_IN}}, "CURLOPT_SSL_VERIFYPEER"},
        {{{CURLOPT_SSL_VERIFYHOST, CURLE_NOT_BUILT_IN}}, "CURLOPT_SSL_VERIFYHOST"},
        {{{CURLOPT_CAINFO, CURLE_NOT_BUILT_IN}}, "CURLOPT_CAINFO"},
        {{{CURLOPT_WRITEFUNCTION, CURLE_UNKNOWN_OPTION}}, "CURLOPT_WRITEFUNCTION"},
    };
    const std::string url = server.url("/ok");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        RefusingSettings fault{c.refused};
        // A CA file, so that its option is set too.
        HttpOptions base;
        base.ca_file = "/nonexistent/ca.pem";
        HttpOptions options = fault.options(base);

        auto got = http_get_with(url, options);
        ASSERT_FALSE(got) << got->body;
        EXPECT_TRUE(got.error().starts_with("get " + url + ": cannot set " + c.option + ": "))
            << got.error();

        const FetchRequest request{.url = url};
        auto fetched = http_fetch_all_with(std::span(&request, 1), options);
        ASSERT_EQ(fetched.size(), 1u);
        const auto* none = std::get_if<NoResponse>(&fetched[0].result);
        ASSERT_NE(none, nullptr);
        EXPECT_TRUE(none->error.starts_with("cannot set " + c.option + ": ")) << none->error;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A libcurl older than 7.85 does not know the protocols by name: the bit mask holds the line.
TEST(HttpSettings, OlderLibcurlGetsTheProtocolBitMask) {
    LocalHttpServer server({{"/ok", {http_response(200, "fine")}}});
    // Nor does it know how to leave a slow name lookup behind; that costs only time.
    RefusingSettings fault{{{CURLOPT_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION},
                            {CURLOPT_REDIR_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION},
                            {CURLOPT_QUICK_EXIT, CURLE_UNKNOWN_OPTION}}};
    auto got = http_get_with(server.url("/ok"), fault.options());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, "fine");
    EXPECT_TRUE(fault.tried_option(CURLOPT_PROTOCOLS));
    EXPECT_TRUE(fault.tried_option(CURLOPT_REDIR_PROTOCOLS));
    EXPECT_TRUE(fault.tried_option(CURLOPT_QUICK_EXIT));
    const FetchRequest request{.url = server.url("/ok")};
    auto fetched = http_fetch_all_with(std::span(&request, 1), fault.options());
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(fetched.at(0).result));

    test::TempDir dir;
    test::write(dir / "secret.txt", "local file");
    std::string file_url = "file://" + (dir / "secret.txt").string();
    auto file = http_get_with(file_url, fault.options());
    ASSERT_FALSE(file) << file->body;
    EXPECT_TRUE(file.error().starts_with("get " + file_url + ": ")) << file.error();
    EXPECT_EQ(file.error().find("cannot set"), std::string::npos) << file.error();
}

// --- Batch fetch ---

// What one outcome should be: a response, a body read error or no response.
struct Want {
    enum Kind { response, body_read_error, no_response } kind;
    int status = 0;
    std::string text;  // the body of a response; the start of an error otherwise
};

Want response(int status, std::string body) { return {Want::response, status, std::move(body)}; }
Want unread(int status, std::string error) {
    return {Want::body_read_error, status, std::move(error)};
}
Want nothing(std::string error) { return {Want::no_response, 0, std::move(error)}; }

void expect_outcome(const FetchOutcome& got, const Want& want) {
    std::visit(Overloaded{
                   [&](const HttpResponse& r) {
                       ASSERT_EQ(want.kind, Want::response) << "got status " << r.status;
                       EXPECT_EQ(r.status, want.status);
                       EXPECT_EQ(r.body, want.text);
                   },
                   [&](const BodyReadError& e) {
                       ASSERT_EQ(want.kind, Want::body_read_error) << "got " << e.error;
                       EXPECT_EQ(e.status, want.status);
                       EXPECT_TRUE(e.error.starts_with(want.text)) << e.error;
                   },
                   [&](const NoResponse& e) {
                       ASSERT_EQ(want.kind, Want::no_response) << "got " << e.error;
                       EXPECT_TRUE(e.error.starts_with(want.text)) << e.error;
                   },
               },
               got.result);
}

using HttpFetchAll = Https;

// Every status counts as a response with its body; only a failure to get one is no response,
// and a body that breaks off is neither.
TEST_F(HttpFetchAll, KeepsEveryAnswerApartFromFailures) {
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
    test::RefusingPort refusing;
    const std::string refused_at = "127.0.0.1:" + std::to_string(refusing.port());
    LocalHttpServer server(
        {
            {"/ok", {http_response(200, "hello world")}},
            {"/empty", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}},
            {"/down", {http_response(503, "{\"ok\": false}")}},
            {"/moved", {http_response(301, "see /ok", "Location: /ok\r\n")}},
            {"/latin1", {http_response(200, "caf\xe9 \xff!")}},
            {"/truncated", {partial}},
            {"/stalls", {partial, true}},
            {"/broken-error", {"HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\nhalf"}},
            {"/silent", {"", true}},
            {"/loop", {http_response(302, "", "Location: /loop\r\n")}},
            {"/away", {http_response(302, "", "Location: http://" + refused_at + "/\r\n")}},
            {"/big", {http_response(200, "123456789")}},
            {"/fits", {http_response(200, "12345678")}},
        },
        pki());
    struct Case {
        std::string path;
        Want want;
        std::chrono::milliseconds limit = std::chrono::seconds(20);
        std::size_t body_limit = max_body_bytes;
    };
    // Long enough for fifteen TLS handshakes on a busy machine (a sanitizer build beside
    // another build took a second), so that the limit ends the wait for the answer itself.
    const std::chrono::milliseconds short_limit(2500);
    const std::vector<Case> cases = {
        {"/ok", response(200, "hello world")},
        {"/empty", response(204, "")},
        {"/missing", response(404, "no such page\n")},
        {"/down", response(503, "{\"ok\": false}")},
        {"/moved", response(200, "hello world")},
        {"/latin1", response(200, "caf\uFFFD \uFFFD!")},
        {"/truncated", unread(200, "transfer closed with 90 bytes remaining to read")},
        {"/stalls", unread(200, "Operation timed out"), short_limit},
        {"/broken-error", unread(500, "transfer closed with 46 bytes remaining to read")},
        {"/silent", nothing("Operation timed out"), short_limit},
        {"/loop", nothing("Maximum (10) redirects followed")},
        {"/away", nothing("Failed to connect to 127.0.0.1 port")},
        {"/big", unread(200, "body longer than 8 bytes"), std::chrono::seconds(20), 8},
        {"/fits", response(200, "12345678"), std::chrono::seconds(20), 8},
    };
    std::vector<FetchRequest> requests;
    for (const Case& c : cases) requests.push_back({server.url(c.path), c.limit, c.body_limit});
    requests.push_back({"https://" + refused_at + "/"});

    auto outcomes = http_fetch_all_with(requests, trusting());
    ASSERT_EQ(outcomes.size(), requests.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        expect_outcome(outcomes[i], cases[i].want);
    }
    SCOPED_TRACE("refused port");
    expect_outcome(outcomes.back(), nothing("Failed to connect to 127.0.0.1 port " +
                                            std::to_string(refusing.port())));
}

// Each request has its own whole-request limit and its own clock: a request that is cut off
// has run (about) its limit, and the others are not held to it.
TEST_F(HttpFetchAll, EachRequestHasItsOwnTimeLimit) {
    LocalHttpServer server({{"/silent", {"", true}}, {"/ok", {http_response(200, "ok")}}}, pki());
    const std::vector<FetchRequest> requests = {
        {server.url("/silent"), std::chrono::milliseconds(2500)},
        {server.url("/ok"), std::chrono::milliseconds(20000)},
        // libcurl reads a limit of 0 as none; here it is the shortest there is.
        {server.url("/silent"), std::chrono::milliseconds(0)},
    };
    auto outcomes = http_fetch_all_with(requests, trusting());
    ASSERT_EQ(outcomes.size(), 3u);
    expect_outcome(outcomes[0], nothing("Operation timed out"));
    // libcurl counts in whole milliseconds from its own start, a moment after ours, and the
    // elapsed time is cut down to whole milliseconds: allow it that much.
    EXPECT_GE(outcomes[0].elapsed, std::chrono::milliseconds(2490));
    expect_outcome(outcomes[1], response(200, "ok"));
    // Cut off wherever 1 ms ends: connecting, the TLS handshake or waiting for the answer.
    const auto* cut = std::get_if<NoResponse>(&outcomes[2].result);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->error.find("timed out") != std::string::npos ||
                cut->error.find("timeout") != std::string::npos)
        << cut->error;
}

// Ten rows on one host run side by side: the server sees all ten at once (each is held for
// a while before its answer), and the answers come back in request order although the later
// requests are answered first.
TEST_F(HttpFetchAll, RunsAllRequestsAtOnceAndAnswersInRequestOrder) {
    constexpr int rows = 10;
    auto delay = [](int row) { return std::chrono::milliseconds(600 + (rows - row) * 40); };
    std::map<std::string, Reply> routes;
    for (int i = 0; i < rows; ++i) {
        routes["/row/" + std::to_string(i)] = {http_response(200, "row " + std::to_string(i)),
                                               false, delay(i)};
    }
    LocalHttpServer server(std::move(routes), pki());
    std::vector<FetchRequest> requests;
    for (int i = 0; i < rows; ++i) {
        requests.push_back({server.url("/row/" + std::to_string(i)), std::chrono::seconds(20)});
    }

    auto outcomes = http_fetch_all_with(requests, trusting());
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        SCOPED_TRACE(i);
        expect_outcome(outcomes[i], response(200, "row " + std::to_string(i)));
        // Each waited at least for its own answer, and was timed from its own start.
        EXPECT_GE(outcomes[i].elapsed, delay(i));
    }
    EXPECT_EQ(server.most_at_once(), static_cast<std::size_t>(rows));
}

// The caller hears of each request once, the moment it is done: the quick answers before the
// slow ones, a refused connection first of all, and each with the outcome the batch returns.
TEST_F(HttpFetchAll, TellsOfEachRequestAsItFinishes) {
    using namespace std::chrono_literals;
    // Request i is answered after (3 - i) × 400 ms: the later requests finish first.
    std::map<std::string, Reply> routes;
    for (int i = 0; i < 3; ++i) {
        routes["/row/" + std::to_string(i)] = {http_response(200, "row " + std::to_string(i)),
                                               false, (3 - i) * 400ms};
    }
    LocalHttpServer server(std::move(routes), pki());
    test::RefusingPort refusing;
    std::vector<FetchRequest> requests;
    for (int i = 0; i < 3; ++i) {
        requests.push_back({server.url("/row/" + std::to_string(i)), std::chrono::seconds(20)});
    }
    requests.push_back({"https://127.0.0.1:" + std::to_string(refusing.port()) + "/"});

    struct Told {
        std::size_t index;
        FetchOutcome outcome;
        std::chrono::steady_clock::duration at;
    };
    std::vector<Told> told;
    const auto start = std::chrono::steady_clock::now();
    auto outcomes =
        http_fetch_all_with(requests, trusting(), [&](std::size_t i, const FetchOutcome& o) {
            told.push_back({i, o, std::chrono::steady_clock::now() - start});
        });

    ASSERT_EQ(told.size(), requests.size());
    const std::vector<std::size_t> finish_order = {3, 2, 1, 0};
    for (std::size_t k = 0; k < told.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(told[k].index, finish_order[k]);
        EXPECT_EQ(told[k].outcome.elapsed, outcomes[told[k].index].elapsed);
        EXPECT_EQ(told[k].outcome.result.index(), outcomes[told[k].index].result.index());
    }
    expect_outcome(told[0].outcome, nothing("Failed to connect to 127.0.0.1 port"));
    for (int i = 0; i < 3; ++i)
        expect_outcome(outcomes[i], response(200, "row " + std::to_string(i)));
    // Told of the quickest answer well before the slowest one was even sent.
    EXPECT_LT(told[1].at, 1200ms);

    // A request that is never sent is told of too, once.
    RefusingSettings fault{{{CURLOPT_TIMEOUT_MS, CURLE_BAD_FUNCTION_ARGUMENT}}};
    std::vector<std::size_t> refused;
    auto none =
        http_fetch_all_with(std::span(requests).first(2), fault.options(trusting()),
                            [&](std::size_t i, const FetchOutcome&) { refused.push_back(i); });
    EXPECT_EQ(refused, (std::vector<std::size_t>{0, 1}));
    expect_outcome(none[1], nothing("cannot set CURLOPT_TIMEOUT_MS"));
}

TEST(HttpFetchAllPlain, AnEmptyBatchFetchesNothing) {
    EXPECT_TRUE(http_fetch_all(std::span<const FetchRequest>{}).empty());
}
}  // namespace
}  // namespace tarn
