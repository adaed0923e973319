#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "common/system_calls.h"

namespace {

using tarvex_test::FakeClock;

TEST(FakeClock, ASecondClockWhileOneIsInstalledIsRefused) {
    const auto realNow = systemCalls().monotonicMilliseconds;
    {
        FakeClock first;
        systemCalls().sleepMilliseconds(250);
        EXPECT_THROW(FakeClock second, std::logic_error);
        // The first still keeps the time.
        systemCalls().sleepMilliseconds(250);
        EXPECT_EQ(first.elapsedMs(), 500);
        EXPECT_EQ(first.pauses(), 2);
    }
    EXPECT_EQ(systemCalls().monotonicMilliseconds, realNow);
    // Once the first is gone, another may be installed.
    std::optional<FakeClock> again;
    EXPECT_NO_THROW(again.emplace());
}

}  // namespace
