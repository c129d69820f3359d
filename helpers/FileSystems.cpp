#include "helpers/FileSystems.h"

#include "helpers/Paths.h"

// Names of file systems are ASCII; the user's locale has no say in them.

namespace merovel {

bool IsFat(const std::wstring& fileSystem) {
    return UpperAscii(fileSystem).compare(0, 3, L"FAT") == 0;
}

bool IsFatFamily(const std::wstring& fileSystem) {
    return IsFat(fileSystem) || UpperAscii(fileSystem) == L"EXFAT";
}

}  // namespace merovel
