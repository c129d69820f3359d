#pragma once

// What the location lists ask of the file system, answered by the Win32 host
// (host/Win32Locations.cpp). Any of these may wait seconds on a drive (a
// share whose server is gone, a disk spinning up): the lists ask them on a
// thread of their own while the window is served (host/WindowThread.h).
// Failures throw HostError with the numbers of Win32Host::LocationErrorFor.

#include <cstddef>
#include <string>
#include <vector>

#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel {

// The system's directory search as the lists' queries call it; a test may put
// one in its place that refuses what an older Windows refuses, or stalls.
struct DirectorySearch {
    using Find = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID,
                                 DWORD);
    using Volume = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Find find;
    static Volume volume;  // for the drives' labels
};

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
};

struct DriveEntry {
    wchar_t letter = 0;  // lower case
    std::wstring label;  // empty when not read or none
};

// The current folder of the process.
std::wstring CurrentFolder();
// The full path of an existing folder, each name spelled as the file system
// has it, without a trailing backslash but for a root. Relative paths and a
// bare drive ("d:") resolve as the system does.
std::wstring ResolveFolder(const std::wstring& path);
// Every entry of folder but "." and "..".
std::vector<FolderEntry> ListFolder(const std::wstring& folder);
// The mapped drives in letter order. Labels are read from fixed and RAM
// drives only: asking a removable, optical or network drive can spin a disk
// up or wait on the network.
std::vector<DriveEntry> ListDrives();
// Length of the root of a full path: "C:\" or "\\server\share\"; 0 for none.
std::size_t RootLength(const std::wstring& full);

}  // namespace merovel
