#include "backup/CopyPass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "backup/Destination.h"
#include "backup/Pass.h"
#include "backup/Room.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

const wchar_t kNoChange[] = L"Sin modificacion alguna!";
const wchar_t kRestOfFolder[] = L" (resto de la carpeta)";
const wchar_t kTooLarge[] = L" no admite archivos de 4 GB o más";

// A device keeps its meaning with any extension and with spaces before the dot.
bool IsDeviceName(const std::wstring& name) {
    std::wstring stem = UpperAscii(name.substr(0, name.find(L'.')));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" ||
        stem == L"CONIN$" || stem == L"CONOUT$")
        return true;
    if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Whether a name from the source field or a listing, put after the
// destination folder, still names a file of that folder. A path of its own
// (\ / ..), a stream (:), a control character that would cut the path short,
// a name the system trims away (dots and spaces only) or a device would copy
// somewhere the user never named.
bool IsPlainName(const std::wstring& name) {
    if (name.find_last_not_of(L". ") == std::wstring::npos) return false;
    for (const wchar_t c : name) {
        if (c < 32 || c == L'\\' || c == L'/' || c == L':') return false;
    }
    return !IsDeviceName(name);
}

// The candidate names, one after another in one text: a folder of 100,000
// names costs a fifth of what as many strings would.
class NameList {
public:
    void push_back(const std::wstring& name) {
        chars_ += name;
        ends_.push_back(chars_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::wstring operator[](std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return chars_.substr(start, ends_[i] - start);
    }

private:
    std::wstring chars_;
    std::vector<std::size_t> ends_;
};

// A folder of 100,000 names takes a while to read: the window stays alive
// and the source label shows how far the reading is.
constexpr std::size_t kYieldEveryEntries = 64;
constexpr std::size_t kShowEveryEntries = 1024;

// prefix: the source folder as the copies' source paths spell it.
NameList ListCandidates(Pass& pass, HostServices& host, ProgressView& view,
                                         const std::wstring& Origen, const std::wstring& prefix) {
    NameList names;
    std::wstring name;
    std::size_t read = 0;
    pass.Run([&] {
        name = host.ListFirst(Origen, kMaskAll);
        // A source folder that is not there (mistyped, a share out of reach)
        // must not pass for an empty one and end the run without a word.
        if (name.empty() && !ExisteRuta(host, Origen)) throw HostError(err::kPathNotFound);
    }, prefix);
    while (!name.empty()) {
        if (name != L"." && name != L"..") {
            bool folder = true;  // an entry whose attributes fail is skipped
            pass.Run([&] { folder = (host.GetAttributes(Origen + name) & kAttrDirectory) != 0; },
                     prefix + name);
            if (!folder) names.push_back(name);
        }
        ++read;
        if (read % kShowEveryEntries == 0) view.SetText(ProgressLabel::spanFuente, Origen + name);
        if (read % kYieldEveryEntries == 0) host.YieldEvents();
        // A listing that cannot go on ends here rather than repeating the last name.
        if (!pass.Run([&] { name = host.ListNext(); }, prefix + kRestOfFolder)) name.clear();
    }
    return names;
}

// Whether the file at source must be copied to target; read gets the times
// compared, when a copy is there. A probe that fails and is passed over
// counts as a change: a file copied again is better than one missed.
bool NeedsCopy(Pass& pass, HostServices& host, Destination& destination,
               const std::wstring& target, const std::wstring& source, bool& there,
               Destination::Times& read) {
    // Hidden and system copies count too, or desktop.ini would be copied
    // again on every run.
    there = false;
    if (!pass.Run([&] { there = host.Matches(target, kMaskFiles); }) || !there) {
        return true;
    }
    bool changed = true;
    pass.Run([&] { changed = !destination.UpToDate(target, source, read); });
    return changed;
}

// A file the plan found to copy.
struct PlannedCopy {
    std::size_t candidate = 0;
    std::int64_t length = -1;  // -1: it could not be read
    bool plain = true;
    bool replaces = false;     // a copy of it is there
    std::int64_t replacedLength = 0;  // that copy's, once asked for the room
    Destination::Times read;   // what its comparison read, when it replaces
};

// How far the run is by bytes, for the window's bar.
class ByteCount {
public:
    explicit ByteCount(ProgressView& view) : view_(view) {
        progress_.stage = RunStage::Comparing;
        Show();
    }

    void Compared() {
        ++progress_.compared;
        Show();
    }
    void Plan(const std::vector<PlannedCopy>& copies) {
        progress_.stage = RunStage::Copying;
        progress_.plannedFiles = copies.size();
        for (const PlannedCopy& copy : copies) progress_.plannedBytes += Bytes(copy.length);
        Show();
    }
    // A planned file not copied after all, before a byte of it was written.
    void Drop(std::int64_t length) {
        --progress_.plannedFiles;
        progress_.plannedBytes -= Bytes(length);
        Show();
    }
    void Start(std::int64_t length) {
        file_ = Bytes(length);
        within_ = 0;
    }
    // Bytes written of the file under way; never more than it was planned at.
    void Within(std::int64_t written) {
        written = std::min(written, file_);
        if (written <= within_) return;
        progress_.doneBytes += written - within_;
        within_ = written;
        Show();
    }
    // The run is past the file. What a file not copied did not write leaves
    // the plan: the bar never counts bytes that were not copied.
    void Finish(bool copied) {
        if (copied) {
            Within(file_);
            ++progress_.doneFiles;
        } else {
            progress_.plannedBytes -= file_ - within_;
            --progress_.plannedFiles;
            Show();
        }
        file_ = within_ = 0;
    }
    // Every byte is written; the last copies are still on their way to the disk.
    void Finishing() {
        progress_.stage = RunStage::Finishing;
        Show();
    }
    void End() {
        progress_.stage = RunStage::Ended;
        progress_.doneBytes = progress_.plannedBytes;
        progress_.doneFiles = progress_.plannedFiles;
        Show();
    }

private:
    static std::int64_t Bytes(std::int64_t length) { return length < 0 ? 0 : length; }
    void Show() { view_.SetProgress(progress_); }

    ProgressView& view_;
    ByteProgress progress_;
    std::int64_t file_ = 0;
    std::int64_t within_ = 0;
};

// The host stops telling of a file's bytes when the copies end, however they end.
class Watching {
public:
    explicit Watching(HostServices& host) : host_(host) {}
    ~Watching() { host_.WatchCopies(nullptr); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    HostServices& host_;
};

// What the plan and the copies share: the pass's services, the source
// folder as it is shown (prefix) and as the file system spells it
// (spelled), the candidates and the destination.
struct Run {
    Pass& pass;
    HostServices& host;
    ProgressView& view;
    RunTotals& totals;
    ByteCount& bytes;
    const std::wstring& prefix;
    const std::wstring& spelled;
    const NameList& candidates;
    Destination& destination;

    std::wstring Name(const PlannedCopy& copy) const { return candidates[copy.candidate]; }
    std::wstring Shown(const PlannedCopy& copy) const { return prefix + Name(copy); }
    std::wstring From(const PlannedCopy& copy) const { return spelled + Name(copy); }
    std::wstring Target(const PlannedCopy& copy) const { return destination.Target(Name(copy)); }
};

// Counts the file and shows it as the one being copied.
void Announce(Run& run, const std::wstring& target, std::int64_t length) {
    RunTotals& totals = run.totals;
    ++totals.TotalArchivos;
    if (length >= 0) totals.TotalBytes += length;
    run.view.SetText(ProgressLabel::SpanDestino, target);
    run.view.RepaintDestino();
    run.view.SetText(ProgressLabel::lblnfiles,
                     run.host.FormatNumber(static_cast<std::int64_t>(totals.TotalArchivos)));
    run.view.SetText(ProgressLabel::lblnbytes, run.host.FormatNumber(totals.TotalBytes));
}

enum class Outcome { Copied, NotCopied, Lost };

Outcome CopyOne(Run& run, const PlannedCopy& copy) {
    Pass& pass = run.pass;
    Destination& destination = run.destination;
    const std::wstring source = run.Shown(copy), from = run.From(copy), target = run.Target(copy);
    if (destination.TooLong(copy.length)) {
        // Refused before a byte is written, not after 4 GiB as "disk full".
        pass.Refuse(source, destination.FileSystem() + kTooLarge);
        return Outcome::NotCopied;
    }
    bool lost = false;
    const bool copied = pass.Run([&] {
        if (!copy.plain) throw HostError(err::kPathFileAccess);
        try {
            run.host.CopyFile(from, target);
        } catch (const HostError&) {
            // A stick pulled out or a share dropped: this file and the rest
            // are not backed up, for the same reason.
            if (destination.Lost()) {
                lost = true;
                throw HostError(err::kDeviceUnavailable);
            }
            throw;
        }
    }, source);
    if (lost) return Outcome::Lost;
    return copied ? Outcome::Copied : Outcome::NotCopied;
}

// Clusters up to exFAT's largest: copies that fit with this much more each
// fit on any volume, and its own cluster need not be asked.
constexpr std::int64_t kLargestCluster = std::int64_t{32} << 20;

// What the copies take on the destination, and what is left for them.
struct Room {
    std::int64_t cluster = 0;      // 0: lengths are counted
    std::optional<RoomLeft> left;  // counted copy by copy, once short
};

// Before the first byte is written: a destination short of room is told,
// with how much the copies need, and the user chooses whether to copy what
// fits. Every file takes whole clusters. The volume's cluster and the old
// copies' lengths are asked for only when the copies might not fit without
// them. Returns whether the pass goes on.
bool RoomForCopies(Run& run, std::vector<PlannedCopy>& plan, Room& room) {
    Destination& destination = run.destination;
    const std::optional<std::int64_t> free = destination.FreeBytes();
    if (!free) return true;  // a volume that cannot say is not asked about
    std::vector<PlannedCopy*> written;
    std::vector<std::wstring> refused;
    std::int64_t most = 0;
    for (PlannedCopy& copy : plan) {
        if (destination.TooLong(copy.length)) {
            refused.push_back(run.Shown(copy));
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
        room.cluster = *cluster;
    }
    std::vector<RoomCopy> copies;
    std::int64_t bytes = 0;
    for (const PlannedCopy* copy : written) {
        copies.push_back({InClusters(copy->length, room.cluster), 0});
        bytes += copies.back().length;
    }
    if (bytes <= *free) return true;
    // An old copy that cannot be measured frees nothing.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!written[i]->replaces) continue;
        Skip([&] { written[i]->replacedLength = run.host.GetFileLength(run.Target(*written[i])); });
        copies[i].replaced = InClusters(written[i]->replacedLength, room.cluster);
    }
    const std::int64_t needed = RoomNeeded(copies, run.host.CopiesHeldAtOnce());
    if (needed <= *free) return true;
    if (!AskToCopyWhatFits(run.host, needed, *free, destination.FileSystem(), refused)) return false;
    room.left.emplace(*free, run.host.CopiesHeldAtOnce());
    return true;
}

// After "copy what fits": whether the copy fits in what is left. One that
// seems not to is weighed again once the copies held are put in place and
// the volume is asked again: the old copies they replace are gone by then.
bool Fits(Run& run, Room& room, const PlannedCopy& copy) {
    if (!room.left || !copy.plain || run.destination.TooLong(copy.length)) return true;
    const RoomCopy taken{InClusters(copy.length, room.cluster),
                         InClusters(copy.replacedLength, room.cluster)};
    if (room.left->Take(taken)) return true;
    run.pass.FinishCopies(std::wstring());
    if (const std::optional<std::int64_t> free = run.destination.FreeBytes()) room.left->Restart(*free);
    return room.left->Take(taken);
}

// The copies from the given one on are not made: the destination is gone.
void LeaveRest(Run& run, const std::vector<PlannedCopy>& plan, std::size_t from) {
    const std::wstring reason = run.host.ErrorText(err::kDeviceUnavailable);
    for (std::size_t k = from; k < plan.size(); ++k) run.totals.NoteNotCopied(run.Shown(plan[k]), reason);
}

enum class Planned { Ready, Declined, Gone };

// Every file compared before the first copy, so that the run is known
// before it starts: how many files, how many bytes, whether they fit. Once
// the destination is gone, the rest is planned too, to be told not copied.
Planned MakePlan(Run& run, std::vector<PlannedCopy>& plan) {
    Destination& destination = run.destination;
    for (std::size_t i = 0; i < run.candidates.size(); ++i) {
        PlannedCopy copy;
        copy.candidate = i;
        const std::wstring from = run.From(copy), target = run.Target(copy);
        run.view.SetText(ProgressLabel::spanFuente, run.Shown(copy));
        switch (destination.Prepare(from)) {
        case Destination::Readiness::GoOn:
            break;
        case Destination::Readiness::Declined:
            return Planned::Declined;
        case Destination::Readiness::Gone:
            for (std::size_t j = i; j < run.candidates.size(); ++j) {
                PlannedCopy unreached;
                unreached.candidate = j;
                plan.push_back(unreached);
            }
            return Planned::Gone;
        }
        copy.plain = IsPlainName(run.Name(copy));
        // Counted as not copied, whatever the target's probes said.
        const bool changed = NeedsCopy(run.pass, run.host, destination, target, from,
                                       copy.replaces, copy.read) ||
                             !copy.plain;
        if (changed) {
            run.pass.Run([&] { copy.length = run.host.GetFileLength(from); });
            plan.push_back(copy);
            run.pass.SwitchToCopyPolicy();
        } else {
            run.view.SetText(ProgressLabel::SpanDestino, kNoChange);
        }
        run.bytes.Compared();
        run.host.YieldEvents();
    }
    // A share or a NAS may say NTFS and still round the times it stores:
    // the copies there tell by how much, and those they then find up to
    // date are not copied again.
    destination.SettleStepFromCopiesThere();
    const auto upToDate = [&](const PlannedCopy& copy) {
        bool same = false;
        if (copy.replaces) Skip([&] { same = destination.UpToDateNow(run.Target(copy), copy.read, copy.length); });
        return same;
    };
    plan.erase(std::remove_if(plan.begin(), plan.end(), upToDate), plan.end());
    return Planned::Ready;
}

// The planned copies, in order. Returns false when the destination was
// lost on the way.
bool CopyPlanned(Run& run, const std::vector<PlannedCopy>& plan, Room& room) {
    run.host.WatchCopies([&](std::int64_t written) { run.bytes.Within(written); });
    const Watching watching(run.host);
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const PlannedCopy& copy = plan[k];
        const std::wstring target = run.Target(copy);
        run.view.SetText(ProgressLabel::spanFuente, run.Shown(copy));
        Announce(run, target, copy.length);
        run.host.YieldEvents();
        run.bytes.Start(copy.length);
        Outcome outcome = Outcome::NotCopied;
        if (Fits(run, room, copy)) {
            outcome = CopyOne(run, copy);
        } else {
            // Refused before a byte is written, not after the disk filled up.
            run.pass.Refuse(run.Shown(copy), run.host.ErrorText(err::kDiskFull));
        }
        run.bytes.Finish(outcome == Outcome::Copied);
        if (outcome == Outcome::Lost) {
            LeaveRest(run, plan, k + 1);
            return false;
        }
        run.host.YieldEvents();
    }
    return true;
}

// The pass up to its last file; procesa then finishes what the host left.
// Returns whether it got there: not when it was stopped or lost its
// destination.
bool CopyCandidates(Pass& pass, HostServices& host, ProgressView& view, RunTotals& totals,
                    ByteCount& bytes, const std::wstring& Origen, const std::wstring& cDestino) {
    try {
        std::wstring carpeta, nombre, drive;
        const bool hasFolder = Origen.find(L'\\') != std::wstring::npos;
        pass.Run([&] {
            PartesRuta(Origen, carpeta, nombre, drive);
            carpeta = host.ToUpper(carpeta);
        });
        // A source with no backslash at all is taken where it is, not at the
        // root; one like \NAME has an empty folder part and lives at the root.
        std::wstring prefix = carpeta;
        if (hasFolder && (prefix.empty() || prefix.back() != L'\\')) prefix += L'\\';

        // Shown and compared upper-cased, but asked for as the file system
        // spells it: under Wine every call with another spelling has each
        // folder of the path searched for a name that matches.
        std::wstring spelled = prefix;
        if (IsAbsolute(prefix)) {
            Skip([&] {
                const std::wstring stored = host.StoredSpelling(prefix);
                if (host.ToUpper(stored) == prefix) spelled = stored;
            });
        }
        pass.SpellSources(spelled, prefix);

        NameList candidates;
        if (nombre.empty()) {
            candidates = ListCandidates(pass, host, view, Origen, prefix);
        } else {
            candidates.push_back(nombre);
        }

        Destination destination(host, pass, cDestino);
        Run run{pass, host, view, totals, bytes, prefix, spelled, candidates, destination};
        std::vector<PlannedCopy> plan;
        switch (MakePlan(run, plan)) {
        case Planned::Ready:
            break;
        case Planned::Declined:
            totals.stopped = true;
            return false;
        case Planned::Gone:
            // None of them is backed up, nor those found to copy before.
            pass.ShowNotCopied(host.ErrorText(err::kDeviceUnavailable));
            LeaveRest(run, plan, 0);
            return false;
        }
        bytes.Plan(plan);
        Room room;
        if (!plan.empty() && !RoomForCopies(run, plan, room)) host.EndProcess(kExitStopped);
        return CopyPlanned(run, plan, room);
    } catch (const PassAborted&) {
        totals.stopped = true;
        return false;
    }
}

}  // namespace

void procesa(HostServices& host, ProgressView& view, RunTotals& totals,
             const std::wstring& Origen, const std::wstring& cDestino) {
    Pass pass(host, view, totals);
    ByteCount bytes(view);
    const auto finish = [&] {
        for (const FailedCopy& copy : host.FinishCopies()) pass.NoteUnfinished(copy);
    };
    bool toTheEnd = false;
    try {
        toTheEnd = CopyCandidates(pass, host, view, totals, bytes, Origen, cDestino);
    } catch (const HostError&) {
        // A failure outside the pass's own policy (a message box that could
        // not be shown) still finishes what was copied and counts what was not.
        Skip(finish);
        throw;
    }
    // The bar is full only once every copy is on the disk, in place.
    if (toTheEnd) bytes.Finishing();
    finish();
    if (toTheEnd) bytes.End();
}

}  // namespace merovel
