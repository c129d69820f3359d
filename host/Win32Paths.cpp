#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "helpers/Paths.h"
#include "host/Win32Host.h"

// Paths as the file system calls get them. Without the long-path opt-in of
// the system (LongPathsEnabled, off by default), a plain path stops at
// MAX_PATH: a deep folder, or a temporary name beside a long target, fails
// with "path not found". The \\?\ forms have no such limit but skip the
// system's usual reading of the path, so it is read first the usual way.

namespace merovel {

namespace {

// Below this a plain path works; 248 is what a folder may have (MAX_PATH
// less room for an 8.3 name), files get 260.
constexpr std::size_t kPlainPathLimit = 248;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

std::wstring Win32Host::ExtendedPath(const std::wstring& path) {
    if (path.empty() || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
    // The usual reading: relative parts, "." and "..", "/" and trailing
    // dots and blanks, as every other program sees the same text.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0],
                                         nullptr);
        if (n == 0) return path;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    // A device name (CON, NUL, COM1) stays as it was written.
    if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) return path;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return path;
}

std::wstring Win32Host::SystemPath(const std::wstring& path) { return win32::SystemPath(path); }



std::wstring win32::SystemPath(const std::wstring& path) {
    // A name ending in a dot or a space (from a share, or another system) is
    // another name once read the usual way: informe. is informe. Such a name
    // goes as it is written, after its folder read the usual way.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash + 1 < path.size() &&
        (path.back() == L'.' || path.back() == L' ') && IsAbsolute(path)) {
        const std::wstring name = path.substr(slash + 1);
        const std::wstring folder = Win32Host::ExtendedPath(path.substr(0, slash + 1));
        if (name != L"." && name != L".." && StartsWith(folder, L"\\\\?\\") &&
            win32::EndsWith(folder, L'\\')) {
            return folder + name;
        }
    }
    if (path.size() < kPlainPathLimit && IsAbsolute(path)) return path;
    const std::wstring extended = Win32Host::ExtendedPath(path);
    // Short enough once read: the plain path keeps working as it always has.
    const std::size_t prefix = StartsWith(extended, L"\\\\?\\UNC\\") ? 8 - 2
                               : StartsWith(extended, L"\\\\?\\")    ? 4
                                                                     : 0;
    if (extended.size() - prefix < kPlainPathLimit) return path;
    return extended;
}

// Each name of the path looked up in its folder, and written as found there.
// Not GetLongPathNameW: it leaves a long name as it was typed (under Wine
// C:\USERS\ANA stays so, where the disk keeps C:\users\Ana), and every later
// call with that spelling has the file system search each folder for it.
std::wstring Win32Host::StoredSpelling(const std::wstring& folder) {
    std::size_t root = 0;
    if (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') {
        root = 3;
    } else if (folder.compare(0, 2, L"\\\\") == 0) {  // \\server\share\ as typed
        const std::size_t server = folder.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : folder.find(L'\\', server + 1);
        root = share == std::wstring::npos ? folder.size() : share + 1;
    }
    std::wstring stored = folder.substr(0, root);
    for (std::size_t start = root; start < folder.size();) {
        std::size_t end = folder.find(L'\\', start);
        if (end == std::wstring::npos) end = folder.size();
        const std::wstring name = folder.substr(start, end - start);
        if (!name.empty()) {
            WIN32_FIND_DATAW data;
            win32::FindHandle find(win32::OrNull(FindFirstFileExW(SystemPath(stored + name).c_str(), FindExInfoBasic,
                                                                  &data, FindExSearchNameMatch, nullptr, 0)));
            if (!find) win32::FailLast();
            stored += data.cFileName;
        }
        if (end < folder.size()) stored += L'\\';
        start = end + 1;
    }
    return stored;
}

}  // namespace merovel
