#pragma once

#include <cstdint>

namespace merovel {

// File times count 100-ns units.
constexpr std::uint64_t kSecond = 10'000'000;

// The step a share or a NAS that says NTFS stores times in: 10 ms, or whole
// seconds (a copy cannot tell a 1-second step from a 2-second one, so both
// get 2 s). Learned before a run compares its files, from the copies it
// finds there: each copy and its source's time are a witness. A source on a
// whole second says nothing, since a volume of any step keeps that time; a
// copy further from its source than the coarse step is a change, not a
// witness. A step is taken only when the witnesses agree on it, and a
// volume seen to keep a time off the whole second never gets a coarse step:
// a file copied again is better than a change missed.
class TimeStep {
public:
    static constexpr std::uint64_t kFine = kSecond / 100;
    static constexpr std::uint64_t kCoarse = 2 * kSecond;

    // A copy found at the destination, with its source's time.
    void Witness(std::int64_t source, std::int64_t copy);
    // Settles the step the witnesses agree on; exact when they say nothing.
    void Settle();

    bool Settled() const { return settled_; }
    std::uint64_t Step() const { return step_; }  // 0: exact

private:
    bool settled_ = false;
    std::uint64_t step_ = 0;
    bool exact_ = false;     // a copy kept a time no step gives
    bool notWhole_ = false;  // a copy kept a time off the whole second
    bool fine_ = false, coarse_ = false;
};

}  // namespace merovel
