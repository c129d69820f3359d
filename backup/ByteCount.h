#pragma once

#include <cstdint>

#include "backup/ProgressView.h"

namespace merovel {

// How far a run is, for the window's bar. Each file copied is written, read
// back from the device once it is flushed, and its ends read back again at
// the end of the run: the bytes of all three count, so that the bar is full
// only once every copy is checked. A file not copied leaves the plan with
// what it did not do.
class ByteCount {
public:
    explicit ByteCount(ProgressView& view);

    // The bytes a file of length bytes takes through the run.
    static std::int64_t Work(std::int64_t length);

    void Compared();
    void Plan(std::uint64_t files, std::int64_t work);
    // A planned file not copied after all, before a byte of it was written.
    void Drop(std::int64_t length);
    void Start(std::int64_t length);
    // Bytes written of the file under way; never more than it was planned at.
    void Within(std::int64_t written);
    // The run is past the file's writing: copied, or not (what it did not
    // write, and will not check, leaves the plan).
    void Finish(bool copied);
    // More bytes read back from the device.
    void Checked(std::int64_t bytes);
    // A copy written whole that failed once finished, with the bytes of it
    // read back before it did: what it will not do leaves the plan.
    void FailedLate(std::int64_t length, std::int64_t checked);
    // Every byte is written; the last copies are still on their way to the disk.
    void Finishing();
    // The copies are read back at the end of the run.
    void Checking();
    void End();

private:
    static std::int64_t Bytes(std::int64_t length) { return length < 0 ? 0 : length; }
    void Show() { view_.SetProgress(progress_); }

    ProgressView& view_;
    ByteProgress progress_;
    std::int64_t file_ = 0;
    std::int64_t within_ = 0;
};

}  // namespace merovel
