#include "host/Win32Host.h"

#include <algorithm>

#include "host/Win32Volumes.h"
#include "host/WindowThread.h"

// What the parts of the host do not own: message boxes, system errors to
// error numbers (the pass's and the location lists'), the volume questions
// as the pass asks them, and the end of the process. The threads (the one a
// pass runs on, those that flush copies, a list's reader) and the one way
// the window's thread waits are in Win32Threads.cpp, what the location lists
// ask of the file system in Win32Locations.cpp.

namespace merovel {

using namespace win32;

namespace {

// The cloud files' codes (winerror.h), which older SDK headers lack.
constexpr DWORD kCloudSyncRootMetadataCorrupt = 358;
constexpr DWORD kCloudProviderNotRunning = 362;
constexpr DWORD kCloudMetadataCorrupt = 363;
constexpr DWORD kCloudNotInSync = 377;
constexpr DWORD kCloudNotSupported = 379;
constexpr DWORD kCloudInvalidRequest = 380;
constexpr DWORD kCloudValidationFailed = 383;
constexpr DWORD kCloudAuthenticationFailed = 386;
constexpr DWORD kCloudInsufficientResources = 387;
constexpr DWORD kCloudNetworkUnavailable = 388;
constexpr DWORD kCloudUnsuccessful = 389;
constexpr DWORD kCloudInUse = 391;
constexpr DWORD kCloudRequestAborted = 393;
constexpr DWORD kCloudPropertyCorrupt = 394;
constexpr DWORD kCloudAccessDenied = 395;
constexpr DWORD kCloudRequestCanceled = 398;
constexpr DWORD kCloudProviderTerminated = 404;
constexpr DWORD kCloudRequestTimeout = 426;

struct ErrorMapping {
    DWORD win32;
    int number;
};

constexpr ErrorMapping kErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, err::kFileNotFound},
    {ERROR_PATH_NOT_FOUND, err::kPathNotFound},
    {ERROR_ACCESS_DENIED, err::kPermissionDenied},
    {ERROR_SHARING_VIOLATION, err::kFileInUse},
    {ERROR_LOCK_VIOLATION, err::kFileInUse},
    {ERROR_WRITE_PROTECT, err::kPermissionDenied},
    {ERROR_INVALID_NAME, err::kBadFileName},
    {ERROR_BAD_PATHNAME, err::kBadFileName},
    {ERROR_FILENAME_EXCED_RANGE, err::kBadFileName},
    {ERROR_DIRECTORY, err::kBadFileName},
    {ERROR_NOT_READY, err::kDiskNotReady},
    {ERROR_INVALID_DRIVE, err::kDeviceUnavailable},
    {ERROR_BAD_NETPATH, err::kDeviceUnavailable},
    {ERROR_BAD_NET_NAME, err::kDeviceUnavailable},
    {ERROR_DEV_NOT_EXIST, err::kDeviceUnavailable},
    {ERROR_DISK_FULL, err::kDiskFull},
    {ERROR_HANDLE_DISK_FULL, err::kDiskFull},
    {ERROR_ALREADY_EXISTS, err::kFileExists},
    {ERROR_FILE_EXISTS, err::kFileExists},
    {ERROR_CRC, err::kDeviceIo},
    {ERROR_READ_FAULT, err::kDeviceIo},
    {ERROR_WRITE_FAULT, err::kDeviceIo},
    {ERROR_GEN_FAILURE, err::kDeviceIo},
    {ERROR_IO_DEVICE, err::kDeviceIo},
    {ERROR_NOT_ENOUGH_MEMORY, err::kOutOfMemory},
    {ERROR_OUTOFMEMORY, err::kOutOfMemory},
    {ERROR_TOO_MANY_OPEN_FILES, err::kTooManyFiles},
    {ERROR_HANDLE_EOF, err::kPastEndOfFile},
    {kCloudProviderNotRunning, err::kCloudNotRunning},
    {kCloudProviderTerminated, err::kCloudNotRunning},
    {kCloudNetworkUnavailable, err::kCloudUnreachable},
    {kCloudRequestTimeout, err::kCloudUnreachable},
    {kCloudAuthenticationFailed, err::kCloudSignIn},
    {kCloudAccessDenied, err::kCloudSignIn},
    {kCloudSyncRootMetadataCorrupt, err::kCloudFailed},
    {kCloudMetadataCorrupt, err::kCloudFailed},
    {kCloudNotInSync, err::kCloudFailed},
    {kCloudNotSupported, err::kCloudFailed},
    {kCloudInvalidRequest, err::kCloudFailed},
    {kCloudValidationFailed, err::kCloudFailed},
    {kCloudInsufficientResources, err::kCloudFailed},
    {kCloudUnsuccessful, err::kCloudFailed},
    {kCloudInUse, err::kCloudFailed},
    {kCloudRequestAborted, err::kCloudFailed},
    {kCloudPropertyCorrupt, err::kCloudFailed},
    {kCloudRequestCanceled, err::kCloudFailed},
};

}  // namespace

