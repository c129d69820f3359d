#pragma once

#include <string>

namespace merovel {

// File systems by the names the system gives them ("NTFS", "FAT32",
// "exFAT"...), in any case: the pass and the host both decide by these.

// FAT, FAT12, FAT16 and FAT32: a file's length is kept in 32 bits.
bool IsFat(const std::wstring& fileSystem);

// FAT of any size, or exFAT: times in 2-second steps and in local time, from
// 1980 to 2107.
bool IsFatFamily(const std::wstring& fileSystem);

}  // namespace merovel
