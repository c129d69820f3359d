#pragma once

#include <cstdint>
#include <string>

namespace merovel {

enum class ProgressLabel { spanFuente, SpanDestino, lblnfiles, lblnbytes };

// Where a run is. Comparing: the plan is being made, so nothing is known of
// the bytes yet. Copying: the copies are written (and read back as they are
// flushed). Finishing: every byte is written, and the last copies are still
// being flushed, read back, stamped and put in place. Checking: the copies
// of the run are read back once more. Ended: every copy that was to be made
// is in place and checked.
enum class RunStage { Comparing, Copying, Finishing, Checking, Ended };

// How far a run is by bytes: every byte copied is written, read back and, at
// its ends, read back once more (backup/ByteCount.h). The plan is known
// before the first copy and only ever lowered (a file found up to date after
// all, or not copied); done only grows, within a large file too, and equals
// planned once the run has ended. Files count where no bytes do: a run of
// empty files.
struct ByteProgress {
    RunStage stage = RunStage::Copying;
    std::uint64_t compared = 0;  // files compared so far, while comparing
    std::uint64_t plannedFiles = 0;
    std::uint64_t doneFiles = 0;
    std::int64_t plannedBytes = 0;
    std::int64_t doneBytes = 0;

    bool Ended() const { return stage == RunStage::Ended; }
    bool operator==(const ByteProgress& other) const {
        return stage == other.stage && compared == other.compared &&
               plannedFiles == other.plannedFiles && doneFiles == other.doneFiles &&
               plannedBytes == other.plannedBytes && doneBytes == other.doneBytes;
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
