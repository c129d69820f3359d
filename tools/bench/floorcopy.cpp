// The least a one-folder backup can do under this platform, as a yardstick:
// one listing of the source, then CopyFileW per file.
//
//   floorcopy SRC DST           copy every file of SRC into DST (made if missing)
//   floorcopy SRC DST --update  copy only files missing at DST or whose
//                               last-write time differs (GetFileAttributesExW)
//   floorcopy SRC DST --flush   and put each copy on the disk (FlushFileBuffers)
//
// Folders are not descended into. Prints counts on stderr; exit code 1 when
// a copy failed.
#include "host/Win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::wstring name;
    FILETIME written;
};

std::wstring WithSlash(std::wstring path) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path;
}

std::vector<Entry> FilesOf(const std::wstring& folder) {
    std::vector<Entry> files;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files.push_back({data.cFileName, data.ftLastWriteTime});
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

bool Flush(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

bool SameTime(const std::wstring& target, const FILETIME& written) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data) &&
           CompareFileTime(&data.ftLastWriteTime, &written) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: floorcopy SRC DST [--update] [--flush]\n", stderr);
        return 64;
    }
    const std::wstring source = WithSlash(argv[1]);
    const std::wstring target = WithSlash(argv[2]);
    bool update = false, flush = false;
    for (int i = 3; i < argc; ++i) {
        update = update || std::wstring(argv[i]) == L"--update";
        flush = flush || std::wstring(argv[i]) == L"--flush";
    }

    CreateDirectoryW(target.c_str(), nullptr);  // already there is fine
    long copied = 0, unchanged = 0, failed = 0;
    for (const Entry& file : FilesOf(source)) {
        const std::wstring to = target + file.name;
        if (update && SameTime(to, file.written)) {
            ++unchanged;
            continue;
        }
        if (CopyFileW((source + file.name).c_str(), to.c_str(), FALSE) && (!flush || Flush(to))) {
            ++copied;
        } else {
            ++failed;
        }
    }
    std::fprintf(stderr, "floorcopy: copied=%ld unchanged=%ld failed=%ld\n", copied, unchanged, failed);
    return failed ? 1 : 0;
}
