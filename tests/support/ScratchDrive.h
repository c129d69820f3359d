#pragma once

#include <string>

#include "host/Win32.h"

namespace merovel::test {

// A drive letter defined at run time through Wine's mount manager, as its
// configuration tool does, for a folder (and, optionally, the Unix device
// the folder's file system lives on, from which Wine names the file system).
// Removed again when the object goes. Only under Wine.
class ScratchDrive {
public:
    // folder: a Windows path without trailing backslash; device: a Unix path.
    ScratchDrive(const std::wstring& folder, ULONG type, const std::string& device = std::string());
    ~ScratchDrive();
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    // Empty when the system could not define one.
    std::wstring Root() const { return letter_ ? std::wstring{letter_, L':', L'\\'} : L""; }

private:
    bool Define(ULONG type, const char* target, const std::string& device);

    wchar_t letter_ = 0;
};

}  // namespace merovel::test
