#pragma once

#include <cstdint>
#include <string>

namespace merovel::win32 {

// What the volume that holds a path says of itself. Questions only: none of
// them changes anything, nor keeps an answer for another to read.
namespace volumes {

// "NTFS", "FAT32", "exFAT"...
std::wstring FileSystemName(const std::wstring& path);
// The bytes this user may still write there (a quota counts).
std::int64_t FreeBytes(const std::wstring& folder);
// The cluster the volume says it has; 0 where it cannot say.
std::int64_t ClusterBytes(const std::wstring& folder);
// Whether folder is compressed, so that its files may take less than their lengths.
bool Compressed(const std::wstring& folder);
// Designator such as L"C:"; empty asks for the drive of the current folder.
int DriveType(const std::wstring& designator);
// The nearest time a FAT or exFAT volume holds: 1980 to 2107, local time.
std::int64_t NearestFatTime(std::int64_t time);

}  // namespace volumes

}  // namespace merovel::win32
