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
    std::wstring stem = name.substr(0, name.find(L'.'));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    for (wchar_t& c : stem) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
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
    Destination::Times read;   // what its comparison read, when it replaces
};

// How far the run is by bytes, for the window's bar.
class ByteCount {
public:
    explicit ByteCount(ProgressView& view) : view_(view) {}

    void Plan(const std::vector<PlannedCopy>& copies) {
        progress_.plannedFiles = copies.size();
        for (const PlannedCopy& copy : copies) progress_.plannedBytes += Bytes(copy.length);
        Show();
    }
    // A planned file found up to date after all.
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
    // Copied or not, the run is past the file.
    void Finish() { Within(file_); }
    void End() {
        progress_.doneBytes = progress_.plannedBytes;
        progress_.ended = true;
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

// Counts the file and shows it as the one being copied.
void Announce(HostServices& host, ProgressView& view, RunTotals& totals,
              const std::wstring& target, std::int64_t length) {
    ++totals.TotalArchivos;
    if (length >= 0) totals.TotalBytes += length;
    view.SetText(ProgressLabel::SpanDestino, target);
    view.RepaintDestino();
    view.SetText(ProgressLabel::lblnfiles,
                 host.FormatNumber(static_cast<std::int64_t>(totals.TotalArchivos)));
    view.SetText(ProgressLabel::lblnbytes, host.FormatNumber(totals.TotalBytes));
}

// from: the source as the file system spells it. Returns false when the
// copy failed because the destination is gone.
bool CopyOne(Pass& pass, HostServices& host, Destination& destination, const std::wstring& source,
             const std::wstring& from, const std::wstring& target, const PlannedCopy& copy) {
    if (destination.TooLong(copy.length)) {
        // Refused before a byte is written, not after 4 GiB as "disk full".
        pass.Refuse(source, destination.FileSystem() + kTooLarge);
        return true;
    }
    bool lost = false;
    std::int64_t stamped = 0;
    const bool copied = pass.Run([&] {
        if (!copy.plain) throw HostError(err::kPathFileAccess);
        try {
            stamped = host.CopyFile(from, target);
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
    // A share or a NAS may say NTFS and still round the times it stores: the
    // first copies that get there show by how much, and the rest of its
    // copies are compared within that.
    if (copied && destination.Teaches(stamped) && pass.FinishCopies(from)) {
        destination.LearnFrom(target, stamped);
    }
    return !lost;
}

// Before the first byte is written: a destination short of room is told,
// with how much the copies need, and the user chooses whether to copy what
// fits. The old copies' lengths are asked for only when the new copies alone
// would not fit. Returns whether the pass goes on.
bool RoomForCopies(HostServices& host, Destination& destination,
                   const NameList& candidates, const std::wstring& prefix,
                   const std::vector<PlannedCopy>& plan) {
    const std::optional<std::int64_t> free = destination.FreeBytes();
    if (!free) return true;  // a volume that cannot say is not asked about
    std::vector<RoomCopy> room;
    std::vector<const PlannedCopy*> written;  // what each of room is
    std::vector<std::wstring> refused;
    std::int64_t bytes = 0;
    for (const PlannedCopy& copy : plan) {
        if (destination.TooLong(copy.length)) {
            refused.push_back(prefix + candidates[copy.candidate]);
        } else if (copy.plain && copy.length > 0) {
            room.push_back({copy.length, 0});
            written.push_back(&copy);
            bytes += copy.length;
        }
    }
    if (bytes <= *free) return true;
    // An old copy that cannot be measured frees nothing.
    for (std::size_t i = 0; i < room.size(); ++i) {
        if (!written[i]->replaces) continue;
        const std::wstring target = destination.Target(candidates[written[i]->candidate]);
        Skip([&] { room[i].replaced = host.GetFileLength(target); });
    }
    const std::int64_t needed = RoomNeeded(room, host.CopiesHeldAtOnce());
    if (needed <= *free) return true;
    return AskToCopyWhatFits(host, needed, *free, destination.FileSystem(), refused);
}

// The pass up to its last file; procesa then finishes what the host left.
// It compares every file first, so that it knows the run before the first
// copy: how many files, how many bytes, whether they fit.
void CopyCandidates(Pass& pass, HostServices& host, ProgressView& view, RunTotals& totals,
                    const std::wstring& Origen, const std::wstring& cDestino) {
    ByteCount bytes(view);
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
        const bool absolute = (prefix.size() >= 3 && prefix[1] == L':' && prefix[2] == L'\\') ||
                              prefix.compare(0, 2, L"\\\\") == 0;
        if (absolute) {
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
        const auto rest = [&](std::size_t from, const std::wstring& reason) {
            for (std::size_t j = from; j < candidates.size(); ++j) {
                totals.NoteNotCopied(prefix + candidates[j], reason);
            }
        };
        std::vector<PlannedCopy> plan;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::wstring name = candidates[i];
            const std::wstring source = prefix + name;
            const std::wstring from = spelled + name;
            view.SetText(ProgressLabel::spanFuente, source);
            const std::wstring target = destination.Target(name);

            switch (destination.Prepare(from)) {
            case Destination::Readiness::GoOn:
                break;
            case Destination::Readiness::Declined:
                totals.stopped = true;
                return;
            case Destination::Readiness::Gone: {
                // This file and the rest are not backed up, nor those
                // found to copy before it.
                const std::wstring reason = host.ErrorText(err::kDeviceUnavailable);
                for (const PlannedCopy& copy : plan) {
                    totals.NoteNotCopied(prefix + candidates[copy.candidate], reason);
                }
                pass.Refuse(source, reason);
                rest(i + 1, reason);
                return;
            }
            }

            PlannedCopy copy;
            copy.candidate = i;
            copy.plain = IsPlainName(name);
            // Counted as not copied, whatever the target's probes said.
            const bool changed =
                NeedsCopy(pass, host, destination, target, from, copy.replaces, copy.read) ||
                !copy.plain;
            if (changed) {
                pass.Run([&] { copy.length = host.GetFileLength(from); });
                plan.push_back(copy);
                pass.SwitchToCopyPolicy();
            } else {
                view.SetText(ProgressLabel::SpanDestino, kNoChange);
            }
            host.YieldEvents();
        }
        bytes.Plan(plan);
        if (!plan.empty() && !RoomForCopies(host, destination, candidates, prefix, plan)) {
            host.EndProcess(kExitStopped);
        }

        host.WatchCopies([&](std::int64_t written) { bytes.Within(written); });
        const Watching watching(host);
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const PlannedCopy& copy = plan[k];
            const std::wstring name = candidates[copy.candidate];
            const std::wstring source = prefix + name;
            const std::wstring target = destination.Target(name);
            view.SetText(ProgressLabel::spanFuente, source);
            bool upToDate = false;
            if (copy.replaces) {
                Skip([&] { upToDate = destination.UpToDateNow(target, copy.read, copy.length); });
            }
            if (upToDate) {
                view.SetText(ProgressLabel::SpanDestino, kNoChange);
                bytes.Drop(copy.length);
                host.YieldEvents();
                continue;
            }
            Announce(host, view, totals, target, copy.length);
            host.YieldEvents();
            bytes.Start(copy.length);
            const bool there =
                CopyOne(pass, host, destination, source, spelled + name, target, copy);
            bytes.Finish();
            if (!there) {
                const std::wstring reason = host.ErrorText(err::kDeviceUnavailable);
                for (std::size_t j = k + 1; j < plan.size(); ++j) {
                    totals.NoteNotCopied(prefix + candidates[plan[j].candidate], reason);
                }
                break;
            }
            host.YieldEvents();
        }
        bytes.End();
    } catch (const PassAborted&) {
        totals.stopped = true;
    }
}

}  // namespace

void procesa(HostServices& host, ProgressView& view, RunTotals& totals,
             const std::wstring& Origen, const std::wstring& cDestino) {
    Pass pass(host, view, totals);
    const auto finish = [&] {
        for (const FailedCopy& copy : host.FinishCopies()) pass.NoteUnfinished(copy);
    };
    try {
        CopyCandidates(pass, host, view, totals, Origen, cDestino);
    } catch (const HostError&) {
        // A failure outside the pass's own policy (a message box that could
        // not be shown) still finishes what was copied and counts what was not.
        Skip(finish);
        throw;
    }
    finish();
}

}  // namespace merovel
