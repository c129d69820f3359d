// The relay between the pass's thread and the window's, with both running at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "backup/ProgressRelay.h"

namespace merovel::test {
namespace {

constexpr std::size_t kLabels = 4;
constexpr ProgressLabel kAll[kLabels] = {ProgressLabel::spanFuente, ProgressLabel::SpanDestino,
                                         ProgressLabel::lblnfiles, ProgressLabel::lblnbytes};

std::uint32_t Checksum(const std::wstring& body) {
    std::uint32_t hash = 2166136261u;
    for (wchar_t c : body) hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
    return hash;
}

// "label:seq:filler:checksum"; the filler's length varies with seq, so a text
// mixed from two others fails its checksum or its length.
std::wstring TextFor(std::size_t label, int seq) {
    std::wstring body = std::to_wstring(label) + L":" + std::to_wstring(seq) + L":" +
                        std::wstring(20 + seq % 37, static_cast<wchar_t>(L'a' + seq % 26));
    return body + L":" + std::to_wstring(Checksum(body));
}

// The seq of a text made by TextFor for that label, or -1.
int SeqOf(std::size_t label, const std::wstring& text) {
    const std::size_t last = text.rfind(L':');
    if (last == std::wstring::npos) return -1;
    const std::wstring body = text.substr(0, last);
    if (text.substr(last + 1) != std::to_wstring(Checksum(body))) return -1;
    const std::wstring prefix = std::to_wstring(label) + L":";
    if (body.compare(0, prefix.size(), prefix) != 0) return -1;
    const int seq = std::stoi(body.substr(prefix.size()));
    return TextFor(label, seq) == text ? seq : -1;
}

// The window's view: checks every text as it arrives, on the reader's thread.
class CheckingView : public ProgressView {
public:
    CheckingView() {
        for (std::size_t i = 0; i < kLabels; ++i) texts[i] = L"inicio " + std::to_wstring(i);
    }
    void SetText(ProgressLabel label, const std::wstring& text) override {
        const std::size_t i = static_cast<std::size_t>(label);
        const int seq = SeqOf(i, text);
        if (seq < 0) {
            bad.push_back(text);
        } else if (seq < lastSeq[i]) {
            backwards.push_back(text);
        } else {
            lastSeq[i] = seq;
        }
        texts[i] = text;
        ++delivered[i];
    }
    std::wstring Text(ProgressLabel label) override { return texts[static_cast<std::size_t>(label)]; }
    void RepaintDestino() override { repainted.push_back(texts[1]); }
    // Each one the writer gives has doneBytes three times its plannedFiles.
    void SetProgress(const ByteProgress& p) override {
        if (p.doneBytes != 3 * static_cast<std::int64_t>(p.plannedFiles) ||
            p.doneBytes < progress.doneBytes) {
            badProgress.push_back(p);
        }
        progress = p;
        ++progressDelivered;
    }

    std::array<std::wstring, kLabels> texts;
    std::array<int, kLabels> lastSeq = {};
    std::array<int, kLabels> delivered = {};
    std::vector<std::wstring> bad, backwards, repainted;
    ByteProgress progress;
    std::vector<ByteProgress> badProgress;
    int progressDelivered = 0;
};

TEST(ProgressRelayThreads, TheWindowGetsWholeTextsInOrderAndTheLastOnes) {
    constexpr int kLast = 3600;  // a multiple of every label's period below
    constexpr int kBatch = 300;
    CheckingView view;
    ProgressRelay relay(view);

    // Counts the reader's passes; relaxed, so it orders nothing TSan could see.
    std::atomic<int> passes{0};
    std::atomic<bool> done{false};
    std::vector<std::wstring> misread;
    std::wstring firstRead;
    std::thread writer([&] {
        firstRead = relay.Text(ProgressLabel::lblnbytes);
        std::array<std::wstring, kLabels> mine;
        for (std::size_t i = 0; i < kLabels; ++i) mine[i] = relay.Text(kAll[i]);
        for (int seq = 1; seq <= kLast; ++seq) {
            // Label i changes every (i+1)th step, so Deliver sees some of them changed.
            for (std::size_t i = 0; i < kLabels; ++i) {
                if (seq % static_cast<int>(i + 1) != 0) continue;
                mine[i] = TextFor(i, seq);
                relay.SetText(kAll[i], mine[i]);
                if (i == 0) relay.SetText(kAll[i], mine[i]);  // the same again: nothing new
                if (kAll[i] == ProgressLabel::SpanDestino) relay.RepaintDestino();
                for (std::size_t j = 0; j < kLabels; ++j) {
                    if (relay.Text(kAll[j]) != mine[j]) misread.push_back(relay.Text(kAll[j]));
                }
            }
            ByteProgress progress;
            progress.stage = seq == kLast ? RunStage::Ended : RunStage::Copying;
            progress.plannedFiles = static_cast<std::uint64_t>(seq);
            progress.plannedBytes = 3 * kLast;
            progress.doneBytes = 3 * seq;
            relay.SetProgress(progress);
            // Now and then let the window catch up, so texts reach it mid-run.
            if (seq % kBatch == 0) {
                const int seen = passes.load(std::memory_order_relaxed);
                while (passes.load(std::memory_order_relaxed) < seen + 2) std::this_thread::yield();
            }
        }
        done.store(true, std::memory_order_relaxed);
    });
    while (!done.load(std::memory_order_relaxed)) {
        relay.Deliver();
        passes.fetch_add(1, std::memory_order_relaxed);
    }
    writer.join();
    relay.Deliver();

    EXPECT_EQ(firstRead, L"inicio 3");
    EXPECT_EQ(misread, std::vector<std::wstring>{});
    EXPECT_EQ(view.bad, std::vector<std::wstring>{});
    EXPECT_EQ(view.backwards, std::vector<std::wstring>{});
    for (std::size_t i = 0; i < kLabels; ++i) {
        EXPECT_EQ(view.texts[i], TextFor(i, kLast)) << "label " << i;
        // The threads met: the view got texts while the writer was still writing.
        EXPECT_GE(view.delivered[i], kLast / kBatch) << "label " << i;
    }
    ASSERT_FALSE(view.repainted.empty());
    // A repaint comes after the text it was asked for, never before it.
    std::vector<std::wstring> early;
    for (const std::wstring& shown : view.repainted) {
        if (SeqOf(1, shown) < 0) early.push_back(shown);
    }
    EXPECT_EQ(early, std::vector<std::wstring>{});
    EXPECT_EQ(view.repainted.back(), TextFor(1, kLast));
    // Whole ones, never going back, the last of all at the end.
    EXPECT_TRUE(view.badProgress.empty());
    EXPECT_EQ(view.progress.doneBytes, 3 * kLast);
    EXPECT_TRUE(view.progress.Ended());
    EXPECT_GE(view.progressDelivered, kLast / kBatch);
}

}  // namespace
}  // namespace merovel::test
