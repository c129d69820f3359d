/*
 * Maps a test folder to a spare drive letter through Wine's mount manager and unmaps it when the
 * object is destroyed. The constructor resolves the folder's Unix path with a kernel32 export that
 * exists only under Wine, picks a free letter and asks Define to create the drive. If any of these
 * steps fails, letter_ stays 0 and Root() is empty. The destructor calls Define again with
 * DRIVE_NO_ROOT_DIR and no target.
 */
#include "support/ScratchDrive.h"

#include <cstring>
#include <vector>

#include <winioctl.h>  // after the system header it extends

namespace merovel::test {

namespace {

// The request of Wine's mount manager that defines a drive from Unix paths.
struct UnixDrive {
    // The fixed header of the request. The mount point and device strings follow it in the same
    // buffer and are found through the offsets; an offset of 0 means the string is absent.
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

}  // namespace

ScratchDrive::ScratchDrive(const std::wstring& folder, ULONG type, const std::string& device) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Without the Wine export no drive is made, and Root() stays empty.
    if (unixName == nullptr) return;
    char* target = unixName(folder.c_str());
    if (target == nullptr) return;
    // Tests running side by side each start their search at another letter.
    const DWORD used = GetLogicalDrives();
    // The letters M through Y, 13 in all. For process id 27 the search starts at 'Y' - 27 % 13 =
    // 'X' and then tries 'W', wrapping from 'M' back to 'Y'.
    const DWORD span = L'Y' - L'M' + 1;
    for (DWORD i = 0; i < span; ++i) {
        const wchar_t c = static_cast<wchar_t>(L'Y' - (GetCurrentProcessId() + i) % span);
        if ((used & (1u << (c - L'A'))) == 0) {
            letter_ = c;
            break;
        }
    }
    if (letter_ != 0 && !Define(type, target, device)) letter_ = 0;
    // The name returned by the Wine call is freed from the process heap whether or not a drive was
    // defined.
    HeapFree(GetProcessHeap(), 0, target);
}

ScratchDrive::~ScratchDrive() {
    if (letter_ != 0) Define(DRIVE_NO_ROOT_DIR, nullptr, std::string());
}

bool ScratchDrive::Define(ULONG type, const char* target, const std::string& device) {
    const std::size_t targetSize = target ? std::strlen(target) + 1 : 0;
    const std::size_t deviceSize = device.empty() ? 0 : device.size() + 1;
    // The vector zero-fills the buffer, so the offsets of strings that are left out stay 0.
    std::vector<char> buffer(sizeof(UnixDrive) + targetSize + deviceSize);
    auto* drive = reinterpret_cast<UnixDrive*>(buffer.data());
    drive->size = static_cast<ULONG>(buffer.size());
    drive->type = type;
    drive->letter = static_cast<WCHAR>(letter_ - L'A' + L'a');
    if (target) {
        drive->mountPointOffset = sizeof(UnixDrive);
        std::memcpy(buffer.data() + sizeof(UnixDrive), target, targetSize);
    }
    if (deviceSize != 0) {
        drive->deviceOffset = static_cast<USHORT>(sizeof(UnixDrive) + targetSize);
        std::memcpy(buffer.data() + drive->deviceOffset, device.c_str(), deviceSize);
    }
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    const DWORD defineUnixDrive =
        CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    const bool ok = DeviceIoControl(manager, defineUnixDrive, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, nullptr,
                                    nullptr) != 0;
    CloseHandle(manager);
    return ok;
}

}  // namespace merovel::test
