#include "run/native_run.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;

// A native run takes only the process runner from its context: the real one here.
World native_context() { return test::test_world(test::test_root(), test::test_root()); }

// A stand-in for a built program: a shell script printing the given bytes (printf escapes).
fs::path script(const TempDir& dir, const std::string& body) {
    fs::path path = dir / "prog";
    test::write(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

struct Shown {
    std::string text;
    int status = -1;
};

Shown run(const fs::path& exe, NativeEcho echo) {
    Shown shown;
    auto ran = run_native(native_context(), exe, echo,
                          [&](std::string_view piece) { shown.text += piece; });
    EXPECT_TRUE(ran) << ran.error();
    if (ran) shown.status = ran->status_or_one();
    return shown;
}

TEST(NativeRun, ShortOutputFollowsTheRules) {
    struct Row {
        const char* name;
        std::string body;
        int status;
        std::string as_text;
        std::string as_bytes;
    };
    const Row rows[] = {
        {"a word without a line end", "printf hi", 0, "hi\n", "hi"},
        {"a line", "echo hi", 0, "hi\n", "hi\n"},
        {"white space only", "printf ' \\n\\t '", 0, "", ""},
        {"nothing", "true", 0, "", ""},
        {"a failure hides its output", "echo hi; exit 3", 3, "", ""},
        {"standard error is dropped", "echo oops >&2", 0, "", ""},
        {"bytes that are not UTF-8", "printf 'a\\377b'", 0,
         "a\xEF\xBF\xBD"
         "b\n",
         "a\xFF"
         "b"},
        {"an unfinished sequence at the end", "printf 'a\\342\\202'", 0, "a\xEF\xBF\xBD\n",
         "a\xE2\x82"},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path exe = script(dir, row.body);
        Shown text = run(exe, NativeEcho::text_line);
        EXPECT_EQ(text.status, row.status);
        EXPECT_EQ(text.text, row.as_text);
        EXPECT_EQ(run(exe, NativeEcho::bytes).text, row.as_bytes);
    }
}

// Output past what is held is streamed, and decodes exactly as the whole would: sequences cut
// between two reads are put together again.
TEST(NativeRun, LongOutputIsStreamedWhole) {
    TempDir dir;
    // Two-, three- and four-byte characters and invalid bytes, repeated past the hold.
    const std::string unit = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF-";
    std::string bytes;
    while (bytes.size() <= native_hold_len + 100'000) bytes += unit;
    test::write(dir / "data", bytes);
    fs::path exe = script(dir, "cat '" + (dir / "data").string() + "'");
    EXPECT_TRUE(run(exe, NativeEcho::bytes).text == bytes);
    EXPECT_TRUE(run(exe, NativeEcho::text_line).text == utf8_lossy(bytes) + "\n");

    // Once streamed, the output stays shown even when the program then fails.
    fs::path failing = script(dir, "cat '" + (dir / "data").string() + "'; exit 5");
    Shown shown = run(failing, NativeEcho::bytes);
    EXPECT_EQ(shown.status, 5);
    EXPECT_EQ(shown.text.size(), bytes.size());
}

// The compile command hides a failing program's output; what it printed stays in a file beside
// it, and a later good run takes that file away.
TEST(NativeRun, AFailedRunKeepsItsOutputBesideTheProgram) {
    TempDir dir;
    auto keeping = [](const fs::path& exe) {
        Shown shown;
        auto ran = run_native_keeping_failure(native_context(), exe, NativeEcho::bytes,
                                              [&](std::string_view piece) { shown.text += piece; });
        EXPECT_TRUE(ran) << ran.error();
        if (ran) shown.status = ran->status_or_one();
        return shown;
    };
    fs::path exe = script(dir, "echo 'half done'; echo 'no such door' >&2; exit 4");
    const fs::path kept = failed_output_path(exe);
    EXPECT_EQ(kept, dir / "prog.failed-output.txt");

    Shown failed = keeping(exe);
    EXPECT_EQ(failed.status, 4);
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ(
        test::read(kept),
        "# exit status 4\n## standard output\nhalf done\n\n## standard error\nno such door\n\n");

    exe = script(dir, "echo fine; echo 'a warning' >&2");
    Shown good = keeping(exe);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.text, "fine\n");
    EXPECT_FALSE(fs::exists(kept));
}

TEST(NativeRun, AMissingProgramFailsToStart) {
    auto ran = run_native(native_context(), "/nonexistent/tarn_prog", NativeEcho::bytes,
                          [](std::string_view) {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "No such file or directory");
}

// The program starts through the context's runner, with nothing but its own path.
TEST(NativeRun, StartsThroughTheContextsRunner) {
    World ctx = native_context();
    std::vector<std::string> started;
    ctx.run = [&](const std::vector<std::string>& argv,
                  const SpawnOptions& options) -> std::expected<ProcessResult, std::string> {
        started = argv;
        options.on_out("from the stand-in");
        ProcessResult ended;
        ended.exited = true;
        return ended;
    };
    std::string shown;
    auto ran = run_native(ctx, "/built/tarn_prog", NativeEcho::text_line,
                          [&](std::string_view piece) { shown += piece; });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(started, std::vector<std::string>{"/built/tarn_prog"});
    EXPECT_EQ(shown, "from the stand-in\n");
}

}  // namespace
}  // namespace tarn
