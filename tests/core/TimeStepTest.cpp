#include <gtest/gtest.h>

#include <vector>

#include "backup/TimeStep.h"

namespace merovel::test {
namespace {

// A time on an even second, and times off it.
constexpr std::int64_t kWhole = 133'000'000'000'000'000;
constexpr std::int64_t kMs = 10'000;

struct Pair {
    std::int64_t source, copy;
};

// What the copies at a destination say of the step it keeps times in.
TEST(TimeStep, SettlesOnlyWhatEveryCopyThereAgreesWith) {
    const std::int64_t odd = kWhole + 1'234'567;    // .1234567 s
    const std::int64_t tenths = kWhole + 5'000'000;  // .5 s, on the 10 ms grid
    const struct {
        const char* row;
        std::vector<Pair> copies;
        std::uint64_t step;
    } cases[] = {
        {"no copies", {}, 0},
        {"kept exactly", {{odd, odd}}, 0},
        {"kept on the whole second", {{odd, kWhole}, {odd + 30 * kMs, kWhole}}, TimeStep::kCoarse},
        {"kept within 10 ms", {{odd, kWhole + 1'200'000}}, TimeStep::kFine},
        // A copy older than its source by more than the coarse step is a change.
        {"a changed file says nothing", {{odd + 50'000'000, kWhole}}, 0},
        {"sources on the whole second say nothing", {{kWhole, kWhole}, {kWhole + 20'000'000, kWhole}}, 0},
        // A volume seen to keep a time off the whole second never rounds to it.
        {"kept off the whole second, then on it", {{tenths, tenths}, {odd, kWhole}}, 0},
        {"on it, then kept off it", {{odd, kWhole}, {tenths, tenths}}, 0},
        {"both steps", {{odd, kWhole}, {odd, kWhole + 1'200'000}}, 0},
        {"rounded, and one kept exactly", {{odd, kWhole}, {odd + 1, odd + 1}}, 0},
        // Saved again a moment later on an exact volume: its copy's time is
        // off every grid.
        {"a copy a moment older, off every grid", {{odd + 4 * kMs * 100, odd}}, 0},
    };
    for (const auto& c : cases) {
        TimeStep step;
        for (const Pair& pair : c.copies) step.Witness(pair.source, pair.copy);
        EXPECT_FALSE(step.Settled()) << c.row;
        step.Settle();
        EXPECT_TRUE(step.Settled()) << c.row;
        EXPECT_EQ(step.Step(), c.step) << c.row;
    }
}

}  // namespace
}  // namespace merovel::test
