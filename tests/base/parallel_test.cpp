#include "base/parallel.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tarn {
namespace {

// Makes every new thread ask for a stack no machine has, so that starting one fails, and puts
// the old default back afterwards.
class NoThreadsToBeHad {
  public:
    NoThreadsToBeHad() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, SIZE_MAX / 4);
        applied_ = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoThreadsToBeHad() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool applied() const { return applied_; }

  private:
    pthread_attr_t saved_;
    bool applied_ = false;
};

TEST(Parallel, BothPartsRunWithOrWithoutASecondThread) {
    for (bool use_thread : {true, false}) {
        int side = 0, main = 0;
        run_alongside([&] { ++side; }, [&] { ++main; }, use_thread);
        EXPECT_EQ(side, 1);
        EXPECT_EQ(main, 1);
    }
}

// Handed over as a temporary, the side work must still be whole when it has to run on this
// thread because no thread could be started.
TEST(Parallel, SideWorkIsWholeWhenNoThreadStarts) {
    NoThreadsToBeHad no_threads;
    if (!no_threads.applied()) GTEST_SKIP() << "cannot change the default thread stack";
    std::string seen;
    auto owned = std::make_unique<std::string>("side work");
    run_alongside([text = std::move(owned), &seen] { seen = text ? *text : "moved away"; }, [] {});
    EXPECT_EQ(seen, "side work");
}

}  // namespace
}  // namespace tarn
