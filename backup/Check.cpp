#include <cstdint>

#include "backup/Backup.h"
#include "backup/Texts.h"

// The check at the end of a run: the ends of every copy it made, read back
// from the device once more. A device that is not what it says (a
// counterfeit stick that wraps round past its real size) passes a read back
// made right after each copy: the damage lands on what it took earlier.

namespace merovel {

namespace {

constexpr std::int64_t kHour = 3600LL * 10'000'000;

// A time that no rule of comparison takes for stamped: more than an hour
// and two seconds from it (FAT's daylight-saving allowance, and any step),
// also once FAT has clamped both into its years.
std::int64_t NotItsTime(HostServices& host, std::int64_t stamped) {
    const std::int64_t earlier = stamped - 3 * kHour;
    const std::int64_t held = host.NearestFatTime(stamped);
    const std::int64_t apart = held - host.NearestFatTime(earlier);
    return apart >= 2 * kHour ? earlier : stamped + 3 * kHour;
}

}  // namespace

// Why the ends only: a device that wraps round writes over what it took
// first, which is the start of the first copies (and of the first files
// past its real size); reading every byte again would cost a second read
// of the whole run, the ends of each copy cost a read of 2 MiB at most.
void Backup::CheckCopiesMade() {
    bool any = false;
    for (const PlannedCopy& copy : plan_) any = any || copy.made;
    if (!any) return;
    bytes_.Checking();
    for (PlannedCopy& copy : plan_) {
        if (!copy.made) continue;
        const std::wstring target = Target(copy);
        view_.SetText(ProgressLabel::spanFuente, Shown(copy));
        view_.SetText(ProgressLabel::SpanDestino, target);
        const CopyEnds ends(copy.copy.length);
        bool whole = false;
        int unread = 0;
        try {
            whole = host_.ReadBack(target, 0, ends.headLength) == copy.copy.head &&
                    (ends.tailLength == 0 || host_.ReadBack(target, ends.tailOffset, ends.tailLength) == copy.copy.tail);
        } catch (const HostError& failure) {
            // A stick pulled out after its copies were read back right: they
            // are as good as that read said, and nothing more can be told.
            if (destination_->Lost()) return;
            unread = failure.number();
        }
        bytes_.Checked(ends.headLength + ends.tailLength);
        host_.YieldEvents();
        if (whole) continue;
        // Not read, or not what was written: it must not keep its source's
        // time, or the next run would take it for a whole copy.
        copy.made = false;
        Skip([&] { host_.SetModifiedTime(target, NotItsTime(host_, copy.copy.stamped)); });
        pass_.Refuse(Shown(copy), host_.ErrorText(unread != 0 ? unread : err::kCopyDiffers));
        // A read that fails tells its own reason (a device pulled out that a
        // cache still shows, a failing one); other bytes than were written
        // are a device that does not keep them.
        if (unread == 0) WarnOfDevice();
    }
}

}  // namespace merovel
