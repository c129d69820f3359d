#pragma once

#include <string>
#include <vector>

#include "host/HostServices.h"

namespace merovel {

// A 1-based list: fields at 1..n, position 0 holds nothing; empty means UBound -1.
using Lista = std::vector<std::wstring>;
inline int UBound(const Lista& list) { return static_cast<int>(list.size()) - 1; }

// Splits ruta at its last backslash; drive keeps its value without a designator.
void PartesRuta(const std::wstring& ruta, std::wstring& carpeta, std::wstring& nombre,
                std::wstring& drive);

// Fields of texto separated by sep; texto is left trimmed of spaces.
Lista SeparaCampos(std::wstring& texto, const std::wstring& sep);

bool ExisteRuta(HostServices& host, const std::wstring& path);
bool ExisteArchivo(HostServices& host, const std::wstring& path);

// Description of the drive's type, or empty when unknown or missing.
std::wstring TipoDrive(HostServices& host, const std::wstring& drive);

// Removes leading and trailing spaces (only spaces, as the fields are trimmed).
std::wstring TrimSpaces(const std::wstring& text);

}  // namespace merovel
