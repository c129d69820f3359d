/*
 * Counts one copy pass's progress for the view: the stage runs from Comparing through Copying (set
 * by Plan), Finishing and Checking to Ended, and each change is shown at once. Plan sets the files
 * and work expected, and Drop, failures and Finish take them back. Each file's copy must be
 * bracketed by Start, any number of Within calls, then Finish.
 */
#include "backup/ByteCount.h"

#include <algorithm>

#include "host/HostServices.h"

namespace merovel {

ByteCount::ByteCount(ProgressView& view) : view_(view) {
    progress_.stage = RunStage::Comparing;
    Show();
}

// A file's planned work is its bytes twice plus both ends' lengths, the same sum Drop and failures
// take back.
std::int64_t ByteCount::Work(std::int64_t length) {
    const CopyEnds ends(Bytes(length));
    return 2 * Bytes(length) + ends.headLength + ends.tailLength;
}

void ByteCount::Compared() {
    ++progress_.compared;
    Show();
}

void ByteCount::Plan(std::uint64_t files, std::int64_t work) {
    progress_.stage = RunStage::Copying;
    progress_.plannedFiles = files;
    progress_.plannedBytes = work;
    Show();
}

void ByteCount::Drop(std::int64_t length) {
    --progress_.plannedFiles;
    progress_.plannedBytes -= Work(length);
    Show();
}

void ByteCount::Start(std::int64_t length) {
    file_ = Bytes(length);
    within_ = 0;
}

// Only growth counts, capped at the file's bytes: reports of 300 then 200 add 300 in all.
void ByteCount::Within(std::int64_t written) {
    written = std::min(written, file_);
    if (written <= within_) return;
    progress_.doneBytes += written - within_;
    within_ = written;
    Show();
}

void ByteCount::Finish(bool copied) {
    if (copied) {
        Within(file_);
        ++progress_.doneFiles;
    } else {
        // The work not yet counted as done leaves the plan.
        progress_.plannedBytes -= Work(file_) - within_;
        --progress_.plannedFiles;
        Show();
    }
    file_ = within_ = 0;
}

void ByteCount::Checked(std::int64_t bytes) {
    progress_.doneBytes += bytes;
    Show();
}

void ByteCount::FailedLate(std::int64_t length, std::int64_t checked) {
    // Keeps what was already counted as done (its bytes and those checked) and drops the rest of
    // its work.
    progress_.plannedBytes -= Work(length) - Bytes(length) - std::min(checked, Bytes(length));
    if (progress_.doneFiles > 0) --progress_.doneFiles;
    --progress_.plannedFiles;
    Show();
}

void ByteCount::Finishing() {
    progress_.stage = RunStage::Finishing;
    Show();
}

void ByteCount::Checking() {
    progress_.stage = RunStage::Checking;
    Show();
}

void ByteCount::End() {
    progress_.stage = RunStage::Ended;
    // Done is set equal to planned, so the end is reached whatever was dropped.
    progress_.doneBytes = progress_.plannedBytes;
    progress_.doneFiles = progress_.plannedFiles;
    Show();
}

}  // namespace merovel
