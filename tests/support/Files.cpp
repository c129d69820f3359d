/*
 * Win32 file helpers for the tests: they raise the last system error, read a whole file, list a
 * folder, delete a tree, make a temporary path for each process and convert text to the ANSI code
 * page. RemoveTree walks a folder through Listed, and FreshTempPath uses RemoveTree to clear what
 * an earlier run with the same process id left behind.
 */
#include "support/Files.h"

#include "host/Win32.h"

#include <stdexcept>

namespace merovel::test {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed, error " +
                                 std::to_string(GetLastError()));
    }
}

std::string ReadAll(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    // Reads in 1 MiB pieces. The loop ends when ReadFile fails or reports zero bytes, which marks
    // the end of the file.
    std::string buffer(1 << 20, '\0');
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        content.append(buffer.data(), got);
    }
    CloseHandle(file);
    return content;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> Listed(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // A missing folder and a pattern that matches nothing both give an empty list.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// Through \\?\ paths, so that a folder a run named NUL or CON goes too.
void RemoveTree(const std::wstring& folder) {
    // Adds the prefix once and then recurses, so every path built below it carries the prefix.
    if (folder.rfind(L"\\\\?\\", 0) != 0) return RemoveTree(L"\\\\?\\" + folder);
    for (const std::wstring& name : Listed(folder + L"\\*")) {
        const std::wstring path = folder + L"\\" + name;
        // The attributes are read before they are cleared, so the folder bit is still known.
        // Clearing them lets read-only, hidden and system entries be deleted.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            RemoveTree(path);
        } else {
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

std::wstring FreshTempPath(const std::wstring& stem) {
    wchar_t temp[MAX_PATH + 1];
    // The result of GetTempPathW ends in a backslash. In process 1234, the stem L"Merovel-Listas-"
    // gives <temp>\Merovel-Listas-1234.
    Check(GetTempPathW(MAX_PATH + 1, temp) != 0, "GetTempPathW");
    std::wstring path = std::wstring(temp) + stem + std::to_wstring(GetCurrentProcessId());
    RemoveTree(path);
    return path;
}

std::string InCodePage(const std::wstring& text) {
    // Two bytes per UTF-16 unit bound the output of a single-byte or double-byte code page. The
    // string is then cut to the count written, which is zero, and so empty, when the conversion
    // fails.
    std::string bytes(text.size() * 2, '\0');
    bytes.resize(static_cast<std::size_t>(WideCharToMultiByte(
        CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
        static_cast<int>(bytes.size()), nullptr, nullptr)));
    return bytes;
}

}  // namespace merovel::test
