#include "helpers/FileSystems.h"

namespace merovel {

namespace {

// Names of file systems are ASCII; the user's locale has no say in them.
std::wstring UpperAscii(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

}  // namespace

bool IsFat(const std::wstring& fileSystem) {
    return UpperAscii(fileSystem).compare(0, 3, L"FAT") == 0;
}

bool IsFatFamily(const std::wstring& fileSystem) {
    return IsFat(fileSystem) || UpperAscii(fileSystem) == L"EXFAT";
}

}  // namespace merovel
