/*
 * Answers the location lists' file system questions: which drives exist, what a folder holds, and
 * the stored spelling of a typed folder path. Every search goes through Search, which passes the
 * path through SystemPath before FindFirst. Failures become HostError, either through
 * FailLocation's mapping of the Win32 code or as a fixed path or device error. ListFolder,
 * ResolveFolder and ListDrives each hold a QuietErrors for their whole run, so an empty drive
 * fails with a code and shows no system box.
 */
#include <cwctype>
#include <string>
#include <vector>

#include "host/LocationQueries.h"
#include "host/Win32Host.h"
#include "host/Win32Support.h"

// What the location lists ask of the file system: the drives, a folder's
// entries, a typed path resolved. Called on a list's reader thread.

namespace merovel {

using namespace win32;

namespace {

// Maps the Win32 code to a location error and throws it, so callers see the host's error numbers
// rather than raw system codes.
[[noreturn]] void FailLocation(DWORD code) { throw HostError(Win32Host::LocationErrorFor(code)); }

// Keeps "insert a disk" boxes away while an empty drive is looked at.
class QuietErrors {
public:
    // The previous thread mode is saved here and restored by the destructor, so nested scopes
    // unwind to the mode each one found.
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_); }
    ~QuietErrors() { SetThreadErrorMode(previous_, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD previous_ = 0;
};

}  // namespace

HANDLE Win32Locations::FindFirst(LPCWSTR path, FINDEX_INFO_LEVELS level, LPVOID data,
                                 FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
    return FindFirstFileExW(path, level, data, search, filter, flags);
}

// A folder deeper than MAX_PATH is searched through the \\?\ form: Windows 7
// refuses a plain path that long.
HANDLE Win32Locations::Search(const std::wstring& spec, WIN32_FIND_DATAW& data, DWORD flags) {
    return OrNull(FindFirst(SystemPath(spec).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                            nullptr, flags));
}

std::wstring Win32Locations::CurrentFolder() {
    // Asked with no buffer, the call returns the size including the terminator; the second call
    // returns the length without it, so the resize drops the trailing null (C:\Work: 8, then 7).
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    folder.resize(GetCurrentDirectoryW(size, &folder[0]));
    return folder;
}

std::vector<FolderEntry> Win32Locations::ListFolder(const std::wstring& folder) {
    QuietErrors quiet;
    std::wstring spec = folder;
    if (spec.back() != L'\\') spec += L'\\';
    spec += L'*';
    WIN32_FIND_DATAW data;
    FindHandle find(Search(spec, data, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        const DWORD code = GetLastError();
        // An empty root has no "." or "..", so nothing at all is found there.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
            // The empty list is returned only when the folder itself exists as a directory;
            // otherwise the search's code is reported.
            const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return {};
        }
        FailLocation(code);
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({name, data.dwFileAttributes});
    } while (FindNextFileW(find.get(), &data));
    // The loop stops at the first failing FindNextFileW; any code other than ERROR_NO_MORE_FILES
    // throws, discarding the entries already read.
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) FailLocation(code);
    return entries;
}

// C:\x gives 3; \\srv\share\x gives 12, past the share's backslash; \\srv\share gives its whole
// length. A missing server name (\\\x) or share name (\\srv\\x) gives 0.
std::size_t RootLength(const std::wstring& full) {
    if (full.size() >= 3 && std::iswalpha(full[0]) && full[1] == L':' && full[2] == L'\\')
        return 3;
    if (full.compare(0, 2, L"\\\\") == 0) {
        const std::size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2) return 0;
        const std::size_t share = full.find(L'\\', server + 1);
        if (share == server + 1) return 0;
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    return 0;
}

std::wstring Win32Locations::ResolveFolder(const std::wstring& path) {
    if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos)
        throw HostError(err::kPathNotFound);
    // With no buffer the call returns the size including the terminator; the second returns the
    // length without it.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) throw HostError(err::kPathNotFound);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, &full[0], nullptr));

    const std::size_t rootLength = RootLength(full);
    if (rootLength == 0) throw HostError(err::kPathNotFound);
    std::wstring resolved = full.substr(0, rootLength);
    if (resolved.back() != L'\\') resolved += L'\\';
    if (resolved[1] == L':') resolved[0] = std::towupper(resolved[0]);
    if (GetDriveTypeW(resolved.c_str()) == DRIVE_NO_ROOT_DIR)
        throw HostError(err::kDeviceUnavailable);

    QuietErrors quiet;
    std::size_t start = rootLength;
    while (start < full.size()) {
        std::size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos) end = full.size();
        if (end > start) {
            WIN32_FIND_DATAW data;
            const std::wstring candidate = resolved + full.substr(start, end - start);
            FindHandle find(Search(candidate, data, 0));
            if (!find) FailLocation(GetLastError());
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                throw HostError(err::kPathNotFound);
            resolved += data.cFileName;
            resolved += L'\\';
        }
        start = end + 1;
    }
    if (resolved.size() > RootLength(resolved)) resolved.pop_back();
    return resolved;
}

// Labels are read from fixed and RAM drives only: asking a removable, optical
// or network drive can spin a disk up or wait on the network.
std::vector<DriveEntry> Win32Locations::ListDrives() {
    QuietErrors quiet;
    std::vector<DriveEntry> drives;
    const DWORD mapped = GetLogicalDrives();
    // Bit i of the mask stands for letter A plus i; the letter is kept in lower case, and the
    // label stays empty unless it is read.
    for (int i = 0; i < 26; ++i) {
        if (!(mapped & (1u << i))) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
        DriveEntry drive;
        drive.letter = static_cast<wchar_t>(L'a' + i);
        const UINT type = GetDriveTypeW(root);
        wchar_t label[MAX_PATH + 1] = L"";
        if ((type == DRIVE_FIXED || type == DRIVE_RAMDISK) &&
            GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
            drive.label = label;
        drives.push_back(drive);
    }
    return drives;
}

}  // namespace merovel
