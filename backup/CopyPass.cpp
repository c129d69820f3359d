#include "backup/CopyPass.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "backup/Pass.h"
#include "helpers/FileSystems.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

const wchar_t kNoChange[] = L"Sin modificacion alguna!";
const wchar_t kCreateQuestion[] = L"No existe directorio Destino... -Desea Crearlo?";
const wchar_t kCreateTitle[] = L"Atención!";
const wchar_t kRestOfFolder[] = L" (resto de la carpeta)";
const wchar_t kTooLarge[] = L" no admite archivos de 4 GB o más";

// File times count 100-ns units.
constexpr std::uint64_t kSecond = 10'000'000;
constexpr std::uint64_t kFatStep = 2 * kSecond;
constexpr std::uint64_t kHour = 3600 * kSecond;
// The steps a share or a NAS may store times in: 10 ms, or whole seconds.
// One copy cannot tell a 1-second step from a 2-second one, so both get 2 s.
constexpr std::uint64_t kFineStep = kSecond / 100;
constexpr std::uint64_t kCoarseStep = 2 * kSecond;
// Copies read back before a run gives up learning its destination's step:
// each one is flushed on its own, out of its batch.
constexpr int kMostStepLessons = 8;
// FAT keeps a file's length in 32 bits.
constexpr std::int64_t kFatLongest = 0xFFFFFFFFLL;

// What the destination's file system asks of the pass.
struct Volume {
    std::wstring name;
    bool fatTimes = false;     // times in 2-second steps and in local time
    std::int64_t longest = -1;  // the longest file it holds; -1: no limit
    std::uint64_t step = 0;     // the step it was seen to store times in; 0: exact
};

Volume VolumeNamed(const std::wstring& name) {
    Volume volume;
    volume.name = name;
    volume.fatTimes = IsFatFamily(name);
    if (IsFat(name)) volume.longest = kFatLongest;
    return volume;
}

std::uint64_t Apart(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a > b ? ua - ub : ub - ua;
}

// On FAT a copy's time may be up to 2 s off its source's, and a change of
// daylight saving shifts every time by an hour since FAT keeps local time.
bool SameTime(std::int64_t a, std::int64_t b, bool fatTimes) {
    if (a == b) return true;
    if (!fatTimes) return false;
    const std::uint64_t apart = Apart(a, b);
    return apart <= kFatStep || (apart >= kHour - kFatStep && apart <= kHour + kFatStep);
}

// The step a share or a NAS that says NTFS stores times in, learned from
// what it kept of the times the run's first copies were stamped with. A
// copy stamped on a whole second is kept as it is by a volume of any step,
// so it teaches nothing; a step is taken only when every time read back
// lies on it; a volume seen to keep a time finer than 10 ms is exact for
// the rest of the run. Until it is settled the comparison stays exact: a
// file copied again is better than a change missed.
class TimeStep {
public:
    bool Teaches(std::int64_t stamped) const {
        return !settled_ && stamped % static_cast<std::int64_t>(kSecond) != 0;
    }
    // stored: what the volume kept; none when it could not be read back.
    void Learn(std::int64_t stamped, std::optional<std::int64_t> stored) {
        if (stored) Weigh(stamped, *stored);
        if (!settled_ && ++lessons_ == kMostStepLessons) Settle(0);
    }
    std::uint64_t step() const { return step_; }

private:
    void Weigh(std::int64_t stamped, std::int64_t stored) {
        const auto on = [stored](std::uint64_t step) {
            return stored >= 0 && static_cast<std::uint64_t>(stored) % step == 0;
        };
        const std::uint64_t apart = Apart(stamped, stored);
        if (apart == 0) {
            // Kept as given, off the whole second: no coarse step. Off the
            // 10 ms grid too: exact.
            if (on(kFineStep)) {
                notWhole_ = true;
            } else {
                Settle(0);
            }
        } else if (apart <= kFineStep && on(kFineStep)) {
            Settle(kFineStep);
        } else if (apart < kCoarseStep && on(kSecond) && !notWhole_) {
            Settle(kCoarseStep);
        } else {
            Settle(0);  // kept some other way: compared exactly
        }
    }
    void Settle(std::uint64_t step) {
        settled_ = true;
        step_ = step;
    }

    bool settled_ = false;
    bool notWhole_ = false;  // a time was kept off the whole second
    int lessons_ = 0;
    std::uint64_t step_ = 0;
};

// Whether the copy at target is still the source's. Elsewhere the times must
// be equal; on FAT (either side) the copy carries the nearest time FAT holds,
// within the tolerance above, and on a volume that rounds times, within its
// step. Either tolerance lets off only a copy of the same length: a file
// rewritten an hour later with other contents must go. The source's time is
// its own, not its listing's: a file held open for writing lists an old one,
// and a link lists its own, not that of the file its copy gets.
bool UpToDate(HostServices& host, const std::wstring& target, const std::wstring& source,
              const Volume& volume) {
    const std::int64_t targetTime = host.GetModifiedTime(target);
    const std::int64_t sourceTime = host.GetStoredTime(source);
    if (targetTime == sourceTime) return true;
    if (volume.fatTimes) {
        if (!SameTime(targetTime, host.NearestFatTime(sourceTime), true)) return false;
    } else if (volume.step == 0 || Apart(targetTime, sourceTime) > volume.step) {
        return false;
    }
    return host.GetFileLength(target) == host.GetFileLength(source);
}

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

