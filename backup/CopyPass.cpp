#include "backup/CopyPass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "backup/Backup.h"
#include "backup/Texts.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

// The host stops telling of the copies' bytes when the copies end, however they end.
class Watching {
public:
    explicit Watching(HostServices& host) : host_(host) {}
    ~Watching() { host_.WatchCopies(CopyProgress()); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    HostServices& host_;
};

}  // namespace

Backup::Backup(HostServices& host, ProgressView& view, RunTotals& totals)
    : host_(host), view_(view), totals_(totals), pass_(host, view, totals), bytes_(view) {}

// Whether the file at source must be copied to target; copy gets what its
// comparison read, when a copy is there. A probe that fails and is passed
// over counts as a change: a file copied again is better than one missed.
bool Backup::NeedsCopy(const std::wstring& target, const std::wstring& source, PlannedCopy& copy) {
    // Hidden and system copies count too, or desktop.ini would be copied
    // again on every run.
    copy.replaces = false;
    if (!pass_.Run([&] { copy.replaces = host_.Matches(target, kMaskFiles); }) || !copy.replaces) {
        return true;
    }
    bool changed = true;
    pass_.Run([&] { changed = !destination_->UpToDate(target, source, copy.read); });
    return changed;
}

// Every file compared before the first copy, so that the run is known
// before it starts: how many files, how many bytes, whether they fit. Once
// the destination is gone, the rest is planned too, to be told not copied.
Backup::Planned Backup::MakePlan() {
    Destination& destination = *destination_;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        PlannedCopy copy;
        copy.candidate = i;
        const std::wstring from = From(copy), target = Target(copy);
        view_.SetText(ProgressLabel::spanFuente, Shown(copy));
        switch (destination.Prepare(from)) {
        case Destination::Readiness::GoOn:
            break;
        case Destination::Readiness::Declined:
            return Planned::Declined;
        case Destination::Readiness::Gone:
            for (std::size_t j = i; j < candidates_.size(); ++j) {
                PlannedCopy unreached;
                unreached.candidate = j;
                plan_.push_back(unreached);
            }
            return Planned::Gone;
        }
        copy.plain = IsPlainName(Name(copy));
        // Counted as not copied, whatever the target's probes said.
        const bool changed = NeedsCopy(target, from, copy) || !copy.plain;
        if (changed) {
            pass_.Run([&] { copy.length = host_.GetFileLength(from); });
            plan_.push_back(copy);
            pass_.SwitchToCopyPolicy();
        } else {
            view_.SetText(ProgressLabel::SpanDestino, texts::kNoChange);
        }
        bytes_.Compared();
        host_.YieldEvents();
    }
    // A share or a NAS may say NTFS and still round the times it stores:
    // the copies there tell by how much, and those they then find up to
    // date are not copied again.
    destination.SettleStepFromCopiesThere();
    const auto upToDate = [&](const PlannedCopy& copy) {
        bool same = false;
        if (copy.replaces) Skip([&] { same = destination.UpToDateNow(Target(copy), copy.read, copy.length); });
        return same;
    };
    plan_.erase(std::remove_if(plan_.begin(), plan_.end(), upToDate), plan_.end());
    return Planned::Ready;
}

// Counts the file and shows it as the one being copied.
void Backup::Announce(const std::wstring& target, std::int64_t length) {
    ++totals_.TotalArchivos;
    if (length >= 0) totals_.TotalBytes += length;
    view_.SetText(ProgressLabel::SpanDestino, target);
    view_.RepaintDestino();
    view_.SetText(ProgressLabel::lblnfiles, host_.FormatNumber(static_cast<std::int64_t>(totals_.TotalArchivos)));
    view_.SetText(ProgressLabel::lblnbytes, host_.FormatNumber(totals_.TotalBytes));
}

Backup::Outcome Backup::CopyOne(PlannedCopy& copy) {
    Destination& destination = *destination_;
    const std::wstring source = Shown(copy), from = From(copy), target = Target(copy);
    if (destination.TooLong(copy.length)) {
        // Refused before a byte is written, not after 4 GiB as "disk full".
        pass_.Refuse(source, texts::Fill(texts::kTooLarge, {destination.FileSystem()}));
        return Outcome::NotCopied;
    }
    bool lost = false;
    const bool copied = pass_.Run([&] {
        if (!copy.plain) throw HostError(err::kPathFileAccess);
        try {
            copy.copy = host_.CopyFile(from, target);
        } catch (const HostError& failure) {
            // A stick pulled out or a share dropped: this file and the rest
            // are not backed up, for the same reason.
            if (destination.Lost()) {
                lost = true;
                throw HostError(err::kDeviceUnavailable);
            }
            if (failure.number() == err::kCopyDiffers) WarnOfDevice();
            throw;
        }
    }, source);
    if (lost) return Outcome::Lost;
    copy.made = copied;
    return copied ? Outcome::Copied : Outcome::NotCopied;
}

// The copies from the given one on are not made: the destination is gone.
void Backup::LeaveRest(std::size_t from) {
    const std::wstring reason = host_.ErrorText(err::kDeviceUnavailable);
    for (std::size_t k = from; k < plan_.size(); ++k) totals_.NoteNotCopied(Shown(plan_[k]), reason);
}

void Backup::FinishHeld() {
    for (const FailedCopy& failed : host_.FinishCopies()) Unfinished(failed);
}

