#pragma once

#include <string>

namespace merovel {

enum class ProgressLabel { spanFuente, SpanDestino, lblnfiles, lblnbytes };

// The four progress texts of the window, as the copy pass sees them.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void SetText(ProgressLabel label, const std::wstring& text) = 0;
    virtual std::wstring Text(ProgressLabel label) = 0;
    // Paints SpanDestino now rather than at the next idle moment.
    virtual void RepaintDestino() = 0;
    // Shows the last texts given, when a view shows them at its own pace.
    virtual void ShowNow() {}
};

}  // namespace merovel
