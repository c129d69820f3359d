#include "backup/CopyPass.h"

#include <cstdint>
#include <vector>

#include "backup/Destination.h"
#include "backup/Pass.h"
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

// Whether the file at source must be copied to target. A probe that fails
// and is passed over counts as a change: a file copied again is better than
// one missed.
bool NeedsCopy(Pass& pass, HostServices& host, Destination& destination,
               const std::wstring& target, const std::wstring& source) {
    // Hidden and system copies count too, or desktop.ini would be copied
    // again on every run.
    bool targetExists = false;
    if (!pass.Run([&] { targetExists = host.Matches(target, kMaskFiles); }) || !targetExists) {
        return true;
    }
    bool changed = true;
    pass.Run([&] { changed = !destination.UpToDate(target, source); });
    return changed;
}

// Counts the file and shows it as the one being copied; returns its length
// (-1: it could not be read).
std::int64_t Announce(Pass& pass, HostServices& host, ProgressView& view, RunTotals& totals,
                      const std::wstring& target) {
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
    return length;
}

// plain: the name still names a file of the destination folder.
void CopyOne(Pass& pass, HostServices& host, ProgressView& view, Destination& destination,
             const std::wstring& source, const std::wstring& target, bool plain,
             std::int64_t length) {
    if (destination.TooLong(length)) {
        // Refused before a byte is written, not after 4 GiB as "disk full".
        pass.Refuse(source, destination.FileSystem() + kTooLarge);
        return;
    }
    std::int64_t stamped = 0;
    const bool copied = pass.Run([&] {
        if (!plain) throw HostError(err::kPathFileAccess);
        stamped = host.CopyFile(view.Text(ProgressLabel::spanFuente),
                                view.Text(ProgressLabel::SpanDestino));
    }, source);
    // A share or a NAS may say NTFS and still round the times it stores: the
    // first copies that get there show by how much, and the rest of its
    // copies are compared within that.
    if (copied && destination.Teaches(stamped) &&
        pass.FinishCopies(view.Text(ProgressLabel::spanFuente))) {
        destination.LearnFrom(target, stamped);
    }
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

        Destination destination(host, pass, cDestino);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::wstring name = candidates[i];
            const std::wstring source = prefix + name;
            view.SetText(ProgressLabel::spanFuente, source);
            const std::wstring target = destination.Target(name);

            switch (destination.Prepare(source)) {
            case Destination::Readiness::GoOn:
                break;
            case Destination::Readiness::Declined:
                totals.stopped = true;
                return;
            case Destination::Readiness::Gone: {
                // This file and the rest are not backed up.
                const std::wstring reason = host.ErrorText(err::kDeviceUnavailable);
                pass.Refuse(source, reason);
                for (std::size_t j = i + 1; j < candidates.size(); ++j) {
                    totals.NoteNotCopied(prefix + candidates[j], reason);
                }
                return;
            }
            }

            const bool plain = IsPlainName(name);
            // Counted as not copied, whatever the target's probes said.
            const bool changed =
                NeedsCopy(pass, host, destination, target, view.Text(ProgressLabel::spanFuente)) ||
                !plain;
            if (changed) {
                const std::int64_t length = Announce(pass, host, view, totals, target);
                pass.SwitchToCopyPolicy();
                host.YieldEvents();
                CopyOne(pass, host, view, destination, source, target, plain, length);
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
