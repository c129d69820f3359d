#pragma once

#include <cstdint>
#include <string>

namespace merovel {

enum class ProgressLabel { spanFuente, SpanDestino, lblnfiles, lblnbytes };

// How far a run is by bytes. The plan is known before the first copy and
// only ever lowered (a file found up to date after all); done only grows,
// within a large file too, and equals planned once the run has ended.
struct ByteProgress {
    std::uint64_t plannedFiles = 0;
    std::int64_t plannedBytes = 0;
    std::int64_t doneBytes = 0;
    bool ended = false;

    bool operator==(const ByteProgress& other) const {
        return plannedFiles == other.plannedFiles && plannedBytes == other.plannedBytes &&
               doneBytes == other.doneBytes && ended == other.ended;
    }
};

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
    // A view with no bar has nothing to show of it.
    virtual void SetProgress(const ByteProgress& progress) { (void)progress; }
};

}  // namespace merovel
