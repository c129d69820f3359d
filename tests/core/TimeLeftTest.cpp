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
        // Hours, not hundreds of minutes.
        {"steady, hours left", 7810 * kMB, Repeat(kMB, 10), 7800, L"Quedan 2 h 10 min"},
        {"steady, an hour left", 3610 * kMB, Repeat(kMB, 10), 3600, L"Queda 1 h"},
        {"steady, a day left", 86410 * kMB, Repeat(kMB, 10), 86400, L"Quedan 24 h"},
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

// Only bytes moving start the wait for a steady rate, and the rate counts
// from them: a run that compares for a long while before its first copy
// still waits a few seconds, and is not told its copies are slower.
TEST(TimeLeft, SteadyCountsFromTheFirstBytesDone) {
    constexpr std::int64_t kMB = 1 << 20;
    TimeLeft left;
    for (std::int64_t ms = 0; ms <= 30000; ms += 1000) left.Add(ms, 0, 100 * kMB);
    for (const auto& s : Steps(30000, 0, Repeat(kMB, 4))) left.Add(s.ms, s.done, 100 * kMB);
    EXPECT_EQ(left.Text(), L"Calculando\u2026");
    left.Add(36000, 6 * kMB, 100 * kMB);
    // 6 MB in the 6 s since the last moment nothing had moved: 94 s left.
    EXPECT_EQ(left.Seconds(), 94);
}

// A box that waits for the user (a question, a failure) holds the run: the
// minutes it waits are not the copies', and the rate is theirs alone.
TEST(TimeLeft, TheTimeABoxWaitsIsNotTheCopies) {
    constexpr std::int64_t kMB = 1 << 20;
    TimeLeft left;
    std::int64_t ms = 0, done = 0;
    left.Add(ms, done, 600 * kMB);
    for (int i = 0; i < 10; ++i) left.Add(ms += 1000, done += kMB, 600 * kMB);
    left.Hold(ms);
    for (int i = 0; i < 60; ++i) left.Add(ms += 1000, done, 600 * kMB);  // the window's timer
    left.Resume(ms);
    for (int i = 0; i < 5; ++i) left.Add(ms += 1000, done += kMB, 600 * kMB);
    // 15 MB in the copies' last 15 s: 585 MB left at 1 MB/s.
    EXPECT_EQ(left.Seconds(), 585);
    EXPECT_EQ(left.Text(), L"Quedan 10 min");
}

// Whole percent, never 100 before the end: not with every byte written and
// the last copies still to be put in place, nor in a run of empty files.
TEST(TimeLeft, PercentIsWholeAndReaches100OnlyAtTheEnd) {
    const struct {
        RunStage stage;
        std::int64_t done, planned;
        std::uint64_t doneFiles, plannedFiles;
        const wchar_t* text;
    } cases[] = {
        {RunStage::Copying, 0, 1000, 0, 2, L"0\u00a0%"},
        {RunStage::Copying, 370, 1000, 0, 2, L"37\u00a0%"},
        {RunStage::Copying, 999, 1000, 1, 2, L"99\u00a0%"},
        {RunStage::Finishing, 1000, 1000, 2, 2, L"99\u00a0%"},
        {RunStage::Ended, 1000, 1000, 2, 2, L"100\u00a0%"},
        {RunStage::Copying, 1200, 1000, 2, 2, L"99\u00a0%"},
        // Empty files: by files, the last one still short of the end.
        {RunStage::Copying, 0, 0, 0, 500, L"0\u00a0%"},
        {RunStage::Copying, 0, 0, 250, 500, L"50\u00a0%"},
        {RunStage::Copying, 0, 0, 500, 500, L"99\u00a0%"},
        {RunStage::Ended, 0, 0, 0, 0, L"100\u00a0%"},  // nothing to copy
        {RunStage::Copying, std::int64_t{1} << 61, std::int64_t{1} << 62, 0, 1, L"50\u00a0%"},  // no overflow
    };
    for (const auto& c : cases) {
        ByteProgress progress;
        progress.stage = c.stage;
        progress.doneBytes = c.done;
        progress.plannedBytes = c.planned;
        progress.doneFiles = c.doneFiles;
        progress.plannedFiles = c.plannedFiles;
        EXPECT_EQ(PercentText(progress), c.text) << c.done << " of " << c.planned << ", files "
                                                << c.doneFiles << " of " << c.plannedFiles;
    }
}

}  // namespace
}  // namespace merovel::test
