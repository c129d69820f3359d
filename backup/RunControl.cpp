#include "backup/RunControl.h"

#include <exception>
#include <new>

#include "backup/CopyPass.h"
#include "backup/ProgressRelay.h"
#include "backup/Texts.h"

namespace merovel {

namespace {

const wchar_t kClipName[] = L"\\filecopy.avi";
const wchar_t kClipFilter[] = L"avi (*.avi)|*.avi";
constexpr int kGapTwips = 200;

// What the window grows by during a run, and shrinks back by after it.
int RunGrowthTwips(RunWindow& window) {
    return window.AnimationHeightTwips() + window.RunBarHeightTwips() + kGapTwips;
}

// The count, then the first files with their reasons, so that the user
// knows what to do about each; first of all, a device that did not keep
// what it was given.
std::wstring NotCopiedText(const RunTotals& totals) {
    const std::uint64_t count = totals.failedCopies;
    std::wstring text;
    if (totals.unverified == 1) text = std::wstring(texts::kDeviceFailedOne) + L"\n\n";
    if (totals.unverified > 1) {
        text = texts::Fill(texts::kDeviceFailedMany, {std::to_wstring(totals.unverified)}) + L"\n\n";
    }
    text += count == 1 ? std::wstring(texts::kNotCopiedOne)
                       : texts::Fill(texts::kNotCopiedMany, {std::to_wstring(count)});
    text += L"\n";
    for (const NotCopied& file : totals.notCopied) text += L"\n" + file.name + L": " + file.reason;
    if (count > totals.notCopied.size()) {
        text += L"\n" + texts::Fill(texts::kAndMore, {std::to_wstring(count - totals.notCopied.size())});
    }
    return text;
}

// What the user is told of a failure the pass has no policy for. what()
// comes in no known code page: only its ASCII is shown as it is.
std::wstring UnexpectedText(HostServices& host, const std::exception& failure) {
    std::wstring detail;
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        detail = host.ErrorText(err::kOutOfMemory);
    } else {
        for (const char* c = failure.what(); c != nullptr && *c != '\0'; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            detail += byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
        }
    }
    return texts::Fill(texts::kUnexpected, {detail.empty() ? std::wstring() : L" (" + detail + L")"}) + L"\n" +
           texts::kNothingDamaged;
}

// Nothing the pass did after such a failure can be trusted, so the run ends
// as Cancel ends it: copies not yet finished go with the process, the old
// ones stay, and the destination is not stored.
void EndUnexpected(HostServices& host, const std::exception& failure) {
    try {
        host.ShowMessage(UnexpectedText(host, failure), kButtonsOk | kIconExclamation,
                         std::wstring(texts::kNotice));
    } catch (const std::exception&) {
        // Not even the box could be had: the exit code still tells.
    }
    host.EndProcess(kExitStopped);
}

}  // namespace

void CargarArchivos(RunWindow& window, HostServices& host) {
    window.DisableStart();
    const Lista p = window.Parametros();
    RunTotals& totals = window.Totals();
    // The pass runs away from the window, which shows its texts as they come:
    // a device that stalls a call then stalls the pass, never the window.
    ProgressRelay relay(window.Progress());
    try {
        host.RunOffWindow([&] { procesa(host, relay, totals, p[1], p[2]); }, [&] { relay.Deliver(); });
    } catch (...) {
        relay.Deliver();
        throw;
    }
    relay.Deliver();
    window.Progress().ShowNow();
}

void CmdIniciar_Click(RunWindow& window, HostServices& host) {
    // The fields are read once, here: the pass and the settings file both get
    // what the user started with, whatever happens to the window meanwhile.
    window.LockLocations();
    const std::wstring typedSource = window.FieldText(0);
    const std::wstring typedDestination = window.FieldText(1);
    Skip([&] {
        window.SetHeightTwips(window.HeightTwips() + RunGrowthTwips(window));
    });

    // Each field is one whole path: a comma inside it is part of a name.
    Lista& p = window.Parametros();
    p = Lista{std::wstring(), TrimSpaces(typedSource), TrimSpaces(typedDestination), texts::kCaption};
    // A destination of backslashes only names no folder (one alone is the root).
    const bool noFolder =
        p[2].size() > 1 && p[2].find_first_not_of(L'\\') == std::wstring::npos;
    if (p[1].empty() || p[2].empty() || noFolder) {
        host.ShowMessage(texts::kMissing, kButtonsOk);
        host.EndProcess(kExitStopped);
    }
    window.SetCaption(p[3]);

    // Names go straight after the destination: one backslash ends it, however
    // many were typed.
    p[2].erase(p[2].find_last_not_of(L'\\') + 1);
    p[2] += L'\\';
    p[2] = host.ToUpper(p[2]);

    std::wstring carpeta, nombre, designator;
    Skip([&] { PartesRuta(p[2], carpeta, nombre, designator); });

    // A drive test that fails counts as an invalid drive.
    std::wstring type;
    Skip([&] { type = TipoDrive(host, designator); });
    if (type.empty()) {
        host.ShowMessage(texts::Fill(texts::kBadDrive, {designator}), kButtonsOk);
        host.EndProcess(kExitStopped);
    }

    Skip([&] {
        FileNameHolder& dialog = window.CommonDialog1();
        dialog.Filter = kClipFilter;
        dialog.FileName = host.AppFolder() + kClipName;
        window.PlayClip(dialog.FileName);
    });

    // A pass that failed outside its own error policy did not end as it
    // should; one that failed as no policy foresees ends the process here.
    bool passEnded = false;
    try {
        passEnded = Skip([&] { CargarArchivos(window, host); });
    } catch (const std::exception& failure) {
        EndUnexpected(host, failure);
    }
    if (!passEnded) window.Totals().stopped = true;

    Skip([&] {
        window.SetHeightTwips(window.HeightTwips() - RunGrowthTwips(window));
    });

    Skip([&] { window.GuardaDatos(typedDestination); });
    const RunTotals& totals = window.Totals();
    // A folder of folders only copies nothing, which would otherwise look
    // like a backup with nothing to do.
    if (totals.foldersOnly && totals.failedCopies == 0 && !totals.stopped) {
        Skip([&] {
            host.ShowMessage(texts::kFoldersOnly, kButtonsOk | kIconInformation, std::wstring(texts::kNotice));
        });
    }
    if (totals.failedCopies > 0) {
        Skip([&] {
            host.ShowMessage(NotCopiedText(totals), kButtonsOk | kIconExclamation,
                             std::wstring(texts::kNotice));
        });
    }
    host.EndProcess(totals.stopped ? kExitStopped
                    : totals.failedCopies > 0 ? kExitIncomplete
                                              : kExitComplete);
}

}  // namespace merovel
