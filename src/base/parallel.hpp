// Two pieces of work at once on a machine with more than one core.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace tarn {

// Starting a thread costs tens of microseconds: worth it only beside work on this many bytes.
constexpr std::size_t min_len_for_thread = 1 << 20;

// Runs `side` on a second thread while `main` runs on this one, and returns when both are done.
// Without `use_thread`, or when no thread can be started, runs one after the other. Neither may
// throw.
template <class Side, class Main>
void run_alongside(Side&& side, Main&& main, bool use_thread = true) {
    std::jthread helper;
    if (use_thread) {
        // The thread gets a reference, never the callable itself: when the thread cannot be
        // started, `side` must still be whole to run here. It is joined before `side` goes.
        try {
            helper = std::jthread([&side] { side(); });
        } catch (const std::system_error&) {
            use_thread = false;
        }
    }
    if (!use_thread) side();
    std::forward<Main>(main)();
}

}  // namespace tarn
