#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostServices.h"

namespace merovel {

// One copy of a run, as the room it takes on the destination counts it.
struct RoomCopy {
    std::int64_t length = 0;    // the new copy
    std::int64_t replaced = 0;  // the old copy it replaces; 0: none
};

// The free bytes the destination needs for these copies, made in this order,
// when the host may keep heldAtOnce of them beside their old copies at once.
std::int64_t RoomNeeded(const std::vector<RoomCopy>& copies, std::size_t heldAtOnce);

// The room length bytes take on a volume of clusters of cluster bytes: every
// file takes whole clusters. A cluster of 0 or less counts lengths.
std::int64_t InClusters(std::int64_t length, std::int64_t cluster);

// The room left as the copies go, after the user chose to copy what fits:
// a copy that would not fit is refused before a byte of it is written. The
// same count as RoomNeeded's, copy by copy.
class RoomLeft {
public:
    RoomLeft(std::int64_t free, std::size_t heldAtOnce);
    // Whether copy fits in what is left; it is counted only if it does.
    bool Take(const RoomCopy& copy);
    // The volume asked again, every copy so far put in place.
    void Restart(std::int64_t free);

private:
    std::int64_t free_;
    std::size_t held_;
    std::vector<std::int64_t> replaced_;  // the taken copies' old copies, in order
    std::int64_t written_ = 0;
    std::int64_t freed_ = 0;
};

// bytes in MB below a gigabyte, else in GB to a tenth, in the user's digit
// grouping and decimal separator: "850 MB", "1.024 MB", "1,5 GB" (and
// "1,024 MB", "1.5 GB" where the locale writes so). up: rounded
// up, else down, so that a need is never shown smaller, nor free room larger.
std::wstring SizeText(HostServices& host, std::int64_t bytes, bool up);

// The question put when the destination is short of room: how much the copy
// needs, how much is free, the files its file system refuses (named by
// fileSystem), whether to copy what fits. Returns whether the user said yes.
bool AskToCopyWhatFits(HostServices& host, std::int64_t needed, std::int64_t free,
                       const std::wstring& fileSystem, const std::vector<std::wstring>& refused);

}  // namespace merovel
