#include <gtest/gtest.h>

#include <vector>

#include "backup/TimeLeft.h"

namespace merovel::test {
namespace {

struct Sample {
    std::int64_t ms;
    std::int64_t done;
};

// A run of planned bytes sampled once a second at each given rate (bytes a
// second), one second after another.
std::vector<Sample> Steps(std::int64_t startMs, std::int64_t startDone,
                          const std::vector<std::int64_t>& rates) {
    std::vector<Sample> samples;
    std::int64_t done = startDone;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        done += rates[i];
        samples.push_back({startMs + static_cast<std::int64_t>(i + 1) * 1000, done});
    }
    return samples;
}

std::vector<std::int64_t> Repeat(std::int64_t rate, int seconds) {
    return std::vector<std::int64_t>(static_cast<std::size_t>(seconds), rate);
}

std::vector<std::int64_t> Then(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TimeLeft, TellsTheTimeFromTheRecentRateOnceSteady) {
    constexpr std::int64_t kMB = 1 << 20;
    const struct {
        const char* row;
        std::int64_t planned;
        std::vector<std::int64_t> rates;  // bytes in each second
        std::optional<std::int64_t> seconds;
        const wchar_t* text;
    } cases[] = {
        // 1 MB/s over 10 s of 600 MB: 590 s left.
        {"steady rate", 600 * kMB, Repeat(kMB, 10), 590, L"Quedan 10 min"},
        {"steady, a minute and a bit left", 100 * kMB, Repeat(kMB, 20), 80, L"Queda 1 min"},
        {"steady, nearly done", 40 * kMB, Repeat(kMB, 10), 30, L"Menos de un minuto"},
        // Nothing for longer than the recent time: no rate to go by.
        {"a stall", 600 * kMB, Then(Repeat(kMB, 10), Repeat(0, 16)), std::nullopt,
         L"Calculando\u2026"},
        // Many small files at 100 KB/s, then a large file at 10 MB/s: once
        // the recent time holds only the large file, its rate tells.
        {"a large file after many small ones", 2000 * kMB,
         Then(Repeat(100 * 1024, 60), Repeat(10 * kMB, 15)), 185, L"Quedan 3 min"},
        {"a run shorter than steady", 4 * kMB, Repeat(kMB, 4), std::nullopt, L"Calculando\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        TimeLeft left;
        left.Add(0, 0, c.planned);
        for (const Sample& s : Steps(0, 0, c.rates)) left.Add(s.ms, s.done, c.planned);
        EXPECT_EQ(left.Seconds(), c.seconds);
        EXPECT_EQ(left.Text(), c.text);
    }
}

// A stall within the recent time slows the rate, and so the time left grows.
TEST(TimeLeft, AStallWithinTheRecentTimeSlowsTheEstimate) {
    constexpr std::int64_t kMB = 1 << 20;
    TimeLeft left;
    left.Add(0, 0, 1000 * kMB);
    std::int64_t done = 0;
    std::int64_t ms = 0;
    for (int i = 0; i < 15; ++i) left.Add(ms += 1000, done += kMB, 1000 * kMB);
    const std::int64_t before = *left.Seconds();
    for (int i = 0; i < 7; ++i) left.Add(ms += 1000, done, 1000 * kMB);
    for (int i = 0; i < 8; ++i) left.Add(ms += 1000, done += kMB, 1000 * kMB);
    // Over the last 15 s: 8 MB, with 977 MB left.
    EXPECT_EQ(before, 985);
    EXPECT_EQ(left.Seconds(), (977 * 15 + 7) / 8);
}

// Only bytes moving start the wait for a steady rate: a run that compares
// for a long while before its first copy still waits a few seconds.
TEST(TimeLeft, SteadyCountsFromTheFirstBytesDone) {
    constexpr std::int64_t kMB = 1 << 20;
    TimeLeft left;
    for (std::int64_t ms = 0; ms <= 30000; ms += 1000) left.Add(ms, 0, 100 * kMB);
    for (const auto& s : Steps(30000, 0, Repeat(kMB, 4))) left.Add(s.ms, s.done, 100 * kMB);
    EXPECT_EQ(left.Text(), L"Calculando\u2026");
    left.Add(36000, 6 * kMB, 100 * kMB);
    EXPECT_TRUE(left.Seconds().has_value());
}

TEST(TimeLeft, PercentIsWholeAndReaches100OnlyAtTheEnd) {
    const struct {
        std::int64_t done, planned;
        const wchar_t* text;
    } cases[] = {
        {0, 1000, L"0\u00a0%"},
        {370, 1000, L"37\u00a0%"},
        {999, 1000, L"99\u00a0%"},
        {1000, 1000, L"100\u00a0%"},
        {0, 0, L"100\u00a0%"},  // nothing to copy
        {1200, 1000, L"100\u00a0%"},
        {std::int64_t{1} << 61, std::int64_t{1} << 62, L"50\u00a0%"},  // no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentText(c.done, c.planned), c.text) << c.done << " of " << c.planned;
    }
}

}  // namespace
}  // namespace merovel::test
