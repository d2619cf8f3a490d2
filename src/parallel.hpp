// Two pieces of work at once on a machine with more than one core.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace tarn {

// Runs `side` on a second thread while `main` runs on this one, and returns when both are done.
// When no thread can be started, runs one after the other. Neither may throw.
template <class Side, class Main>
void run_alongside(Side&& side, Main&& main) {
    std::jthread helper;
    try {
        helper = std::jthread(std::forward<Side>(side));
    } catch (const std::system_error&) {
        side();
    }
    main();
}

}  // namespace tarn
