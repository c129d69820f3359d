#include "host/Win32Volumes.h"

#include <algorithm>

#include "host/Win32Support.h"

namespace merovel::win32::volumes {

namespace {

// The root of the volume that holds path. Under Wine this walks the path up
// to its mount, a call for each folder; on a share, a round trip for each.
std::wstring RootOf(const std::wstring& path) {
    std::wstring root(path.size() + MAX_PATH, L'\0');
    if (!GetVolumePathNameW(SystemPath(path).c_str(), &root[0], static_cast<DWORD>(root.size()))) FailLast();
    root.resize(root.find(L'\0'));
    return root;
}

}  // namespace

// The pass asks this once a run of its destination and of its source, and
// stamps its copies by the answer it got (see CopyBatch::StampAsFat).
std::wstring FileSystemName(const std::wstring& path) {
    const std::wstring root = RootOf(path);
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        FailLast();
    }
    return name;
}

// What the user may write: GetDiskFreeSpaceExW's first answer takes a disk
// quota into account, the volume's own free bytes do not. A volume of no
// size at all says nothing of its room (fusefat under Wine tells 0 of both).
std::int64_t FreeBytes(const std::wstring& folder) {
    ULARGE_INTEGER callers{}, size{};
    if (!GetDiskFreeSpaceExW(SystemPath(folder).c_str(), &callers, &size, nullptr)) FailLast();
    if (size.QuadPart == 0) Fail(ERROR_NOT_SUPPORTED);
    return static_cast<std::int64_t>(std::min<ULONGLONG>(callers.QuadPart, INT64_MAX));
}

std::int64_t ClusterBytes(const std::wstring& folder) {
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    std::wstring root;
    if (!Skip([&] { root = RootOf(folder); }) ||
        !GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &clusters)) {
        return 0;
    }
    return static_cast<std::int64_t>(sectors) * bytes;
}

bool Compressed(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast();
    return (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
}

int DriveType(const std::wstring& designator) {
    if (designator.empty()) return static_cast<int>(GetDriveTypeW(nullptr));
    std::wstring root = designator;
    if (root.size() == 2 && root[1] == L':') root += L'\\';
    return static_cast<int>(GetDriveTypeW(root.c_str()));
}

// FAT keeps local times: its limits move with the time zone, as they do for
// the FAT driver itself. Found once a process: a FAT pass asks for every file.
std::int64_t NearestFatTime(std::int64_t time) {
    const auto utcOf = [](const SYSTEMTIME& local) {
        FILETIME localTime, utc;
        SystemTimeToFileTime(&local, &localTime);
        LocalFileTimeToFileTime(&localTime, &utc);
        return ToInt64(utc);
    };
    static const std::int64_t first = utcOf(SYSTEMTIME{1980, 1, 2, 1, 0, 0, 0, 0});
    static const std::int64_t last = utcOf(SYSTEMTIME{2107, 12, 6, 31, 23, 59, 58, 0});
    return time < first ? first : time > last ? last : time;
}

}  // namespace merovel::win32::volumes
