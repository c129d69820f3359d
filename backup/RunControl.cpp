#include "backup/RunControl.h"

#include "backup/CopyPass.h"

namespace merovel {

namespace {

const wchar_t kCaption[] = L"Copia de Seguridad";
const wchar_t kMissing[] = L"Faltan Parametros;cFile,cDestino";
const wchar_t kClipName[] = L"\\filecopy.avi";
const wchar_t kClipFilter[] = L"avi (*.avi)|*.avi";
constexpr int kGapTwips = 200;

std::wstring FailedCopiesText(std::uint64_t count) {
    if (count == 1) return L"No se pudo copiar 1 archivo. La copia de seguridad está incompleta.";
    return L"No se pudieron copiar " + std::to_wstring(count) +
           L" archivos. La copia de seguridad está incompleta.";
}

}  // namespace

void CargarArchivos(RunWindow& window, HostServices& host) {
    window.DisableStart();
    Lista& p = window.Parametros();
    procesa(host, window.Progress(), window.Totals(), p[1], p[2]);
}

void CmdIniciar_Click(RunWindow& window, HostServices& host) {
    Skip([&] {
        window.SetHeightTwips(window.HeightTwips() + window.AnimationHeightTwips() + kGapTwips);
    });

    // Each field is one whole path: a comma inside it is part of a name.
    Lista& p = window.Parametros();
    p = Lista{std::wstring(), TrimSpaces(window.FieldText(0)), TrimSpaces(window.FieldText(1)),
              kCaption};
    // A destination of backslashes only names no folder (one alone is the root).
    const bool noFolder =
        p[2].size() > 1 && p[2].find_first_not_of(L'\\') == std::wstring::npos;
    if (p[1].empty() || p[2].empty() || noFolder) {
        host.ShowMessage(kMissing, kButtonsOk);
        host.EndProcess();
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
        host.ShowMessage(L"Drive Destino " + designator + L" No Valido!", kButtonsOk);
        host.EndProcess();
    }

    Skip([&] {
        FileNameHolder& dialog = window.CommonDialog1();
        dialog.Filter = kClipFilter;
        dialog.FileName = host.AppFolder() + kClipName;
        window.PlayClip(dialog.FileName);
    });

    Skip([&] { CargarArchivos(window, host); });

    Skip([&] {
        window.SetHeightTwips(window.HeightTwips() - window.AnimationHeightTwips() - kGapTwips);
    });

    Skip([&] { window.GuardaDatos(); });
    const std::uint64_t failed = window.Totals().failedCopies;
    if (failed > 0) {
        host.ShowMessage(FailedCopiesText(failed), kButtonsOk | kIconExclamation,
                         std::wstring(L"Atención!"));
    }
    host.EndProcess();
}

}  // namespace merovel
