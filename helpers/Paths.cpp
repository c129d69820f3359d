/*
 * Splits paths into folder, name and drive, splits text into a 1-based field list, trims spaces,
 * upper-cases ASCII, and asks the host whether a path exists or what its drive is. PartesRuta and
 * SeparaCampos check length first and throw HostError(kOverflow) on texts over kMaxText
 * characters.
 */
#include "helpers/Paths.h"

namespace merovel {

namespace {

// Positions are 16-bit in this program's path handling; longer texts overflow.
constexpr std::size_t kMaxText = 32767;

void CheckLength(const std::wstring& text) {
    if (text.size() > kMaxText) throw HostError(err::kOverflow);
}

}  // namespace

std::wstring TrimSpaces(const std::wstring& text) {
    const auto first = text.find_first_not_of(L' ');
    // Covers an empty or all-space text; past this point find_last_not_of cannot return npos.
    if (first == std::wstring::npos) return std::wstring();
    const auto last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    // The separator is kept so a name can be appended: "C:\a\b.txt" gives "C:\a\".
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    // A drive-relative path such as "C:x" has no separator, so its folder part is "C:".
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return std::wstring();
}

// For example, "C:\a\b.txt" gives "b.txt", "C:x" gives "x", and "x" gives "x".
std::wstring NameOf(const std::wstring& path) { return path.substr(FolderOf(path).size()); }

bool IsAbsolute(const std::wstring& path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    // A path shorter than two characters compares unequal here, so it is not absolute.
    return drive || path.compare(0, 2, L"\\\\") == 0;
}

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

void PartesRuta(const std::wstring& ruta, std::wstring& carpeta, std::wstring& nombre,
                std::wstring& drive) {
    CheckLength(ruta);
    std::wstring folder;
    std::wstring name = ruta;
    // Unlike FolderOf, only a backslash splits, and carpeta drops it: "C:\a\b" gives "C:\a", "b"
    // and "C:".
    const auto slash = ruta.rfind(L'\\');
    if (slash != std::wstring::npos) {
        folder = ruta.substr(0, slash);
        name = ruta.substr(slash + 1);
    }
    carpeta = folder;
    nombre = name;
    if (ruta.size() >= 2 && ruta[1] == L':') drive = ruta.substr(0, 2);
}

Lista SeparaCampos(std::wstring& texto, const std::wstring& sep) {
    CheckLength(texto);
    texto = TrimSpaces(texto);
    Lista list;
    if (texto.empty()) return list;
    // An empty entry at 0 makes the fields 1-based.
    list.emplace_back();  // position 0
    std::wstring field;
    for (const wchar_t c : texto) {
        // Only a one-character sep splits. "a,,b" with "," gives "", "a", "", "b", while a
        // trailing empty field is dropped: "a," gives "", "a".
        if (sep.size() == 1 && c == sep[0]) {
            list.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) list.push_back(field);
    return list;
}

bool ExisteRuta(HostServices& host, const std::wstring& path) {
    // kMaskAll also matches folders and hidden or system entries; ExisteArchivo matches normal
    // files only.
    return host.Matches(path, kMaskAll);
}

bool ExisteArchivo(HostServices& host, const std::wstring& path) {
    return host.Matches(path, kMaskNormal);
}

std::wstring TipoDrive(HostServices& host, const std::wstring& drive) {
    switch (host.GetDriveType(drive)) {
    case kDriveRemovable: return L"Removable drive";
    case kDriveFixed: return L"Fixed drive";
    case kDriveRemote: return L"Network drive";
    case kDriveCdRom: return L"CD-ROM drive";
    case kDriveRamDisk: return L"RAM-disk";
    // kDriveUnknown, kDriveNoRoot and any other value fall here.
    default: return std::wstring();
    }
}

}  // namespace merovel
