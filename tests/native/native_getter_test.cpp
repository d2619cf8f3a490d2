// The natively built getter and unpack side by side with the interpreter's: the same program
// run both ways against one local server must pass the same probes and fail with the same
// messages. Real cargo builds, so this lives with the other native tests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/file_io.hpp"
#include "base/http.hpp"
#include "base/spawn.hpp"
#include "lang/parser.hpp"
#include "local_server.hpp"
#include "native_support.hpp"
#include "run/compile.hpp"
#include "test_support.hpp"
#include "tiles/tile.hpp"

namespace tarn {
namespace {

using test::http_response;
using test::LocalHttpServer;
using test::Reply;
using test::TempDir;
using test::test_root;
using test::write;

using test::cargo_available;
using test::parsed;

// What a program printed and how it ended.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

class NativeAlongside : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cargo_available()) GTEST_SKIP() << "no cargo: set CARGO or install rustup";
    }

    // Builds the program under `name`; a build of a trivial program first brings the crates
    // in, so that the real build, made once a server's port is known, takes seconds.
    static void warm(const std::string& name) {
        auto built = compile_program(test::toolchain_world(test_root()),
                                     parsed("main:\n  exit 0\n"), name, test_root() / "out");
        ASSERT_TRUE(built) << built.error();
    }

    Ran native(const fs::path& exe) {
        SpawnOptions options;
        options.env =
            std::vector<std::string>{"PATH=" + env_text("PATH").value_or("/usr/bin:/bin"),
                                     "HOME=" + (tmp / "home").string(), test::project_root_env()};
        auto result = run_process({exe.string()}, options);
        EXPECT_TRUE(result) << result.error();
        if (!result) return {};
        return {result->exited ? result->exit_code : -1, result->out, result->err};
    }

    Ran interpreted(const fs::path& source) {
        auto result = test::run_cli({"run", source.string()}, tmp / "home", tmp.path());
        return {result.status, result.out, result.err};
    }

    TempDir tmp;
};

// A case the interpreter passes: the probe expects its status and a piece of its body.
struct Passing {
    std::string name;
    std::string url;
    int status;
    std::string body;
};

// A case the interpreter fails, with the message both builds must give; while later cases
// run, its route (if it has one) answers a plain page instead.
struct Failing {
    std::string name;
    std::string url;
    std::string route;  // empty: the URL itself is refused
    std::string message;
};

