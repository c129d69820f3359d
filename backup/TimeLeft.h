#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "backup/ProgressView.h"

namespace merovel {

// The time a run has left, from how fast its bytes went lately: a run of
// small files goes slower by the byte than one large file, and a stalled
// share slower still, so the whole run's rate would mislead. Told only once
// the bytes have moved for a few seconds. The caller gives the time; nothing
// here reads a clock.
class TimeLeft {
public:
    // Copying must have gone on this long before a time is told.
    static constexpr std::int64_t kSteadyMs = 5000;
    // The rate is taken over the last this long.
    static constexpr std::int64_t kRecentMs = 15000;

    // elapsedMs: since the run began, never going back; done and planned:
    // the run's bytes, as ByteProgress tells them. The rate counts from the
    // last moment nothing had moved: not the plan's time, nor a box's.
    void Add(std::int64_t elapsedMs, std::int64_t done, std::int64_t planned);
    // A box waits for the user from elapsedMs on, until Resume: that time is
    // not the copies'.
    void Hold(std::int64_t elapsedMs);
    void Resume(std::int64_t elapsedMs);

    // Seconds left; none until steady, or while nothing has moved lately.
    std::optional<std::int64_t> Seconds() const;
    // "Quedan 2 h 10 min", "Quedan N min", "Queda 1 min", "Menos de un
    // minuto", or "Calculando…" while Seconds has none.
    std::wstring Text() const;

private:
    struct Sample {
        std::int64_t ms = 0;
        std::int64_t done = 0;
    };
    std::deque<Sample> recent_;
    std::int64_t movedAt_ = -1;  // when bytes were first seen done
    std::int64_t planned_ = 0;
    std::int64_t heldMs_ = 0;       // boxes answered so far waited this long
    std::int64_t heldSince_ = -1;   // the box waiting now came up then
};

// How far the run is as a whole percentage, by bytes, or by files where it
// has no bytes to copy; never 100 before the end: "37 %", with the no-break
// space Spanish puts between a number and its sign.
std::wstring PercentText(const ByteProgress& progress);

}  // namespace merovel