// The pass up to its last file; procesa then finishes what the host left.
void CopyCandidates(Pass& pass, HostServices& host, ProgressView& view, RunTotals& totals,
                    const std::wstring& Origen, const std::wstring& cDestino) {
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

        NameList candidates;
        if (nombre.empty()) {
            candidates = ListCandidates(pass, host, view, Origen, prefix);
        } else {
            candidates.push_back(nombre);
        }

        // Each volume is asked once a run: one that cannot say (a share, a
        // FUSE mount under Wine) would be asked again for every file.
        bool volumeAsked = false;
        bool sourceVolumeAsked = false;
        Volume volume;
        bool cleaned = false;
        TimeStep timeStep;
        // Found there, or made: from then on a destination that is gone is
        // a stick pulled out or a share dropped, not a folder to make.
        bool destinationSeen = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::wstring name = candidates[i];
            const std::wstring source = prefix + name;
            view.SetText(ProgressLabel::spanFuente, source);

            bool changed = false;
            const std::wstring target = cDestino + name;
            const bool plain = IsPlainName(name);

            bool folderExists = false;
            pass.Run([&] { folderExists = ExisteRuta(host, cDestino); });
            if (!folderExists && destinationSeen) {
                // Not a folder to make again: a stick pulled out or a share
                // dropped. This file and the rest are not backed up.
                const std::wstring reason = host.ErrorText(err::kDeviceUnavailable);
                pass.Refuse(source, reason);
                for (std::size_t j = i + 1; j < candidates.size(); ++j) {
                    totals.NoteNotCopied(prefix + candidates[j], reason);
                }
                return;
            }
            if (!folderExists) {
                const int answer = host.ShowMessage(kCreateQuestion, kButtonsYesNoExclamation,
                                                    std::wstring(kCreateTitle));
                if (answer != kAnswerYes) {
                    totals.stopped = true;
                    return;
                }
                folderExists = pass.Run([&] { host.MakeFolder(cDestino); });
            }
            if (folderExists) destinationSeen = true;
            // Our own questions about the destination bother nobody: one that
            // fails leaves the exact time rule and the leftovers.
            if (!cleaned) {
                cleaned = true;
                Skip([&] { host.RemoveLeftoverCopies(cDestino); });
            }
            if (!volumeAsked && folderExists) {
                volumeAsked = true;
                std::wstring fileSystem;
                if (Skip([&] { fileSystem = host.FileSystemName(cDestino); })) {
                    const bool fatSource = volume.fatTimes;
                    volume = VolumeNamed(fileSystem);
                    volume.fatTimes = volume.fatTimes || fatSource;
                }
            }
            // A camera card or a stick as the source: Windows gives its times
            // with today's offset from UTC, so a change of daylight saving
            // moves them all by an hour, whatever the destination.
            if (!sourceVolumeAsked) {
                sourceVolumeAsked = true;
                std::wstring fileSystem;
                if (Skip([&] { fileSystem = host.FileSystemName(source); }) &&
                    VolumeNamed(fileSystem).fatTimes) {
                    volume.fatTimes = true;
                }
            }

            // Hidden and system copies count too, or desktop.ini would be
            // copied again on every run.
            bool targetExists = false;
            if (!pass.Run([&] { targetExists = host.Matches(target, kMaskFiles); })) {
                changed = true;
            } else if (!targetExists) {
                changed = true;
            } else {
                const bool compared = pass.Run([&] {
                    changed = !UpToDate(host, target, view.Text(ProgressLabel::spanFuente), volume);
                });
                if (!compared) changed = true;
            }
            // Counted as not copied, whatever the target's probes said.
            if (!plain) changed = true;

            if (changed) {
                ++totals.TotalArchivos;
                std::int64_t length = -1;
                pass.Run([&] {
                    length = host.GetFileLength(view.Text(ProgressLabel::spanFuente));
                    totals.TotalBytes += length;
                });
                view.SetText(ProgressLabel::SpanDestino, target);
                view.RepaintDestino();
                view.SetText(ProgressLabel::lblnfiles,
                             host.FormatNumber(static_cast<std::int64_t>(totals.TotalArchivos)));
                view.SetText(ProgressLabel::lblnbytes, host.FormatNumber(totals.TotalBytes));
                pass.SwitchToCopyPolicy();
                host.YieldEvents();
                if (volume.longest >= 0 && length > volume.longest) {
                    // Refused before a byte is written, not after 4 GiB as "disk full".
                    pass.Refuse(source, volume.name + kTooLarge);
                } else {
                    std::int64_t stamped = 0;
                    const bool copied = pass.Run([&] {
                        if (!plain) throw HostError(err::kPathFileAccess);
                        stamped = host.CopyFile(view.Text(ProgressLabel::spanFuente),
                                                view.Text(ProgressLabel::SpanDestino));
                    }, source);
                    // A share or a NAS may say NTFS and still round the times
                    // it stores: the first copies that get there show by how
                    // much, and the rest of its copies are compared within that.
                    if (copied && !volume.fatTimes && timeStep.Teaches(stamped) &&
                        pass.FinishCopies(view.Text(ProgressLabel::spanFuente))) {
                        std::optional<std::int64_t> stored;
                        Skip([&] { stored = host.GetStoredTime(target); });
                        timeStep.Learn(stamped, stored);
                        volume.step = timeStep.step();
                    }
                }
            } else {
                view.SetText(ProgressLabel::SpanDestino, kNoChange);
            }
            host.YieldEvents();
        }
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
