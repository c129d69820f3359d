#include "backup/Destination.h"

#include "backup/Texts.h"
#include "helpers/FileSystems.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

constexpr std::uint64_t kFatStep = 2 * kSecond;
constexpr std::uint64_t kHour = 3600 * kSecond;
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
        const int answer = host_.ShowMessage(texts::kCreateQuestion, kButtonsYesNoExclamation,
                                             std::wstring(texts::kNotice));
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
        // A volume that could not say is stamped as any other; one that
        // refuses a time all the same gets the nearest FAT holds.
        host_.StampCopiesAsFat(IsFatFamily(fileSystem));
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
    if (!volume_.fatTimes) timeStep_.Witness(sourceTime, targetTime);
    if (targetTime == sourceTime) return true;
    if (volume_.fatTimes) {
        if (!SameFatTime(targetTime, host_.NearestFatTime(sourceTime))) return false;
    } else if (volume_.step == 0 || Apart(targetTime, sourceTime) > volume_.step) {
        return false;
    }
    return host_.GetFileLength(target) == host_.GetFileLength(source);
}

// FAT's own steps are known; only a volume that says otherwise is learned.
void Destination::SettleStepFromCopiesThere() {
    if (volume_.fatTimes) return;
    timeStep_.Settle();
    volume_.step = timeStep_.Step();
}

// The step settles once every file is compared: it spares the comparisons
// made before it.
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

std::optional<std::int64_t> Destination::ClusterBytes() {
    std::optional<std::int64_t> cluster;
    Skip([&] { cluster = host_.ClusterBytes(folder_); });
    return cluster;
}

bool Destination::TooLong(std::int64_t length) const {
    return volume_.longest >= 0 && length > volume_.longest;
}

}  // namespace merovel
