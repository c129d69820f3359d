#pragma once

// What the location lists ask of the file system, handed to them as an
// object (the Win32 one below, or a test's). Any question may wait seconds
// on a drive (a share whose server is gone, a disk spinning up): the lists
// ask on a thread of their own while the window is served
// (host/WindowThread.h), so an object answers from any thread. Failures
// throw HostError with the numbers of Win32Host::LocationErrorFor.

#include <cstddef>
#include <string>
#include <vector>

#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel {

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
};

struct DriveEntry {
    wchar_t letter = 0;  // lower case
    std::wstring label;  // empty when not read or none
};

class LocationQueries {
public:
    virtual ~LocationQueries() = default;
    // The current folder of the process.
    virtual std::wstring CurrentFolder() = 0;
    // The full path of an existing folder, each name spelled as the file
    // system has it, without a trailing backslash but for a root. Relative
    // paths and a bare drive ("d:") resolve as the system does.
    virtual std::wstring ResolveFolder(const std::wstring& path) = 0;
    // Every entry of folder but "." and "..".
    virtual std::vector<FolderEntry> ListFolder(const std::wstring& folder) = 0;
    // The mapped drives in letter order, labels of fixed and RAM drives only.
    virtual std::vector<DriveEntry> ListDrives() = 0;
};

// The system's answers (host/Win32Locations.cpp).
class Win32Locations : public LocationQueries {
public:
    std::wstring CurrentFolder() override;
    std::wstring ResolveFolder(const std::wstring& path) override;
    std::vector<FolderEntry> ListFolder(const std::wstring& folder) override;
    std::vector<DriveEntry> ListDrives() override;

protected:
    // The system's directory search (FindFirstFileExW), which every question
    // about a folder goes through; a test's object may refuse what an older
    // Windows refuses.
    virtual HANDLE FindFirst(LPCWSTR path, FINDEX_INFO_LEVELS level, LPVOID data,
                             FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags);

private:
    HANDLE Search(const std::wstring& spec, WIN32_FIND_DATAW& data, DWORD flags);
};

// Length of the root of a full path: "C:\" or "\\server\share\"; 0 for none.
std::size_t RootLength(const std::wstring& full);

}  // namespace merovel
