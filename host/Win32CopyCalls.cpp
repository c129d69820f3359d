/*
 * Wraps the Win32 calls that make and check one copy: opening and reading the source, reading the
 * copy back, flushing, setting times and attributes, renaming the open copy over its target, and
 * asking a name as the file system reports it. The CopyCalls methods hand back ERROR_SUCCESS or
 * the last error code instead of throwing, while WriteAll throws through FailLast. Every path goes
 * through SystemPath before it reaches the system.
 */
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/Win32CopyBatch.h"

// The system calls that make a copy, as the program makes them; a test may
// put others in their place (CopyCalls).

namespace merovel::win32 {

// WriteFile may write less than asked, so it loops until all size bytes are out; a size of zero
// writes nothing.
void WriteAll(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, size, &written, nullptr)) FailLast();
        data += written;
        size -= written;
    }
}

// Moves an open file over target through its handle, rather than with
// MoveFileExW, which would open the file once more.
unsigned long CopyCalls::RenameOver(void* file, const std::wstring& plainTarget, bool replace) {
    const std::wstring target = SystemPath(plainTarget);
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    // FileName is a trailing array, so the buffer holds the header, the name and a terminator: a
    // 10-character target takes 20 name bytes plus 2.
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    // The length counts the name's bytes without its terminator.
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size());
    return SetFileInformationByHandle(file, FileRenameInfo, info, size) ? ERROR_SUCCESS
                                                                         : GetLastError();
}

unsigned long CopyCalls::OpenToRead(const std::wstring& source, void*& file) {
    // FILE_SHARE_DELETE lets another handle rename or delete the source while it is read.
    file = OrNull(CreateFileW(SystemPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file != nullptr ? ERROR_SUCCESS : GetLastError();
}

unsigned long CopyCalls::ReadSource(void* file, void* buffer, unsigned long size,
                                    unsigned long& got) {
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer, size, &read, nullptr);
    // Set even when the read fails.
    got = read;
    return ok ? ERROR_SUCCESS : GetLastError();
}

unsigned long CopyCalls::ReadCopy(void* file, void* buffer, unsigned long size, unsigned long& got) {
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer, size, &read, nullptr);
    got = read;
    // Past the end of a file opened past the cache, some systems say so.
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) return ERROR_SUCCESS;
    return ok ? ERROR_SUCCESS : GetLastError();
}

unsigned long CopyCalls::FlushToDisk(void* file) {
    return FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
}

unsigned long CopyCalls::SetBasics(void* file, std::int64_t creation, std::int64_t access,
                                   std::int64_t written, unsigned long attributes) {
    // ChangeTime stays zero, which leaves that time unchanged.
    FILE_BASIC_INFO basics = {};
    basics.CreationTime.QuadPart = creation;
    basics.LastAccessTime.QuadPart = access;
    basics.LastWriteTime.QuadPart = written;
    basics.FileAttributes = attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &basics, sizeof(basics))
               ? ERROR_SUCCESS
               : GetLastError();
}

unsigned long CopyCalls::ReportedName(const std::wstring& path, std::wstring& name) {
    WIN32_FIND_DATAW data;
    // FindHandle closes the search when it leaves scope; cFileName holds the last name as the file
    // system reports it.
    FindHandle find(OrNull(FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0)));
    if (!find) return GetLastError();
    name = data.cFileName;
    return ERROR_SUCCESS;
}

}  // namespace merovel::win32
