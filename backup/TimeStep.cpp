#include "backup/TimeStep.h"

namespace merovel {

namespace {

std::uint64_t Apart(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a > b ? ua - ub : ub - ua;
}

bool On(std::int64_t time, std::uint64_t step) {
    return time >= 0 && static_cast<std::uint64_t>(time) % step == 0;
}

}  // namespace

void TimeStep::Witness(std::int64_t source, std::int64_t copy) {
    if (settled_ || On(source, kSecond)) return;
    const std::uint64_t apart = Apart(source, copy);
    if (apart >= kCoarse) return;
    if (On(copy, kSecond)) {
        // Kept on a whole second, or saved again a moment later on one.
        if (apart != 0) coarse_ = true;
    } else if (On(copy, kFine)) {
        // Off the whole second: no coarse step. Within 10 ms: that one.
        notWhole_ = true;
        if (apart != 0 && apart <= kFine) fine_ = true;
    } else {
        exact_ = true;  // kept to the 100 ns, or a time no step gives
    }
}

void TimeStep::Settle() {
    if (settled_) return;
    settled_ = true;
    if (exact_ || (fine_ && coarse_)) {
        step_ = 0;
    } else if (fine_) {
        step_ = kFine;
    } else if (coarse_ && !notWhole_) {
        step_ = kCoarse;
    }
}

}  // namespace merovel
