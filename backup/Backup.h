#pragma once

// What the files of the copy pass share (CopyPass.cpp, CopyRoom.cpp,
// Check.cpp): one pass's state, from the plan to the check at its end. Not
// for use outside backup/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/ByteCount.h"
#include "backup/Candidates.h"
#include "backup/Destination.h"
#include "backup/Pass.h"
#include "backup/ProgressView.h"
#include "backup/Room.h"
#include "backup/RunTotals.h"
#include "host/HostServices.h"

namespace merovel {

// A file the plan found to copy, and what became of it.
struct PlannedCopy {
    std::size_t candidate = 0;
    std::int64_t length = -1;         // -1: it could not be read
    bool plain = true;
    bool replaces = false;            // a copy of it is there
    std::int64_t replacedLength = 0;  // that copy's, once asked for the room
    Destination::Times read;          // what its comparison read, when it replaces
    bool made = false;                // copied, read back and, once finished, in place
    CopyMade copy;                    // what its copy must still hold
};

// One copy pass, from the source's listing to the check of the copies made.
class Backup {
public:
    Backup(HostServices& host, ProgressView& view, RunTotals& totals);

    // procesa.
    void Run(const std::wstring& Origen, const std::wstring& cDestino);

private:
    enum class Planned { Ready, Declined, Gone };
    enum class Outcome { Copied, NotCopied, Lost };
    // What the copies take on the destination, and what is left for them.
    struct Room {
        std::int64_t cluster = 0;      // 0: lengths are counted
        std::optional<RoomLeft> left;  // counted copy by copy, once short
    };

    bool CopyCandidates(const std::wstring& Origen, const std::wstring& cDestino);
    Planned MakePlan();
    bool NeedsCopy(const std::wstring& target, const std::wstring& source, PlannedCopy& copy);
    bool RoomForCopies();
    bool Fits(const PlannedCopy& copy);
    bool CopyPlanned();
    Outcome CopyOne(PlannedCopy& copy);
    void Announce(const std::wstring& target, std::int64_t length);
    void LeaveRest(std::size_t from);
    // The copies the host holds, finished; those that failed then are told.
    void FinishHeld();
    void Unfinished(const FailedCopy& failed);
    // The copies made, read back once more (Check.cpp).
    void CheckCopiesMade();
    // Said once a run: the destination does not keep what it is given.
    void WarnOfDevice();

    std::wstring Name(const PlannedCopy& copy) const { return candidates_[copy.candidate]; }
    std::wstring Shown(const PlannedCopy& copy) const { return prefix_ + Name(copy); }
    std::wstring From(const PlannedCopy& copy) const { return spelled_ + Name(copy); }
    std::wstring Target(const PlannedCopy& copy) const { return destination_->Target(Name(copy)); }

    HostServices& host_;
    ProgressView& view_;
    RunTotals& totals_;
    Pass pass_;
    ByteCount bytes_;
    // The source folder as it is shown (upper-cased) and as the file system
    // spells it, for the host.
    std::wstring prefix_, spelled_;
    NameList candidates_;
    std::optional<Destination> destination_;
    std::vector<PlannedCopy> plan_;
    std::unordered_map<std::wstring, std::size_t> byFrom_;  // made when a copy fails late
    Room room_;
    bool warned_ = false;
};

}  // namespace merovel