const wchar_t Win32Host::kAppTitle[] = L"Merovel";

int win32::ErrorNumberFor(DWORD code) {
    for (const ErrorMapping& m : kErrorTable) {
        if (m.win32 == code) return m.number;
    }
    return err::kPathFileAccess;
}

Win32Host::Win32Host() = default;
Win32Host::~Win32Host() = default;

int Win32Host::ErrorNumberFor(unsigned long win32Error) { return win32::ErrorNumberFor(win32Error); }

// The location lists only ever look for a folder, one the user picked or
// typed. There "the system cannot find the file" (ERROR_FILE_NOT_FOUND, what
// a search gives for a missing last name), a name that is a file or cannot
// be one, and any other failure of the search all mean that no such folder
// is there: 76, "No se ha encontrado la ruta de acceso". The table above
// serves the pass, whose missing file (53) is not its missing folder (76).
// A drive that is gone, not ready or refused is said as the pass says it.
int Win32Host::LocationErrorFor(unsigned long win32Error) {
    switch (win32Error) {
    case ERROR_NOT_READY:
        return err::kDiskNotReady;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return err::kDeviceUnavailable;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return err::kPermissionDenied;
    default:
        return err::kPathNotFound;
    }
}

std::wstring Win32Host::AppFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) FailLast();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring Win32Host::CommandLine() { return ArgumentsOf(GetCommandLineW()); }

// The program name ends at its closing quote, or else at the first blank.
std::wstring Win32Host::ArgumentsOf(const std::wstring& commandLine) {
    std::size_t i = 0;
    if (i < commandLine.size() && commandLine[i] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        i = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t') ++i;
    }
    while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t')) ++i;
    return commandLine.substr(i);
}

int Win32Host::ShowMessage(const std::wstring& text, int buttons,
                           const std::optional<std::wstring>& title) {
    const std::wstring caption = title ? *title : std::wstring(kAppTitle);
    int answer = 0;
    runner_.OnWindowThread([&] {
        DWORD error = ERROR_SUCCESS;
        const HWND window = runner_.Window();
        if (window) SendMessageW(window, kBoxWaitingMessage, static_cast<WPARAM>(buttons), 1);
        runner_.LetSleepDuring([&] {
            answer = MessageBoxW(window, text.c_str(), caption.c_str(), static_cast<UINT>(buttons));
            if (answer == 0) error = GetLastError();
        });
        if (window) SendMessageW(window, kBoxWaitingMessage, static_cast<WPARAM>(buttons), 0);
        if (answer == 0) Fail(error);
    });
    return answer;
}

std::wstring Win32Host::ErrorText(int number) { return StandardErrorText(number); }

void Win32Host::EndProcess(int exitCode) {
    runner_.EndRunningPass(exitCode);
    batch_.Discard();
    ExitProcess(static_cast<UINT>(exitCode));
}

void Win32Host::MakeFolder(const std::wstring& path) {
    if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    // A drive that does not exist is a missing path here, not a missing file.
    Fail(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
}

std::wstring Win32Host::FileSystemName(const std::wstring& path) { return volumes::FileSystemName(path); }

std::int64_t Win32Host::NearestFatTime(std::int64_t time) { return volumes::NearestFatTime(time); }

int Win32Host::GetDriveType(const std::wstring& designator) { return volumes::DriveType(designator); }

std::int64_t Win32Host::FreeBytes(const std::wstring& folder) { return volumes::FreeBytes(folder); }

// A file takes whole clusters. GetDiskFreeSpaceW tells the volume's, but
// Wine tells 4 KiB for every volume, and a share tells what its server
// likes: a file of one byte of our own shows what a file really takes. On
// NTFS a file that small may live in its folder's record and take no
// cluster: the larger of the two holds. A compressed folder may hold more
// than the lengths: 0.
std::int64_t Win32Host::ClusterBytes(const std::wstring& folder) {
    const std::wstring path = EndsWith(folder, L'\\') ? folder : folder + L'\\';
    if (volumes::Compressed(path)) return 0;
    const std::int64_t cluster = std::max(volumes::ClusterBytes(path), batch_.OneByteRoom(path));
    if (cluster <= 0) Fail(ERROR_NOT_SUPPORTED);
    return cluster;
}

std::wstring Win32Host::ToUpper(const std::wstring& text) { return UpperCase(text); }

}  // namespace merovel
