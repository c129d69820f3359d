/*
 * Test helpers that give each test its own folder under the system temporary folder, and read,
 * write, time-stamp and list files through the Win32 API directly, so results can be compared with
 * a host's answers. TempFolder creates the folder when constructed, hands out paths inside it and
 * removes the whole tree when destroyed. Failures go through Check with a label naming the failing
 * call.
 */
#include "TempFolder.h"

#include "host/HostServices.h"
#include "support/Files.h"

#include <algorithm>
#include <stdexcept>

namespace merovel::test {

TempFolder::TempFolder() {
    // Process id plus this counter keeps apart the folders of one run and those of parallel runs;
    // a tree left by an earlier process with the same id and count is removed first.
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH + 1];
    Check(GetTempPathW(MAX_PATH + 1, temp) != 0, "GetTempPathW");
    path_ = std::wstring(temp) + L"merovel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + L"\\";
    RemoveTree(path_.substr(0, path_.size() - 1));
    Check(CreateDirectoryW(path_.c_str(), nullptr) != 0, "CreateDirectoryW");
}

TempFolder::~TempFolder() { RemoveTree(path_.substr(0, path_.size() - 1)); }

std::wstring TempFolder::MakeFile(const std::wstring& name, const std::string& content,
                                  DWORD attributes) const {
    const std::wstring path = path_ + name;
    WriteBytes(path, content);
    // Attributes are set only after the content is written, so a read-only file can still be
    // filled; 0 leaves the file as created.
    if (attributes != 0) Check(SetFileAttributesW(path.c_str(), attributes) != 0, "attributes");
    return path;
}

std::wstring TempFolder::MakeFolder(const std::wstring& name, DWORD attributes) const {
    const std::wstring path = path_ + name;
    Check(CreateDirectoryW(path.c_str(), nullptr) != 0, "CreateDirectoryW");
    if (attributes != 0) {
        Check(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_DIRECTORY) != 0,
              "attributes");
    }
    return path + L"\\";
}

std::string ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "open for reading");
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    // Stops at end of file, where ReadFile succeeds with 0 bytes, or on a read error, in which
    // case what was read so far is returned.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        content.append(buffer, got);
    }
    CloseHandle(file);
    return content;
}

void WriteBytes(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "open for writing");
    DWORD written = 0;
    // Empty content skips WriteFile, leaving written at 0 so the check below still passes; the
    // handle is closed before Check either way.
    const bool ok = content.empty() ||
                    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr);
    CloseHandle(file);
    Check(ok && written == content.size(), "write");
}

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names = Listed(folder + L"*");
    std::sort(names.begin(), names.end());
    return names;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& b : bytes) {
        // Linear congruential step in unsigned arithmetic, wrapping at the type's width; each byte
        // keeps the low 8 bits of value shifted right by 16.
        value = value * 1103515245u + 12345u;
        b = static_cast<char>(value >> 16);
    }
    return bytes;
}

void SetModifiedTime(const std::wstring& path, std::int64_t time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "open for times");
    FILETIME t;
    // FILETIME splits the 64-bit count into 32-bit halves: 2^32 + 5 gives low 5 and high 1.
    t.dwLowDateTime = static_cast<DWORD>(time);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
    const bool ok = SetFileTime(file, nullptr, nullptr, &t) != 0;
    CloseHandle(file);
    Check(ok, "SetFileTime");
}

void ListAll(HostServices& host, const std::wstring& folder) {
    for (std::wstring name = host.ListFirst(folder, kMaskAll); !name.empty();
         name = host.ListNext()) {
        // Names come back relative to folder, which carries its trailing backslash; an empty name
        // ends the listing, and the attributes read are dropped.
        host.GetAttributes(folder + name);
    }
}

int ErrorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HostError& e) {
        // Only HostError becomes its number; any other exception passes through.
        return e.number();
    }
    return 0;
}

}  // namespace merovel::test
