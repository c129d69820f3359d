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

// The folder part of a path with its separator (\ or /), ready to take a
// name: "C:" for "C:name", empty for a bare name.
std::wstring FolderOf(const std::wstring& path);
// The name after the folder part.
std::wstring NameOf(const std::wstring& path);
// Whether path names its place in full: a drive and its root (C:\ or C:/),
// or a share (\\server\...).
bool IsAbsolute(const std::wstring& path);
// ASCII letters upper-cased, for names that are ASCII by nature (file
// systems, devices). File names are upper-cased by the host's invariant
// rule (HostServices::ToUpper), as the file systems compare them.
std::wstring UpperAscii(std::wstring text);

}  // namespace merovel
