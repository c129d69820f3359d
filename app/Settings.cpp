#include "app/Settings.h"

#include "helpers/Paths.h"

namespace merovel {

namespace {

std::wstring SettingsPath(HostServices& host) { return host.AppFolder() + L"\\Merovel.ini"; }

}  // namespace

// Never reported: a missing or unwritable file only loses the remembered destination.
void GuardaDatos(HostServices& host, const std::wstring& destination) {
    // A line break would store only its first line, another folder than the
    // one typed: the destination remembered before is kept instead.
    if (destination.find_first_of(L"\r\n") != std::wstring::npos) return;
    int file = -1;
    Skip([&] { file = host.OpenForOutput(SettingsPath(host)); });
    Skip([&] { host.WriteLine(file, destination); });
    Skip([&] { host.CloseFile(file); });
}

void LeerDatos(HostServices& host, std::wstring& Linea) {
    int file = -1;
    Skip([&] { file = host.OpenForInput(SettingsPath(host)); });
    Skip([&] { Linea = host.ReadLine(file); });
    Skip([&] { host.CloseFile(file); });
}

Prefill ReadPrefill(HostServices& host, std::wstring& Linea) {
    Prefill prefill;
    const std::wstring line = host.CommandLine();
    if (line.compare(0, 2, L"/s") != 0) return prefill;
    const auto comma = line.find(L',');
    if (comma == std::wstring::npos) return prefill;
    prefill.fromCommandLine = true;
    prefill.source = TrimSpaces(line.substr(2, comma - 2));
    prefill.destination = TrimSpaces(line.substr(comma + 1));
    if (prefill.destination.empty()) {
        LeerDatos(host, Linea);
        prefill.destination = TrimSpaces(Linea);
    }
    return prefill;
}

}  // namespace merovel