TEST_F(NativeAlongside, GetterFollowsTheInterpretersRules) {
    warm("native_getter");
    std::map<std::string, Reply> routes = {
        {"/landed", {http_response(200, "landed\n")}},
        {"/hop0", {http_response(200, "end of the chain\n")}},
        {"/no-location", {http_response(302, "no forwarding address\n")}},
        // Marked as gzip but not: a getter that decodes fails here.
        {"/labelled-gzip", {http_response(200, "plain words\n", "Content-Encoding: gzip\r\n")}},
        {"/hints-first",
         {"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" +
          http_response(200, "after the hints\n")}},
        {"/cut-short",
         {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\ncut sh"}},
        {"/cut-between-chunks",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}},
        {"/final-199", {"HTTP/1.1 199 Odd\r\nContent-Length: 2\r\n\r\nhi"}},
        {"/only-199", {"HTTP/1.1 199 Odd\r\n\r\n"}},
        {"/status-99", {"HTTP/1.1 099 Low\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"}},
        {"/too-long", {http_response(200, std::string(max_body_bytes + 1, 'x'))}},
        {"/to-ftp", {http_response(302, "", "Location: ftp://127.0.0.1/file\r\n")}},
        {"/lost-after-hop", {http_response(302, "", "Location: /gone\r\n")}},
        {"/bad-length", {"HTTP/1.1 200 OK\r\nContent-Length: many\r\nConnection: close\r\n\r\nhi"}},
    };
    for (int hop = 1; hop <= 11; ++hop) {
        routes[fmt::format("/hop{}", hop)] = {
            http_response(302, "", fmt::format("Location: /hop{}\r\n", hop - 1))};
    }
    for (int status : {300, 304, 399}) {
        routes[fmt::format("/from-{}", status)] = {
            http_response(status, "", "Location: /landed\r\n")};
    }
    LocalHttpServer server(routes);
    auto url = [&](std::string_view path) { return server.url(path); };
    const std::string port = url("").substr(std::string_view("http://127.0.0.1:").size());

    const std::vector<Passing> passing = {
        {"ten_redirects", url("/hop10"), 200, "end of the chain"},
        // Every 3xx with a Location is a redirect, not only the five ureq knows.
        {"from_300", url("/from-300"), 200, "landed"},
        {"from_304", url("/from-304"), 200, "landed"},
        {"from_399", url("/from-399"), 200, "landed"},
        {"no_location", url("/no-location"), 302, "no forwarding address"},
        {"body_as_sent", url("/labelled-gzip"), 200, "plain words"},
        {"hints_first", url("/hints-first"), 200, "after the hints"},
        {"no_scheme", "127.0.0.1:" + port + "/landed", 200, "landed"},
    };
    const std::vector<Failing> failing = {
        {"eleven_redirects", url("/hop11"), "/hop11",
         fmt::format("get {}: Maximum (10) redirects followed", url("/hop11"))},
        {"cut_short", url("/cut-short"), "/cut-short",
         fmt::format("read body from {}: transfer closed with 6 bytes remaining to read",
                     url("/cut-short"))},
        {"cut_between_chunks", url("/cut-between-chunks"), "/cut-between-chunks",
         fmt::format("read body from {}: transfer closed with outstanding read data remaining",
                     url("/cut-between-chunks"))},
        {"final_199", url("/final-199"), "/final-199",
         fmt::format("get {}: Received HTTP/0.9 when not allowed", url("/final-199"))},
        {"only_199", url("/only-199"), "/only-199",
         fmt::format("get {}: Empty reply from server", url("/only-199"))},
        {"status_99", url("/status-99"), "/status-99",
         fmt::format("get {}: Unsupported response code in HTTP response", url("/status-99"))},
        {"too_long", url("/too-long"), "/too-long",
         fmt::format("read body from {}: body longer than {} bytes", url("/too-long"),
                     max_body_bytes)},
        {"to_ftp", url("/to-ftp"), "/to-ftp",
         fmt::format("get {}: Protocol \"ftp\" not supported or disabled in libcurl",
                     url("/to-ftp"))},
        {"lost_after_hop", url("/lost-after-hop"), "/lost-after-hop",
         fmt::format("get {0}: {1}: status code 404 (redirected from {0})", url("/lost-after-hop"),
                     url("/gone"))},
        {"bad_length", url("/bad-length"), "/bad-length",
         fmt::format("get {}: Invalid Content-Length: value", url("/bad-length"))},
        // Refused before any request, so it can only come last.
        {"space", url("/a b"), "",
         fmt::format("get {}: URL using bad/illegal format or missing URL", url("/a b"))},
    };

    std::string source;
    std::string steps;
    for (const Passing& c : passing) {
        source += fmt::format(
            "probe {}:\n  get \"{}\"\n  expect status {}\n  expect body contains \"{}\"\n", c.name,
            c.url, c.status, c.body);
        steps += fmt::format("  run {0}\n  print \"{0} ok\"\n", c.name);
    }
    for (const Failing& c : failing) {
        source += fmt::format("probe {}:\n  get \"{}\"\n", c.name, c.url);
        steps += fmt::format("  run {0}\n  print \"{0} ok\"\n", c.name);
    }
    source += "main:\n" + steps;
    write(tmp / "getter.tn", source);
    auto exe = compile_program(test::toolchain_world(test_root()), parsed(source), "native_getter",
                               test_root() / "out");
    ASSERT_TRUE(exe) << exe.error();

    // Run k ends at failing case k; the cases before it answer a plain page by then.
    std::string out;
    for (const Passing& c : passing) out += c.name + " ok\n";
    for (const Failing& c : failing) {
        SCOPED_TRACE(c.name);
        for (const auto& [build, ran] : {std::pair{"native", native(exe->exe)},
                                         std::pair{"run", interpreted(tmp / "getter.tn")}}) {
            SCOPED_TRACE(build);
            EXPECT_EQ(ran.status, 1);
            EXPECT_EQ(ran.out, out);
            EXPECT_EQ(ran.err, c.message + "\n");
        }
        if (!c.route.empty()) server.set_route(c.route, {http_response(200, "plain page\n")});
        out += c.name + " ok\n";
    }

    // Neither asks for a compressed body.
    for (std::string head : server.requests()) {
        std::ranges::transform(head, head.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(head.find("accept-encoding"), std::string::npos) << head;
    }
}

// A gzip member of one zero byte and then `matches` copies of 258 more, in one block of the
// fixed codes (13 bits a copy): a gigabyte from a few megabytes.
std::string zero_bomb(std::uint64_t matches) {
    std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::uint64_t bits = 0;
    int held = 0;
    auto put = [&](std::uint32_t value, int count) {
        bits |= std::uint64_t{value} << held;
        held += count;
        for (; held >= 8; held -= 8, bits >>= 8) member.push_back(static_cast<char>(bits & 0xff));
    };
    // Codes go most significant bit first, everything else least significant first.
    auto put_code = [&](std::uint32_t code, int count) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i) reversed |= ((code >> i) & 1u) << (count - 1 - i);
        put(reversed, count);
    };
    put(1, 1);          // the last block
    put(1, 2);          // of the fixed codes
    put_code(0x30, 8);  // the literal 0
    for (std::uint64_t i = 0; i < matches; ++i) {
        put_code(0xc5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    put_code(0, 7);  // end of block
    if (held > 0) put(0, 8 - held);
    const std::uint64_t plain_len = 1 + 258 * matches;
    GzipTrailer trailer;
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t done = 0; done < plain_len;) {
        const std::size_t piece = std::min<std::uint64_t>(zeros.size(), plain_len - done);
        trailer = gzip_trailer_of(std::string_view(zeros).substr(0, piece), trailer);
        done += piece;
    }
    for (std::uint32_t word : {trailer.crc32, trailer.isize}) {
        for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
    }
    return member;
}

// The spaced tiles text of a payload, as natively built programs write it.
std::string spaced_tiles(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string text = tile4(1) + " " + tile4(n >> 16) + " " + tile4(n & 0xffff);
    text.reserve(text.size() + payload.size() / 2 * 5 + 8);
    for (std::size_t i = 0; i < payload.size(); i += 2) {
        std::uint32_t value = static_cast<unsigned char>(payload[i]);
        if (i + 1 < payload.size()) value = value << 8 | static_cast<unsigned char>(payload[i + 1]);
        text += ' ';
        text += tile4(value);
    }
    return text + "\n";
}

TEST_F(NativeAlongside, UnpackKeepsTheInterpretersBounds) {
    warm("native_unpack");
    const fs::path tiles = tmp / "in.tiles";
    const fs::path plain = tmp / "out/plain.html";
    const std::string source =
        fmt::format("main:\n  unpack \"{}\" \"{}\"\n", tiles.string(), plain.string());
    write(tmp / "unpack.tn", source);
    auto exe = compile_program(test::toolchain_world(test_root()), parsed(source), "native_unpack",
                               test_root() / "out");
    ASSERT_TRUE(exe) << exe.error();

    struct Case {
        std::string name;
        std::function<void()> lay;  // writes the tiles file
        std::string message;
    };
    const std::uint64_t matches = (max_plain_len + 257) / 258;  // one byte past the bound
    const std::vector<Case> cases = {
        {"inflates past the bound", [&] { write(tiles, spaced_tiles(zero_bomb(matches))); },
         fmt::format("gunzip: contents exceed {} bytes", max_plain_len)},
        {"longer than any tiles of a file within it",
         [&] {
             write(tiles, "");
             fs::resize_file(tiles, max_tiles_text_len(max_plain_len) + 1);  // sparse
         },
         fmt::format("read {}: File too large", tiles.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.lay();
        for (const auto& [build, ran] : {std::pair{"native", native(exe->exe)},
                                         std::pair{"run", interpreted(tmp / "unpack.tn")}}) {
            SCOPED_TRACE(build);
            EXPECT_EQ(ran.status, 1);
            EXPECT_EQ(ran.err, c.message + "\n");
            EXPECT_FALSE(fs::exists(plain));
        }
    }
}

}  // namespace
}  // namespace tarn
