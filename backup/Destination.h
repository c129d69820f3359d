#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backup/Pass.h"
#include "backup/TimeStep.h"
#include "host/HostServices.h"

namespace merovel {

// The folder a pass copies into, and what the run learns of it once: that
// it is there (found, or made after a question) or gone since, what its
// file system asks of the copies, and the step it stores times in. Its
// leftovers go before the first file.
class Destination {
public:
    // folder: as the user gave it, ending in a backslash. The steps that
    // must not pass unnoticed run under pass's policy.
    Destination(HostServices& host, Pass& pass, const std::wstring& folder);

    enum class Readiness {
        GoOn,      // there or made, or its test or making failed and was passed over
        Declined,  // missing, and the user would not have it made
        Gone,      // seen in this run, and gone since
    };
    // Before each file, whose source is given: the volumes are asked once a
    // run, the source's with the first file.
    Readiness Prepare(const std::wstring& source);

    std::wstring Target(const std::wstring& name) const { return folder_ + name; }

    // The times a comparison read: the copy's, and its source's own.
    struct Times {
        std::int64_t target = 0;
        std::int64_t source = 0;
        std::uint64_t step = 0;  // the step they were compared within
    };
    // Whether the copy at target is still source's; read gets the times
    // read for it. Throws HostError.
    bool UpToDate(const std::wstring& target, const std::wstring& source, Times& read);
    // Once every file is compared: the step the copies found there agree
    // on, if they tell one (see TimeStep).
    void SettleStepFromCopiesThere();
    // Whether a copy found changed by times read before the volume's step
    // was settled is within that step, and of sourceLength; only then is
    // the copy asked for its length. Throws HostError.
    bool UpToDateNow(const std::wstring& target, const Times& read, std::int64_t sourceLength);

    // After a failed copy: whether the folder, seen in this run, is gone.
    bool Lost();

    // The free bytes the folder's volume tells of; none where it cannot say.
    std::optional<std::int64_t> FreeBytes();
    // The bytes of the clusters its files take, 0 where a file may take less
    // than its length; none where the volume cannot say.
    std::optional<std::int64_t> ClusterBytes();
    const std::wstring& Folder() const { return folder_; }

    // Whether its file system cannot hold a file of length bytes; it is then
    // named by FileSystem.
    bool TooLong(std::int64_t length) const;
    const std::wstring& FileSystem() const { return volume_.name; }

private:
    // What the destination's file system asks of the pass.
    struct Volume {
        std::wstring name;
        bool fatTimes = false;      // times in 2-second steps and in local time
        std::int64_t longest = -1;  // the longest file it holds; -1: no limit
        std::uint64_t step = 0;     // the step it was seen to store times in; 0: exact
    };

    void AskVolumes(const std::wstring& source, bool there);

    HostServices& host_;
    Pass& pass_;
    const std::wstring folder_;
    // Found there, or made: from then on a destination that is gone is a
    // stick pulled out or a share dropped, not a folder to make.
    bool seen_ = false;
    bool cleaned_ = false;
    // Each volume is asked once a run: one that cannot say (a share, a FUSE
    // mount under Wine) would be asked again for every file.
    bool volumeAsked_ = false;
    bool sourceVolumeAsked_ = false;
    Volume volume_;
    TimeStep timeStep_;
};

}  // namespace merovel
