#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/StopRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The moment of the stop is what work that outlives it measures its last wait
// from: the first request sets it, a later one must not push it back.
TEST(StopRequest, MomentIsTheFirstRequestsUntilWithdrawn) {
    EXPECT_FALSE(velko::stopRequestTime());
    const auto before = Clock::now();
    velko::requestStop();
    const auto first = velko::stopRequestTime();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    EXPECT_LE(*first, Clock::now());

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    velko::requestStop();
    EXPECT_EQ(velko::stopRequestTime(), first);

    velko::withdrawStopRequest();
    EXPECT_FALSE(velko::stopRequested());
    EXPECT_FALSE(velko::stopRequestTime());
    velko::requestStop();
    ASSERT_TRUE(velko::stopRequestTime());
    EXPECT_GT(*velko::stopRequestTime(), *first);
}

}  // namespace
