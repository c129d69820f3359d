#include <optional>
#include <vector>

#include "backup/Backup.h"

// The room the copies of a pass take on its destination, weighed before the
// first byte is written, and then copy by copy once short.

namespace merovel {

namespace {

// Clusters up to exFAT's largest: copies that fit with this much more each
// fit on any volume, and its own cluster need not be asked.
constexpr std::int64_t kLargestCluster = std::int64_t{32} << 20;

}  // namespace

// A destination short of room is told, with how much the copies need, and
// the user chooses whether to copy what fits. Every file takes whole
// clusters. The volume's cluster and the old copies' lengths are asked for
// only when the copies might not fit without them. Returns whether the pass
// goes on.
bool Backup::RoomForCopies() {
    Destination& destination = *destination_;
    const std::optional<std::int64_t> free = destination.FreeBytes();
    if (!free) return true;  // a volume that cannot say is not asked about
    std::vector<PlannedCopy*> written;
    std::vector<std::wstring> refused;
    std::int64_t most = 0;
    for (PlannedCopy& copy : plan_) {
        if (destination.TooLong(copy.length)) {
            refused.push_back(Shown(copy));
        } else if (copy.plain && copy.length > 0) {
            written.push_back(&copy);
            most += copy.length + kLargestCluster;
        }
    }
    if (most <= *free) return true;
    // A volume that cannot tell its cluster has its lengths counted; a
    // compressed folder may hold more than they say, so it is not asked about.
    if (const std::optional<std::int64_t> cluster = destination.ClusterBytes()) {
        if (*cluster == 0) return true;
        room_.cluster = *cluster;
    }
    std::vector<RoomCopy> copies;
    std::int64_t bytes = 0;
    for (const PlannedCopy* copy : written) {
        copies.push_back({InClusters(copy->length, room_.cluster), 0});
        bytes += copies.back().length;
    }
    if (bytes <= *free) return true;
    // An old copy that cannot be measured frees nothing.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!written[i]->replaces) continue;
        Skip([&] { written[i]->replacedLength = host_.GetFileLength(Target(*written[i])); });
        copies[i].replaced = InClusters(written[i]->replacedLength, room_.cluster);
    }
    const std::int64_t needed = RoomNeeded(copies, host_.CopiesHeldAtOnce());
    if (needed <= *free) return true;
    if (!AskToCopyWhatFits(host_, needed, *free, destination.FileSystem(), refused)) return false;
    room_.left.emplace(*free, host_.CopiesHeldAtOnce());
    return true;
}

// After "copy what fits": whether the copy fits in what is left. One that
// seems not to is weighed again once the copies held are put in place and
// the volume is asked again: the old copies they replace are gone by then.
bool Backup::Fits(const PlannedCopy& copy) {
    if (!room_.left || !copy.plain || destination_->TooLong(copy.length)) return true;
    const RoomCopy taken{InClusters(copy.length, room_.cluster), InClusters(copy.replacedLength, room_.cluster)};
    if (room_.left->Take(taken)) return true;
    FinishHeld();
    if (const std::optional<std::int64_t> free = destination_->FreeBytes()) room_.left->Restart(*free);
    return room_.left->Take(taken);
}

}  // namespace merovel
