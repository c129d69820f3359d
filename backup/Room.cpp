#include "backup/Room.h"

#include <algorithm>

#include "backup/RunTotals.h"
#include "backup/Texts.h"

namespace merovel {

namespace {

constexpr std::int64_t kMega = std::int64_t{1} << 20;
constexpr std::int64_t kGiga = std::int64_t{1} << 30;

std::int64_t Divided(std::int64_t value, std::int64_t by, bool up) {
    return up ? (value + by - 1) / by : value / by;
}

// FormatNumber gives nothing for 0.
std::wstring Whole(HostServices& host, std::int64_t value) {
    return value == 0 ? std::wstring(L"0") : host.FormatNumber(value);
}

}  // namespace

// A copy that replaces an old one is written whole to a temporary file
// beside it, and the old copy goes only when the new one is put in place;
// the host puts up to heldAtOnce copies in place together. So while copy j
// is written, the old copies of the heldAtOnce - 1 copies before it may
// still be there too: the room taken then is every new byte so far less
// the old copies of the copies before those. The largest of these over the
// run is the need; with one copy held at a time it is what the run frees
// before a file plus that file whole, not the net change alone. A host that
// puts copies in place sooner only needs less.
std::int64_t RoomNeeded(const std::vector<RoomCopy>& copies, std::size_t heldAtOnce) {
    const std::size_t held = std::max<std::size_t>(heldAtOnce, 1);
    std::int64_t written = 0;
    std::int64_t freed = 0;
    std::int64_t most = 0;
    for (std::size_t j = 0; j < copies.size(); ++j) {
        if (j >= held) freed += copies[j - held].replaced;
        written += std::max<std::int64_t>(copies[j].length, 0);
        most = std::max(most, written - freed);
    }
    return most;
}

std::int64_t InClusters(std::int64_t length, std::int64_t cluster) {
    if (length <= 0) return 0;  // an empty file takes no cluster
    if (cluster <= 0) return length;
    return (length / cluster + (length % cluster != 0 ? 1 : 0)) * cluster;
}

RoomLeft::RoomLeft(std::int64_t free, std::size_t heldAtOnce)
    : free_(free), held_(std::max<std::size_t>(heldAtOnce, 1)) {}

bool RoomLeft::Take(const RoomCopy& copy) {
    const std::size_t j = replaced_.size();
    const std::int64_t freed = freed_ + (j >= held_ ? replaced_[j - held_] : 0);
    const std::int64_t written = written_ + std::max<std::int64_t>(copy.length, 0);
    if (written - freed > free_) return false;
    replaced_.push_back(copy.replaced);
    written_ = written;
    freed_ = freed;
    return true;
}

void RoomLeft::Restart(std::int64_t free) {
    free_ = free;
    replaced_.clear();
    written_ = 0;
    freed_ = 0;
}

std::wstring SizeText(HostServices& host, std::int64_t bytes, bool up) {
    bytes = std::max<std::int64_t>(bytes, 0);
    if (bytes < kGiga) return Whole(host, Divided(bytes, kMega, up)) + L" MB";
    const std::int64_t tenths = bytes / kGiga * 10 + Divided(bytes % kGiga * 10, kGiga, up);
    std::wstring text = Whole(host, tenths / 10);
    if (tenths % 10 != 0) text += host.DecimalSeparator() + std::to_wstring(tenths % 10);
    return text + L" GB";
}

bool AskToCopyWhatFits(HostServices& host, std::int64_t needed, std::int64_t free,
                       const std::wstring& fileSystem, const std::vector<std::wstring>& refused) {
    std::wstring text = std::wstring(texts::kShortOfRoom) + L"\n";
    text += texts::Fill(texts::kRoomNumbers, {SizeText(host, needed, true), SizeText(host, free, false)}) + L"\n\n";
    if (!refused.empty()) {
        text += texts::Fill(texts::kRefusedBy, {fileSystem}) + L"\n";
        const std::size_t named = std::min(refused.size(), kNamedNotCopied);
        for (std::size_t i = 0; i < named; ++i) text += refused[i] + L"\n";
        if (refused.size() > named) {
            text += texts::Fill(texts::kAndMore, {std::to_wstring(refused.size() - named)}) + L"\n";
        }
        text += L"\n";
    }
    text += texts::kCopyWhatFits;
    return host.ShowMessage(text, kButtonsYesNoExclamation, std::wstring(texts::kNotice)) == kAnswerYes;
}

}  // namespace merovel
