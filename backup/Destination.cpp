#include "backup/Destination.h"

#include "helpers/FileSystems.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

const wchar_t kCreateQuestion[] = L"No existe directorio Destino... -Desea Crearlo?";
const wchar_t kCreateTitle[] = L"Atención!";

// File times count 100-ns units.
constexpr std::uint64_t kSecond = 10'000'000;
constexpr std::uint64_t kFatStep = 2 * kSecond;
constexpr std::uint64_t kHour = 3600 * kSecond;
// The steps a share or a NAS may store times in: 10 ms, or whole seconds.
// One copy cannot tell a 1-second step from a 2-second one, so both get 2 s.
constexpr std::uint64_t kFineStep = kSecond / 100;
constexpr std::uint64_t kCoarseStep = 2 * kSecond;
// Copies read back before a run gives up learning its destination's step:
// each one is flushed on its own, out of its batch.
constexpr int kMostStepLessons = 8;
// FAT keeps a file's length in 32 bits.
constexpr std::int64_t kFatLongest = 0xFFFFFFFFLL;

std::uint64_t Apart(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a > b ? ua - ub : ub - ua;
}

// On FAT a copy's time may be up to 2 s off its source's, and a change of
// daylight saving shifts every time by an hour since FAT keeps local time.
bool SameFatTime(std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    const std::uint64_t apart = Apart(a, b);
    return apart <= kFatStep || (apart >= kHour - kFatStep && apart <= kHour + kFatStep);
}

}  // namespace

Destination::Destination(HostServices& host, Pass& pass, const std::wstring& folder)
    : host_(host), pass_(pass), folder_(folder) {}

Destination::Readiness Destination::Prepare(const std::wstring& source) {
    bool there = false;
    pass_.Run([&] { there = ExisteRuta(host_, folder_); });
    // Not a folder to make again: a stick pulled out or a share dropped.
    if (!there && seen_) return Readiness::Gone;
    if (!there) {
        const int answer = host_.ShowMessage(kCreateQuestion, kButtonsYesNoExclamation,
                                             std::wstring(kCreateTitle));
        if (answer != kAnswerYes) return Readiness::Declined;
        there = pass_.Run([&] { host_.MakeFolder(folder_); });
    }
    if (there) seen_ = true;
    // Our own questions about the destination bother nobody: one that
    // fails leaves the exact time rule and the leftovers.
    if (!cleaned_) {
        cleaned_ = true;
        Skip([&] { host_.RemoveLeftoverCopies(folder_); });
    }
    AskVolumes(source, there);
    return Readiness::GoOn;
}

void Destination::AskVolumes(const std::wstring& source, bool there) {
    if (!volumeAsked_ && there) {
        volumeAsked_ = true;
        std::wstring fileSystem;
        if (Skip([&] { fileSystem = host_.FileSystemName(folder_); })) {
            const bool fatSource = volume_.fatTimes;
            volume_ = Volume();
            volume_.name = fileSystem;
            volume_.fatTimes = IsFatFamily(fileSystem) || fatSource;
            if (IsFat(fileSystem)) volume_.longest = kFatLongest;
        }
    }
    // A camera card or a stick as the source: Windows gives its times with
    // today's offset from UTC, so a change of daylight saving moves them all
    // by an hour, whatever the destination.
    if (!sourceVolumeAsked_) {
        sourceVolumeAsked_ = true;
        std::wstring fileSystem;
        if (Skip([&] { fileSystem = host_.FileSystemName(source); }) && IsFatFamily(fileSystem)) {
            volume_.fatTimes = true;
        }
    }
}

// Elsewhere the times must be equal; on FAT (either side) the copy carries
// the nearest time FAT holds, within the tolerance above, and on a volume
// that rounds times, within its step. Either tolerance lets off only a copy
// of the same length: a file rewritten an hour later with other contents
// must go. The source's time is its own, not its listing's: a file held open
// for writing lists an old one, and a link lists its own, not that of the
// file its copy gets.
bool Destination::UpToDate(const std::wstring& target, const std::wstring& source, Times& read) {
    read = Times();
    read.step = volume_.step;
    const std::int64_t targetTime = read.target = host_.GetModifiedTime(target);
    const std::int64_t sourceTime = read.source = host_.GetStoredTime(source);
    if (targetTime == sourceTime) return true;
    if (volume_.fatTimes) {
        if (!SameFatTime(targetTime, host_.NearestFatTime(sourceTime))) return false;
    } else if (volume_.step == 0 || Apart(targetTime, sourceTime) > volume_.step) {
        return false;
    }
    return host_.GetFileLength(target) == host_.GetFileLength(source);
}

// The pass compares every file before it copies any, so the step its first
// copies show comes after the comparisons it would have spared.
bool Destination::UpToDateNow(const std::wstring& target, const Times& read,
                              std::int64_t sourceLength) {
    if (volume_.fatTimes || volume_.step == 0 || read.step != 0 ||
        Apart(read.target, read.source) > volume_.step) {
        return false;
    }
    return host_.GetFileLength(target) == sourceLength;
}

bool Destination::Lost() {
    if (!seen_) return false;
    bool there = true;
    Skip([&] { there = ExisteRuta(host_, folder_); });
    return !there;
}

std::optional<std::int64_t> Destination::FreeBytes() {
    std::optional<std::int64_t> free;
    Skip([&] { free = host_.FreeBytes(folder_); });
    return free;
}

bool Destination::TooLong(std::int64_t length) const {
    return volume_.longest >= 0 && length > volume_.longest;
}

// FAT's own steps are known; only a volume that says otherwise is learned.
bool Destination::Teaches(std::int64_t stamped) const {
    return !volume_.fatTimes && timeStep_.Teaches(stamped);
}

void Destination::LearnFrom(const std::wstring& target, std::int64_t stamped) {
    std::optional<std::int64_t> stored;
    Skip([&] { stored = host_.GetStoredTime(target); });
    timeStep_.Learn(stamped, stored);
    volume_.step = timeStep_.step();
}

bool Destination::TimeStep::Teaches(std::int64_t stamped) const {
    return !settled_ && stamped % static_cast<std::int64_t>(kSecond) != 0;
}

void Destination::TimeStep::Learn(std::int64_t stamped, std::optional<std::int64_t> stored) {
    if (stored) Weigh(stamped, *stored);
    if (!settled_ && ++lessons_ == kMostStepLessons) Settle(0);
}

void Destination::TimeStep::Weigh(std::int64_t stamped, std::int64_t stored) {
    const auto on = [stored](std::uint64_t step) {
        return stored >= 0 && static_cast<std::uint64_t>(stored) % step == 0;
    };
    const std::uint64_t apart = Apart(stamped, stored);
    if (apart == 0) {
        // Kept as given, off the whole second: no coarse step. Off the
        // 10 ms grid too: exact.
        if (on(kFineStep)) {
            notWhole_ = true;
        } else {
            Settle(0);
        }
    } else if (apart <= kFineStep && on(kFineStep)) {
        Settle(kFineStep);
    } else if (apart < kCoarseStep && on(kSecond) && !notWhole_) {
        Settle(kCoarseStep);
    } else {
        Settle(0);  // kept some other way: compared exactly
    }
}

void Destination::TimeStep::Settle(std::uint64_t step) {
    settled_ = true;
    step_ = step;
}

}  // namespace merovel
