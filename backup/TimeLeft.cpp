#include "backup/TimeLeft.h"

#include "backup/Texts.h"

#include <algorithm>
#include <limits>

namespace merovel {

void TimeLeft::Hold(std::int64_t elapsedMs) {
    if (heldSince_ < 0) heldSince_ = elapsedMs;
}

void TimeLeft::Resume(std::int64_t elapsedMs) {
    if (heldSince_ < 0) return;
    heldMs_ += std::max<std::int64_t>(elapsedMs - heldSince_, 0);
    heldSince_ = -1;
}

void TimeLeft::Add(std::int64_t elapsedMs, std::int64_t done, std::int64_t planned) {
    // The run's own time: what boxes waited is taken out.
    elapsedMs -= heldMs_ + (heldSince_ >= 0 ? std::max<std::int64_t>(elapsedMs - heldSince_, 0) : 0);
    planned_ = planned;
    // Until something moves, only the last sample counts: the copies start there.
    if (movedAt_ < 0 && done <= 0) recent_.clear();
    if (movedAt_ < 0 && done > 0) movedAt_ = elapsedMs;
    recent_.push_back({elapsedMs, done});
    // One sample at or before the start of the recent time stays, so that the
    // rate spans all of it.
    while (recent_.size() >= 2 && recent_[1].ms <= elapsedMs - kRecentMs) recent_.pop_front();
}

std::optional<std::int64_t> TimeLeft::Seconds() const {
    if (movedAt_ < 0 || recent_.empty()) return std::nullopt;
    const Sample& last = recent_.back();
    const Sample& first = recent_.front();
    if (last.ms - movedAt_ < kSteadyMs) return std::nullopt;
    const std::int64_t moved = last.done - first.done;
    const std::int64_t took = last.ms - first.ms;
    if (moved <= 0 || took <= 0) return std::nullopt;
    const std::int64_t left = std::max<std::int64_t>(planned_ - last.done, 0);
    // left * took / moved in milliseconds, without overflowing on large runs.
    const long double ms = static_cast<long double>(left) * took / moved;
    return static_cast<std::int64_t>((ms + 999) / 1000);
}

std::wstring TimeLeft::Text() const {
    const std::optional<std::int64_t> seconds = Seconds();
    if (!seconds) return texts::kCalculating;
    if (*seconds < 60) return texts::kUnderAMinute;
    const std::int64_t minutes = (*seconds + 30) / 60;
    if (minutes == 1) return texts::kOneMinuteLeft;
    if (minutes < 60) return texts::Fill(texts::kMinutesLeft, {std::to_wstring(minutes)});
    // Hours past the first: "Quedan 600 min" asks the reader to divide.
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    if (rest == 0) return hours == 1 ? texts::kOneHourLeft : texts::Fill(texts::kHoursLeft, {std::to_wstring(hours)});
    return texts::Fill(texts::kHoursMinutesLeft, {std::to_wstring(hours), std::to_wstring(rest)});
}

namespace {

// done of planned in whole percent, rounded down and without overflow.
std::int64_t Percent(std::int64_t done, std::int64_t planned) {
    if (planned <= 0) return 0;
    done = std::clamp<std::int64_t>(done, 0, planned);
    return done <= std::numeric_limits<std::int64_t>::max() / 100 ? done * 100 / planned
                                                                  : done / (planned / 100);
}

}  // namespace

std::wstring PercentText(const ByteProgress& progress) {
    std::int64_t percent = 100;
    if (!progress.Ended()) {
        percent = progress.plannedBytes > 0
                      ? Percent(progress.doneBytes, progress.plannedBytes)
                      : Percent(static_cast<std::int64_t>(progress.doneFiles),
                                static_cast<std::int64_t>(progress.plannedFiles));
        percent = std::min<std::int64_t>(percent, 99);
    }
    return std::to_wstring(percent) + L"\u00a0%";
}

}  // namespace merovel
