/*
 * Lets the pass thread hand its texts to the view without waiting on it. SetText keeps the pass's
 * own copy in own_, then under mutex_ stores the text in waiting_ and flags it in changed_.
 * RepaintDestino and SetProgress only set a flag or keep the latest value. Deliver, on the view's
 * thread, takes everything out under the lock and calls the view only after releasing it, so the
 * view never runs while mutex_ is held. Several SetText calls between two Deliver calls end up as
 * one.
 */
#include "backup/ProgressRelay.h"

#include <utility>

namespace merovel {

namespace {

// Fixes the order in which Deliver applies labels; IndexOf needs the enum's values to run 0 to 3
// to fit kLabels.
constexpr ProgressLabel kOrder[] = {ProgressLabel::spanFuente, ProgressLabel::SpanDestino,
                                    ProgressLabel::lblnfiles, ProgressLabel::lblnbytes};

std::size_t IndexOf(ProgressLabel label) { return static_cast<std::size_t>(label); }

}  // namespace

ProgressRelay::ProgressRelay(ProgressView& view) : view_(view) {
    for (ProgressLabel label : kOrder) own_[IndexOf(label)] = view.Text(label);
}

void ProgressRelay::SetText(ProgressLabel label, const std::wstring& text) {
    std::wstring& own = own_[IndexOf(label)];
    // Repeating the same text takes no lock and marks nothing, since own_ holds what the pass last
    // set.
    if (own == text) return;
    own = text;
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[IndexOf(label)] = text;
    changed_[IndexOf(label)] = true;
}

std::wstring ProgressRelay::Text(ProgressLabel label) { return own_[IndexOf(label)]; }

void ProgressRelay::RepaintDestino() {
    std::lock_guard<std::mutex> lock(mutex_);
    repaint_ = true;
}

// Only the last one counts: a bar shows where the run is, not how it got there.
void ProgressRelay::SetProgress(const ByteProgress& progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = progress;
}

void ProgressRelay::Deliver() {
    std::array<std::wstring, kLabels> texts;
    std::array<bool, kLabels> changed;
    bool repaint;
    std::optional<ByteProgress> progress;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A moved-from entry is read again only after SetText assigns it and sets its flag anew.
        for (std::size_t i = 0; i < kLabels; ++i) texts[i] = std::move(waiting_[i]);
        changed = std::exchange(changed_, {});
        repaint = std::exchange(repaint_, false);
        progress = std::exchange(progress_, std::nullopt);
    }
    // Texts are applied before the repaint so RepaintDestino paints the new SpanDestino text.
    for (ProgressLabel label : kOrder) {
        if (changed[IndexOf(label)]) view_.SetText(label, texts[IndexOf(label)]);
    }
    if (repaint) view_.RepaintDestino();
    if (progress) view_.SetProgress(*progress);
}

}  // namespace merovel
