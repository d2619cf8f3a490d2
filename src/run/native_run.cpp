#include "run/native_run.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/file_io.hpp"
#include "base/text.hpp"

namespace tarn {

namespace {

// The length of an unfinished UTF-8 sequence at the end of the bytes: it is kept back until the
// next piece completes it. A lead byte always starts a new sequence in the decoder, so cutting
// there decodes exactly as the whole text would.
std::size_t unfinished_tail_len(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (b < 0x80) return 0;
        if (b < 0xC0) continue;  // a continuation byte
        std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return back < want ? back : 0;
    }
    return 0;
}

class Echo {
  public:
    Echo(NativeEcho mode, const std::function<void(std::string_view)>& show)
        : mode_(mode), show_(show) {}

    void add(std::string_view piece) {
        if (streaming_) return emit(piece);
        held_.append(piece);
        if (held_.size() > native_hold_len) {
            streaming_ = true;
            emit(held_);
            std::string().swap(held_);
        }
    }

    // The output held back, empty once it is shown as it comes.
    std::string_view held() const { return held_; }

    void finish(bool success) {
        if (!streaming_) {
            if (!success || trim_space(utf8_lossy(held_)).empty()) return;
            emit(held_);
        }
        if (mode_ != NativeEcho::text_line) return;
        if (!carry_.empty()) show_piece(utf8_lossy(std::exchange(carry_, {})));
        if (!ends_with_line_feed_) show_piece("\n");
    }

  private:
    void emit(std::string_view bytes) {
        if (bytes.empty()) return;
        if (mode_ == NativeEcho::bytes) return show_piece(bytes);
        carry_.append(bytes);
        std::size_t keep = unfinished_tail_len(carry_);
        show_piece(utf8_lossy(std::string_view(carry_).substr(0, carry_.size() - keep)));
        carry_.erase(0, carry_.size() - keep);
    }

    void show_piece(std::string_view text) {
        if (text.empty()) return;
        ends_with_line_feed_ = text.back() == '\n';
        show_(text);
    }

    NativeEcho mode_;
    const std::function<void(std::string_view)>& show_;
    std::string held_;
    std::string carry_;  // an unfinished UTF-8 sequence
    bool streaming_ = false;
    bool ends_with_line_feed_ = false;
};

}  // namespace

std::expected<ProcessResult, std::string> run_native(
    const Context& ctx, const fs::path& exe, NativeEcho echo,
    const std::function<void(std::string_view)>& show) {
    Echo shown(echo, show);
    SpawnOptions options;
    options.err = Stream::discard;
    options.on_out = [&](std::string_view piece) { shown.add(piece); };
    auto ran = ctx.run({exe.string()}, options);
    if (ran) shown.finish(ran->success());
    return ran;
}

fs::path failed_output_path(const fs::path& exe) {
    fs::path kept = exe;
    kept += ".failed-output.txt";
    return kept;
}

namespace {

std::string failed_output_text(std::string_view held_out, const ProcessResult& ran) {
    const std::string ending = ran.exited ? fmt::format("exit status {}", ran.exit_code)
                                          : fmt::format("signal {}", ran.signal);
    return fmt::format("# {}\n## standard output\n{}\n## standard error{}\n{}\n", ending, held_out,
                       ran.err_cut ? fmt::format(" (its first {} bytes)", native_hold_len) : "",
                       ran.err);
}

}  // namespace

std::expected<ProcessResult, std::string> run_native_keeping_failure(
    const Context& ctx, const fs::path& exe, NativeEcho echo,
    const std::function<void(std::string_view)>& show) {
    Echo shown(echo, show);
    SpawnOptions options;
    options.capture_limit = native_hold_len;
    options.on_out = [&](std::string_view piece) { shown.add(piece); };
    auto ran = ctx.run({exe.string()}, options);
    if (!ran) return ran;
    const fs::path kept = failed_output_path(exe);
    if (ran->success()) {
        std::error_code ignored;
        fs::remove(kept, ignored);
    } else {
        // What was already shown as it came is on the screen; the file holds what was not.
        (void)replace_file(kept, failed_output_text(shown.held(), *ran));
    }
    shown.finish(ran->success());
    return ran;
}

}  // namespace tarn
