#pragma once

#include <string>

#include "host/HostServices.h"

namespace merovel {

// The last destination, one line in Merovel.ini beside the program.
void GuardaDatos(HostServices& host, const std::wstring& destination);
void LeerDatos(HostServices& host, std::wstring& Linea);

// Source and destination prefilled from a "/s<source>,<destination>" command line.
struct Prefill {
    bool fromCommandLine = false;
    std::wstring source;
    std::wstring destination;
};
// Reads the settings file when the command line names a source but no destination.
Prefill ReadPrefill(HostServices& host, std::wstring& Linea);

}  // namespace merovel
