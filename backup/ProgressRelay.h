#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "backup/ProgressView.h"

namespace merovel {

// Carries the pass's texts from the thread it runs on to the window's view.
// The pass gets its own texts back at once; the window shows the last ones
// whenever Deliver runs on its thread, so a pass of thousands of files a
// second never waits for the window, nor the window for the pass.
class ProgressRelay : public ProgressView {
public:
    // Starts from the view's texts; call it where the view lives.
    explicit ProgressRelay(ProgressView& view);

    void SetText(ProgressLabel label, const std::wstring& text) override;
    std::wstring Text(ProgressLabel label) override;
    void RepaintDestino() override;
    void SetProgress(const ByteProgress& progress) override;

    // On the view's thread: shows what changed since the last call.
    void Deliver();

private:
    static constexpr std::size_t kLabels = 4;

    ProgressView& view_;
    std::array<std::wstring, kLabels> own_;  // the pass's thread only
    std::mutex mutex_;
    std::array<std::wstring, kLabels> waiting_;
    std::array<bool, kLabels> changed_ = {};
    bool repaint_ = false;
    std::optional<ByteProgress> progress_;  // the last one not yet delivered
};

}  // namespace merovel
