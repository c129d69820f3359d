#include "backup/CopyPass.h"

#include <vector>

#include "helpers/Paths.h"

namespace merovel {

namespace {

const wchar_t kNoChange[] = L"Sin modificacion alguna!";
const wchar_t kShared[] = L"Archivo Compartido.NO COPIADO!";
const wchar_t kNotCopied[] = L" NO COPIADO!";
const wchar_t kCreateQuestion[] = L"No existe directorio Destino... -Desea Crearlo?";
const wchar_t kCreateTitle[] = L"Atención!";
const wchar_t kErrorTitle[] = L"Atención";

struct PassAborted {};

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

// Runs the steps of one pass under its two error policies: the ask policy
// until the first copy is prepared, then the copy policy.
class Pass {
public:
    Pass(HostServices& host, ProgressView& view, RunTotals& totals)
        : host_(host), view_(view), totals_(totals) {}

    // Runs a step; returns false when it failed and was passed over.
    template <class Step>
    bool Run(Step&& step, bool isCopy = false) {
        for (;;) {
            try {
                step();
                return true;
            } catch (const HostError& e) {
                if (copyPolicy_) {
                    OnCopyPolicyFailure(e.number(), isCopy);
                    return false;
                }
                const int answer = host_.ShowMessage(host_.ErrorText(e.number()),
                                                     kButtonsAbortRetryIgnore, kErrorTitle);
                if (answer == kAnswerAbort) throw PassAborted();
                if (answer != kAnswerRetry) return false;
            }
        }
    }

    void SwitchToCopyPolicy() { copyPolicy_ = true; }

private:
    void OnCopyPolicyFailure(int number, bool isCopy) {
        if (number == err::kPermissionDenied) {
            view_.SetText(ProgressLabel::SpanDestino, kShared);
            view_.RepaintDestino();
        } else if (isCopy) {
            // Any other failed copy must not look copied.
            view_.SetText(ProgressLabel::SpanDestino, host_.ErrorText(number) + kNotCopied);
            view_.RepaintDestino();
        }
        if (isCopy) ++totals_.failedCopies;
    }

    HostServices& host_;
    ProgressView& view_;
    RunTotals& totals_;
    bool copyPolicy_ = false;
};

std::vector<std::wstring> ListCandidates(Pass& pass, HostServices& host,
                                         const std::wstring& Origen) {
    std::vector<std::wstring> names;
    std::wstring name;
    pass.Run([&] {
        name = host.ListFirst(Origen, kMaskAll);
        // A source folder that is not there (mistyped, a share out of reach)
        // must not pass for an empty one and end the run without a word.
        if (name.empty() && !ExisteRuta(host, Origen)) throw HostError(err::kPathNotFound);
    });
    while (!name.empty()) {
        if (name != L"." && name != L"..") {
            bool folder = true;  // an entry whose attributes fail is skipped
            pass.Run([&] { folder = (host.GetAttributes(Origen + name) & kAttrDirectory) != 0; });
            if (!folder) names.push_back(name);
        }
        // A listing that cannot go on ends here rather than repeating the last name.
        if (!pass.Run([&] { name = host.ListNext(); })) name.clear();
    }
    return names;
}

}  // namespace

void procesa(HostServices& host, ProgressView& view, RunTotals& totals,
             const std::wstring& Origen, const std::wstring& cDestino) {
    Pass pass(host, view, totals);
    try {
        std::wstring carpeta, nombre, drive;
        const bool hasFolder = Origen.find(L'\\') != std::wstring::npos;
        pass.Run([&] {
            PartesRuta(Origen, carpeta, nombre, drive);
            carpeta = host.ToUpper(carpeta);
        });

        std::vector<std::wstring> candidates;
        if (nombre.empty()) {
            candidates = ListCandidates(pass, host, Origen);
        } else {
            candidates.push_back(nombre);
        }

        for (const std::wstring& name : candidates) {
            // A source with no backslash at all is taken where it is, not at the
            // root; one like \NAME has an empty folder part and lives at the root.
            std::wstring source = carpeta;
            if (hasFolder && (source.empty() || source.back() != L'\\')) source += L'\\';
            source += name;
            view.SetText(ProgressLabel::spanFuente, source);

            bool changed = false;
            const std::wstring target = cDestino + name;
            const bool plain = IsPlainName(name);

            bool folderExists = false;
            pass.Run([&] { folderExists = ExisteRuta(host, cDestino); });
            if (!folderExists) {
                const int answer = host.ShowMessage(kCreateQuestion, kButtonsYesNoExclamation,
                                                    std::wstring(kCreateTitle));
                if (answer != kAnswerYes) return;
                pass.Run([&] { host.MakeFolder(cDestino); });
            }

            bool targetExists = false;
            if (!pass.Run([&] { targetExists = ExisteArchivo(host, target); })) {
                changed = true;
            } else if (!targetExists) {
                changed = true;
            } else {
                const bool compared = pass.Run([&] {
                    const auto targetTime = host.GetModifiedTime(target);
                    changed = targetTime != host.GetModifiedTime(view.Text(ProgressLabel::spanFuente));
                });
                if (!compared) changed = true;
            }
            // Counted as not copied, whatever the target's probes said.
            if (!plain) changed = true;

            if (changed) {
                ++totals.TotalArchivos;
                pass.Run([&] {
                    const auto length = host.GetFileLength(view.Text(ProgressLabel::spanFuente));
                    totals.TotalBytes += length;
                });
                view.SetText(ProgressLabel::SpanDestino, target);
                view.RepaintDestino();
                view.SetText(ProgressLabel::lblnfiles,
                             host.FormatNumber(static_cast<std::int64_t>(totals.TotalArchivos)));
                view.SetText(ProgressLabel::lblnbytes, host.FormatNumber(totals.TotalBytes));
                pass.SwitchToCopyPolicy();
                host.YieldEvents();
                pass.Run([&] {
                    if (!plain) throw HostError(err::kPathFileAccess);
                    host.CopyFile(view.Text(ProgressLabel::spanFuente),
                                  view.Text(ProgressLabel::SpanDestino));
                }, true);
            } else {
                view.SetText(ProgressLabel::SpanDestino, kNoChange);
            }
            host.YieldEvents();
        }
    } catch (const PassAborted&) {
    }
}

}  // namespace merovel