// A copy that failed once the host finished it, after the pass had moved
// on: told as any other, and left out of what the run made.
void Backup::Unfinished(const FailedCopy& failed) {
    pass_.NoteUnfinished(failed);
    if (failed.error == err::kCopyDiffers) WarnOfDevice();
    if (byFrom_.empty()) {
        for (std::size_t k = 0; k < plan_.size(); ++k) {
            if (plan_[k].made) byFrom_.emplace(From(plan_[k]), k);
        }
    }
    const auto it = byFrom_.find(failed.source);
    if (it == byFrom_.end() || !plan_[it->second].made) return;
    PlannedCopy& copy = plan_[it->second];
    copy.made = false;
    bytes_.FailedLate(copy.length, failed.checked);
}

// Once a run, when the first copy reads back otherwise than it was written:
// a counterfeit stick, a failing card. The run goes on, and the end notice
// counts what the device did not keep.
void Backup::WarnOfDevice() {
    ++totals_.unverified;
    if (warned_) return;
    warned_ = true;
    Skip([&] {
        host_.ShowMessage(texts::kDeviceFails, kButtonsOk | kIconExclamation, std::wstring(texts::kNotice));
    });
}

// The planned copies, in order. Returns false when the destination was
// lost on the way.
bool Backup::CopyPlanned() {
    CopyProgress progress;
    progress.written = [&](std::int64_t written) { bytes_.Within(written); };
    progress.checked = [&](std::int64_t checked) { bytes_.Checked(checked); };
    host_.WatchCopies(progress);
    const Watching watching(host_);
    for (std::size_t k = 0; k < plan_.size(); ++k) {
        PlannedCopy& copy = plan_[k];
        const std::wstring target = Target(copy);
        view_.SetText(ProgressLabel::spanFuente, Shown(copy));
        Announce(target, copy.length);
        host_.YieldEvents();
        bytes_.Start(copy.length);
        Outcome outcome = Outcome::NotCopied;
        if (Fits(copy)) {
            outcome = CopyOne(copy);
        } else {
            // Refused before a byte is written, not after the disk filled up.
            pass_.Refuse(Shown(copy), host_.ErrorText(err::kDiskFull));
        }
        bytes_.Finish(outcome == Outcome::Copied);
        if (outcome == Outcome::Lost) {
            LeaveRest(k + 1);
            return false;
        }
        host_.YieldEvents();
    }
    // The copies the host still holds, flushed and read back, then in place.
    bytes_.Finishing();
    FinishHeld();
    return true;
}

// The pass up to its last file. Returns whether it got there: not when it
// was stopped or lost its destination.
bool Backup::CopyCandidates(const std::wstring& Origen, const std::wstring& cDestino) {
    try {
        std::wstring carpeta, nombre, drive;
        const bool hasFolder = Origen.find(L'\\') != std::wstring::npos;
        pass_.Run([&] {
            PartesRuta(Origen, carpeta, nombre, drive);
            carpeta = host_.ToUpper(carpeta);
        });
        // A source with no backslash at all is taken where it is, not at the
        // root; one like \NAME has an empty folder part and lives at the root.
        prefix_ = carpeta;
        if (hasFolder && (prefix_.empty() || prefix_.back() != L'\\')) prefix_ += L'\\';

        // Shown and compared upper-cased, but asked for as the file system
        // spells it: under Wine every call with another spelling has each
        // folder of the path searched for a name that matches.
        spelled_ = prefix_;
        if (IsAbsolute(prefix_)) {
            Skip([&] {
                const std::wstring stored = host_.StoredSpelling(prefix_);
                if (host_.ToUpper(stored) == prefix_) spelled_ = stored;
            });
        }
        pass_.SpellSources(spelled_, prefix_);

        if (nombre.empty()) {
            SourceFolder source = ListCandidates(pass_, host_, view_, Origen, prefix_);
            candidates_ = std::move(source.files);
            totals_.foldersOnly = candidates_.size() == 0 && source.folders > 0;
        } else {
            candidates_.push_back(nombre);
        }

        destination_.emplace(host_, pass_, cDestino);
        switch (MakePlan()) {
        case Planned::Ready:
            break;
        case Planned::Declined:
            totals_.stopped = true;
            return false;
        case Planned::Gone:
            // None of them is backed up, nor those found to copy before.
            pass_.ShowNotCopied(host_.ErrorText(err::kDeviceUnavailable));
            LeaveRest(0);
            return false;
        }
        std::int64_t work = 0;
        for (const PlannedCopy& copy : plan_) work += ByteCount::Work(copy.length);
        bytes_.Plan(plan_.size(), work);
        if (!plan_.empty() && !RoomForCopies()) host_.EndProcess(kExitStopped);
        return CopyPlanned();
    } catch (const PassAborted&) {
        totals_.stopped = true;
        return false;
    }
}

void Backup::Run(const std::wstring& Origen, const std::wstring& cDestino) {
    bool toTheEnd = false;
    try {
        toTheEnd = CopyCandidates(Origen, cDestino);
    } catch (const HostError&) {
        // A failure outside the pass's own policy (a message box that could
        // not be shown) still finishes what was copied and counts what was not.
        Skip([&] { FinishHeld(); });
        throw;
    }
    if (!toTheEnd) {
        // Stopped or lost: what the host holds is still finished and counted.
        FinishHeld();
        return;
    }
    // The bar is full only once every copy is on the disk, in place, and read
    // back once more.
    CheckCopiesMade();
    bytes_.End();
}

void procesa(HostServices& host, ProgressView& view, RunTotals& totals, const std::wstring& Origen,
             const std::wstring& cDestino) {
    Backup(host, view, totals).Run(Origen, cDestino);
}

}  // namespace merovel
