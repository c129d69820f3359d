#include "host/Win32Host.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/Win32.h"

namespace merovel {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using FindHandle = std::unique_ptr<void, FindCloser>;

// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE, not null.
HANDLE OrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

[[noreturn]] void Fail(DWORD code) { throw HostError(Win32Host::ErrorNumberFor(code)); }
[[noreturn]] void FailLast() { Fail(GetLastError()); }

constexpr DWORD kListedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_ARCHIVE;
// 1 MiB: larger chunks copied slower under Wine (measured 2, 4 and 8 MiB).
constexpr DWORD kCopyChunk = 1 << 20;
constexpr DWORD kYieldEveryMs = 25;
constexpr ULONGLONG kPaintEveryMs = 30;
constexpr std::size_t kLongestName = 255;
constexpr int kMostIndexBuilds = 16;
constexpr LONGLONG kLargestTextFile = 64 << 20;
constexpr int kLastFileNumber = 511;
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Hidden, system and folder entries are listed only when the mask asks for them.
bool Passes(DWORD attributes, int mask) {
    return (attributes & kListedAttributes & ~static_cast<DWORD>(mask)) == 0;
}

// The ways a listing can find nothing without anything being wrong.
bool IsNoMatch(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_NO_MORE_FILES;
}

// Wine calls a search inside a file an invalid name (Windows: not a folder).
// Nothing can be listed there, as in any other path that does not exist.
bool SearchesInsideFile(const std::wstring& path, DWORD code) {
    if (code != ERROR_INVALID_NAME && code != ERROR_DIRECTORY) return false;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return IsNoMatch(GetLastError());
}

bool EndsWith(const std::wstring& text, wchar_t c) { return !text.empty() && text.back() == c; }

bool IsDriveRoot(const std::wstring& path) {
    return path.size() == 3 && path[1] == L':' && path[2] == L'\\';
}

std::int64_t ToInt64(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

WIN32_FILE_ATTRIBUTE_DATA AttributeData(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) FailLast();
    return data;
}

// A folder's last-write time, which moves whenever an entry is added,
// removed or renamed in it. False when the folder cannot be read.
bool FolderWriteTime(const std::wstring& folder, std::int64_t& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    time = ToInt64(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return true;
}

// A name's key, the same for every letter case (FNV-1a over the upper-cased
// name). Two names may share a key; that only makes a name look present.
std::uint64_t NameKey(const std::wstring& name) {
    wchar_t upper[MAX_PATH];
    const int size = static_cast<int>(name.size());
    int n = size <= MAX_PATH ? LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                                             size, upper, MAX_PATH, nullptr, nullptr, 0)
                             : 0;
    const wchar_t* text = n > 0 ? upper : name.data();
    if (n <= 0) n = size;
    std::uint64_t key = 14695981039346656037ull;
    for (int i = 0; i < n; ++i) {
        key = (key ^ static_cast<std::uint16_t>(text[i])) * 1099511628211ull;
    }
    return key;
}

void WriteAll(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, size, &written, nullptr)) FailLast();
        data += written;
        size -= written;
    }
}

// Moves an open file over target, replacing it. Through the handle, rather
// than MoveFileExW, which would open the file once more.
void RenameOpenFile(HANDLE file, const std::wstring& target) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size());
    if (!SetFileInformationByHandle(file, FileRenameInfo, info, size)) FailLast();
}

// The folder part of a path, with its separator, ready to take a file name.
std::wstring FolderPrefix(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return std::wstring();
}

std::wstring Hex(unsigned long value) {
    const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n == 0) FailLast();
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], n, nullptr, nullptr);
    return bytes;
}

// False when the system code page cannot hold the text: no best-fit
// look-alikes, since a path changed that way names another file.
bool ToAnsi(const std::wstring& text, std::string& bytes) {
    bytes.clear();
    if (text.empty()) return true;
    if (GetACP() == CP_UTF8) {
        bytes = ToUtf8(text);
        return true;
    }
    const int size = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                      nullptr, &usedDefault);
    if (n == 0) FailLast();
    if (usedDefault) return false;
    bytes.assign(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, &bytes[0], n, nullptr,
                        nullptr);
    return true;
}

std::wstring Decode(UINT codePage, const char* data, std::size_t size) {
    if (size == 0) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), nullptr, 0);
    if (n == 0) FailLast();
    std::wstring text(n, L'\0');
    MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), &text[0], n);
    return text;
}

// "3;0" repeats groups of three: 3. "3;2;0" gives 32; a plain "3" groups once: 30.
UINT GroupingFrom(const std::wstring& pattern) {
    UINT grouping = 0;
    UINT last = 0;
    for (wchar_t c : pattern) {
        if (c >= L'0' && c <= L'9') {
            last = static_cast<UINT>(c - L'0');
            grouping = grouping * 10 + last;
        }
    }
    return last == 0 ? grouping / 10 : grouping * 10;
}

std::wstring LocaleText(LCTYPE type) {
    wchar_t text[16] = {};
    if (!GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 16)) FailLast();
    return text;
}

struct ErrorMapping {
    DWORD win32;
    int number;
};

constexpr ErrorMapping kErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, err::kFileNotFound},
    {ERROR_PATH_NOT_FOUND, err::kPathNotFound},
    {ERROR_ACCESS_DENIED, err::kPermissionDenied},
    {ERROR_SHARING_VIOLATION, err::kPermissionDenied},
    {ERROR_LOCK_VIOLATION, err::kPermissionDenied},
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
};

}  // namespace

// One open directory search and the mask its entries are filtered by.
struct Win32Host::Listing {
    FindHandle handle;
    int mask = 0;

    std::wstring First(const std::wstring& path, int listMask) {
        std::wstring pattern = path;
        if (EndsWith(pattern, L'\\')) pattern += L'*';
        WIN32_FIND_DATAW data;
        handle.reset(OrNull(FindFirstFileW(pattern.c_str(), &data)));
        if (!handle) {
            const DWORD code = GetLastError();
            if (IsNoMatch(code) || SearchesInsideFile(path, code)) return std::wstring();
            Fail(code);
        }
        mask = listMask;
        return FirstPassing(data);
    }

    std::wstring Next() {
        if (!handle) return std::wstring();
        WIN32_FIND_DATAW data;
        if (!FindNextFileW(handle.get(), &data)) return Finish();
        return FirstPassing(data);
    }

private:
    std::wstring FirstPassing(WIN32_FIND_DATAW& data) {
        while (!Passes(data.dwFileAttributes, mask)) {
            if (!FindNextFileW(handle.get(), &data)) return Finish();
        }
        return data.cFileName;
    }

    std::wstring Finish() {
        const DWORD code = GetLastError();
        handle.reset();
        if (code != ERROR_NO_MORE_FILES) Fail(code);
        return std::wstring();
    }
};

struct Win32Host::TextFile {
    Handle handle;
    bool output = false;
    // Output: a line the code page cannot hold turns the whole file into
    // UTF-8 with a byte-order mark, so what was written before is kept here.
    bool utf8 = false;
    std::wstring written;
    // Input: the whole text, read at open, and the reading position.
    std::wstring text;
    std::size_t position = 0;
};

struct Win32Host::PendingCopy {
    std::wstring path;
    Handle file;
    bool temporary = true;  // false: written in place of a target that did not exist
};

// The names of one folder, so that a name which is not there can be told
// without asking the file system. Trusted while the folder's last-write time
// is the one seen when the names were read or after this host's own changes.
struct Win32Host::FolderIndex {
    std::wstring folder;  // as the paths spell it, ending in a backslash
    std::int64_t written = 0;
    std::unordered_set<std::uint64_t> keys;

    bool Has(const std::wstring& name) const { return keys.count(NameKey(name)) != 0; }
};

// The user's separators and grouping, but never decimals. Read once: the pass
// formats two numbers for every file it copies.
struct Win32Host::NumberStyle {
    std::wstring decimal = LocaleText(LOCALE_SDECIMAL);
    std::wstring thousand = LocaleText(LOCALE_STHOUSAND);
    NUMBERFMTW format = {};

    NumberStyle() {
        DWORD negativeOrder = 1;
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_INEGNUMBER | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<LPWSTR>(&negativeOrder),
                        sizeof(negativeOrder) / sizeof(wchar_t));
        format.NumDigits = 0;
        format.Grouping = GroupingFrom(LocaleText(LOCALE_SGROUPING));
        format.lpDecimalSep = &decimal[0];
        format.lpThousandSep = &thousand[0];
        format.NegativeOrder = negativeOrder;
    }
    NumberStyle(const NumberStyle&) = delete;
    NumberStyle& operator=(const NumberStyle&) = delete;
};

const wchar_t Win32Host::kAppTitle[] = L"Merovel";

// Wine keeps files on case-sensitive file systems: to answer for a name that
// is not there it reads the whole folder looking for the name in other
// cases, about 3 ms in a folder of 10,000 files. Windows answers at once.
Win32Host::Win32Host()
    : indexMissingNames_(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
                         nullptr) {}
Win32Host::~Win32Host() { DiscardPendingCopy(); }

void Win32Host::IndexMissingNames(bool on) {
    indexMissingNames_ = on;
    index_.reset();
}

int Win32Host::ErrorNumberFor(unsigned long win32Error) {
    for (const ErrorMapping& m : kErrorTable) {
        if (m.win32 == win32Error) return m.number;
    }
    return err::kPathFileAccess;
}

std::wstring Win32Host::ListFirst(const std::wstring& path, int mask) {
    listing_.reset();
    auto listing = std::make_unique<Listing>();
    std::wstring name = listing->First(path, mask);
    if (!name.empty()) listing_ = std::move(listing);
    return name;
}

std::wstring Win32Host::ListNext() {
    if (!listing_) return std::wstring();
    std::wstring name;
    try {
        name = listing_->Next();
    } catch (...) {
        listing_.reset();
        throw;
    }
    if (name.empty()) listing_.reset();
    return name;
}

// Existence tests run once per file of a pass; a wildcard listing reads the
// whole folder, so the attributes answer wherever they give the same result.
bool Win32Host::Matches(const std::wstring& path, int mask) {
    const bool simple = !path.empty() && path.find_first_of(L"*?") == std::wstring::npos &&
                        !EndsWith(path, L':') && !EndsWith(path, L'.');
    if (simple) {
        // A copy into a new folder asks for each name before it is there.
        const bool indexed = Indexable(path);
        std::wstring folder;
        bool known = false;
        if (indexed) {
            folder = FolderPrefix(path);
            const FolderIndex* index = IndexOf(folder);
            if (index != nullptr && !index->Has(path.substr(folder.size()))) return false;
            known = index != nullptr;
        }
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            const DWORD attributes = data.dwFileAttributes;
            if (!EndsWith(path, L'\\')) return Passes(attributes, mask);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
            // A new memory stick lists nothing at its root, yet a backup may go there.
            if (IsDriveRoot(path)) {
                if ((mask & kMaskAll) == kMaskAll) return true;
            } else if ((mask & kAttrDirectory) != 0 && Passes(attributes, mask)) {
                return true;  // its "." entry
            }
        } else {
            const DWORD code = GetLastError();
            if (indexed && !known && code == ERROR_FILE_NOT_FOUND) IndexFolder(folder);
            if (IsNoMatch(code)) return false;
        }
    }
    Listing probe;
    return !probe.First(path, mask).empty();
}

int Win32Host::GetAttributes(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast();
    return static_cast<int>(attributes & kReportedAttributes);
}

std::int64_t Win32Host::GetModifiedTime(const std::wstring& path) {
    const FILETIME t = AttributeData(path).ftLastWriteTime;
    return ToInt64(t.dwHighDateTime, t.dwLowDateTime);
}

std::int64_t Win32Host::GetFileLength(const std::wstring& path) {
    const WIN32_FILE_ATTRIBUTE_DATA data = AttributeData(path);
    return ToInt64(data.nFileSizeHigh, data.nFileSizeLow);
}

// The copy goes to a temporary file beside the target and replaces it only
// when complete, so a failed or cancelled copy leaves the previous backup.
// A target known to be new is written in place; a failure removes it.
void Win32Host::CopyFile(const std::wstring& source, const std::wstring& target) {
    Handle in(OrNull(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!in) {
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file; that is not a file held by another program.
        const DWORD attributes = GetFileAttributesW(source.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw HostError(err::kPathFileAccess);
        }
        Fail(code);
    }
    // Not GetFileInformationByHandle: it also asks for the volume serial
    // number, a round trip to another process under Wine.
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &info, sizeof(info))) FailLast();

    try {
        if (!BeginNewTarget(target)) BeginPendingCopy(target);
        if (!copyBuffer_) copyBuffer_.reset(new char[kCopyChunk]);
        char* const buffer = copyBuffer_.get();
        DWORD lastYield = GetTickCount() - kYieldEveryMs;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in.get(), buffer, kCopyChunk, &got, nullptr)) FailLast();
            if (got == 0) break;
            WriteAll(pending_->file.get(), buffer, got);
            // Keeps the window (and its cancel button) alive during a large
            // file, as often as a user could tell, not at every chunk.
            if (got == kCopyChunk && GetTickCount() - lastYield >= kYieldEveryMs) {
                YieldEvents();
                lastYield = GetTickCount();
            }
        }
        // Times and attributes in one call on the open handle. A new file
        // already has the archive bit; zero leaves the attributes as they are.
        const DWORD kept = info.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        FILE_BASIC_INFO stamp = {};
        stamp.CreationTime = info.CreationTime;
        stamp.LastWriteTime = info.LastWriteTime;
        stamp.FileAttributes = kept == FILE_ATTRIBUTE_ARCHIVE ? 0
                               : kept != 0                    ? kept
                                                              : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(pending_->file.get(), FileBasicInfo, &stamp,
                                        sizeof(stamp))) {
            FailLast();
        }
        if (pending_->temporary) {
            const std::wstring folder = FolderPrefix(target);
            IndexOf(folder);  // drops the index if something else changed the folder
            RenameOpenFile(pending_->file.get(), target);
            NoteOwnEntry(folder, target.substr(folder.size()));
        }
        pending_.reset();
    } catch (...) {
        DiscardPendingCopy();
        throw;
    }
}

// Names the index can answer for: a file name, after a folder named from a
// drive or a share, spelled as it is stored: no wildcards, short-name tildes,
// streams, or trailing dots and blanks, which the system reads otherwise.
bool Win32Host::Indexable(const std::wstring& path) const {
    if (!indexMissingNames_) return false;
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 >= path.size() ||
        path.size() - slash - 1 > kLongestName) {
        return false;
    }
    if (path.find_first_of(L"*?~:", slash) != std::wstring::npos) return false;
    if (path.back() == L'.' || path.back() == L' ') return false;
    const bool fromDrive =
        path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool fromShare = path.compare(0, 2, L"\\\\") == 0;
    return fromDrive || fromShare;
}

// The index of folder if it is still true; a stale one is dropped.
const Win32Host::FolderIndex* Win32Host::IndexOf(const std::wstring& folder) {
    if (!index_ || index_->folder != folder) return nullptr;
    std::int64_t written = 0;
    if (FolderWriteTime(folder, written) && written == index_->written) return index_.get();
    index_.reset();
    return nullptr;
}

// Reads the names of a folder in which a name was just found missing: the
// next names asked for there are likely missing too.
void Win32Host::IndexFolder(const std::wstring& folder) {
    if (indexBuilds_ == kMostIndexBuilds) return;  // something else keeps changing it
    ++indexBuilds_;
    auto index = std::make_unique<FolderIndex>();
    index->folder = folder;
    if (!FolderWriteTime(folder, index->written)) return;
    WIN32_FIND_DATAW data;
    FindHandle find(OrNull(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH)));
    if (!find) return;
    do {
        index->keys.insert(NameKey(data.cFileName));
    } while (FindNextFileW(find.get(), &data));
    std::int64_t after = 0;
    if (GetLastError() != ERROR_NO_MORE_FILES || !FolderWriteTime(folder, after) ||
        after != index->written) {
        return;  // changed while it was read
    }
    index_ = std::move(index);
}

// Keeps the index true after this host added name to folder; IndexOf must
// have been asked just before the change, so that no other change hides in it.
void Win32Host::NoteOwnEntry(const std::wstring& folder, const std::wstring& name) {
    if (!index_ || index_->folder != folder) return;
    index_->keys.insert(NameKey(name));
    if (!FolderWriteTime(folder, index_->written)) index_.reset();
}

// A target the folder's index does not know has no previous copy to keep:
// the copy is written in its place and removed if it fails. This spares
// Wine a second search of the folder, for the temporary name.
bool Win32Host::BeginNewTarget(const std::wstring& target) {
    if (!Indexable(target)) return false;
    const std::wstring folder = FolderPrefix(target);
    const std::wstring name = target.substr(folder.size());
    const FolderIndex* index = IndexOf(folder);
    if (index == nullptr || index->Has(name)) return false;
    Handle file(OrNull(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!file) {
        // There after all, or not writable: the usual way decides and reports.
        index_.reset();
        return false;
    }
    pending_ = std::make_unique<PendingCopy>(PendingCopy{target, std::move(file), false});
    NoteOwnEntry(folder, name);
    return true;
}

void Win32Host::BeginPendingCopy(const std::wstring& target) {
    const std::wstring folder = FolderPrefix(target);
    const std::wstring process = Hex(GetCurrentProcessId());
    for (int attempt = 0;; ++attempt) {
        std::wstring path = folder + L"~mrv" + process + L"-" + Hex(++tempCounter_) + L".tmp";
        IndexOf(folder);  // drops the index if something else changed the folder
        // DELETE: the finished copy is renamed through this same handle.
        Handle file(OrNull(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
        if (file) {
            const std::wstring name = path.substr(folder.size());
            pending_ = std::make_unique<PendingCopy>(PendingCopy{std::move(path), std::move(file)});
            NoteOwnEntry(folder, name);
            return;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) Fail(code);
    }
}

void Win32Host::DiscardPendingCopy() {
    if (!pending_) return;
    std::unique_ptr<PendingCopy> copy = std::move(pending_);
    copy->file.reset();
    SetFileAttributesW(copy->path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(copy->path.c_str());
}

void Win32Host::MakeFolder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    // A drive that does not exist is a missing path here, not a missing file.
    Fail(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
}

int Win32Host::GetDriveType(const std::wstring& designator) {
    if (designator.empty()) return static_cast<int>(GetDriveTypeW(nullptr));
    std::wstring root = designator;
    if (root.size() == 2 && root[1] == L':') root += L'\\';
    return static_cast<int>(GetDriveTypeW(root.c_str()));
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
    const int answer = MessageBoxW(static_cast<HWND>(mainWindow_), text.c_str(), caption.c_str(),
                                   static_cast<UINT>(buttons));
    if (answer == 0) FailLast();
    return answer;
}

std::wstring Win32Host::ErrorText(int number) { return StandardErrorText(number); }

// Called twice a file: most calls find nothing, and asking the queue's state
// is cheaper than a PeekMessageW that finds nothing.
void Win32Host::YieldEvents() {
    const DWORD pending = HIWORD(GetQueueStatus(QS_ALLINPUT));
    if (pending == 0) return;
    // Input and messages from others are served at once; repaints and timers
    // alone wait a little, so a fast pass paints its labels at screen pace
    // rather than once per file.
    const ULONGLONG now = GetTickCount64();
    if ((pending & ~(QS_PAINT | QS_TIMER)) == 0 && now - lastPaintYield_ < kPaintEveryMs) return;
    lastPaintYield_ = now;
    const HWND main = static_cast<HWND>(mainWindow_);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to take: the message loop outside must still see it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (main != nullptr && IsDialogMessageW(main, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Win32Host::EndProcess() {
    DiscardPendingCopy();
    ExitProcess(0);
}

int Win32Host::FreeFileNumber() const {
    for (int number = 1; number <= kLastFileNumber; ++number) {
        if (files_.find(number) == files_.end()) return number;
    }
    throw HostError(err::kTooManyFiles);
}

Win32Host::TextFile& Win32Host::OpenFile(int file, bool output) {
    const auto it = files_.find(file);
    if (it == files_.end() || it->second->output != output) throw HostError(err::kBadFileName);
    return *it->second;
}

int Win32Host::OpenForOutput(const std::wstring& path) {
    const int number = FreeFileNumber();
    auto file = std::make_unique<TextFile>();
    file->handle.reset(OrNull(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file->handle) FailLast();
    file->output = true;
    files_[number] = std::move(file);
    return number;
}

int Win32Host::OpenForInput(const std::wstring& path) {
    const int number = FreeFileNumber();
    auto file = std::make_unique<TextFile>();
    file->handle.reset(OrNull(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file->handle) FailLast();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle.get(), &size)) FailLast();
    if (size.QuadPart > kLargestTextFile) throw HostError(err::kOutOfMemory);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file->handle.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done),
                      &got, nullptr)) {
            FailLast();
        }
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    if (bytes.compare(0, 3, kUtf8Bom) == 0) {
        file->text = Decode(CP_UTF8, bytes.data() + 3, bytes.size() - 3);
    } else {
        file->text = Decode(CP_ACP, bytes.data(), bytes.size());
    }
    files_[number] = std::move(file);
    return number;
}

void Win32Host::WriteLine(int file, const std::wstring& text) {
    TextFile& f = OpenFile(file, true);
    const std::wstring line = text + L"\r\n";
    std::string bytes;
    if (f.utf8) {
        bytes = ToUtf8(line);
    } else if (ToAnsi(line, bytes)) {
        f.written += line;
    } else {
        // A name outside the code page would come back as question marks.
        LARGE_INTEGER start = {};
        if (!SetFilePointerEx(f.handle.get(), start, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(f.handle.get())) {
            FailLast();
        }
        bytes = kUtf8Bom + ToUtf8(f.written + line);
        f.utf8 = true;
        f.written.clear();
    }
    WriteAll(f.handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::wstring Win32Host::ReadLine(int file) {
    TextFile& f = OpenFile(file, false);
    if (f.position >= f.text.size()) throw HostError(err::kPastEndOfFile);
    const std::size_t end = f.text.find_first_of(L"\r\n", f.position);
    if (end == std::wstring::npos) {
        std::wstring line = f.text.substr(f.position);
        f.position = f.text.size();
        return line;
    }
    std::wstring line = f.text.substr(f.position, end - f.position);
    f.position = end + 1;
    if (f.text[end] == L'\r' && f.position < f.text.size() && f.text[f.position] == L'\n') {
        ++f.position;
    }
    return line;
}

void Win32Host::CloseFile(int file) {
    const auto it = files_.find(file);
    if (it == files_.end()) throw HostError(err::kBadFileName);
    files_.erase(it);
}

// Invariant casing: the same for every user, as file names are.
std::wstring Win32Host::ToUpper(const std::wstring& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size, nullptr, 0,
                          nullptr, nullptr, 0);
    if (n == 0) FailLast();
    std::wstring upper(n, L'\0');
    n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size, &upper[0], n,
                      nullptr, nullptr, 0);
    if (n == 0) FailLast();
    upper.resize(n);
    return upper;
}

// The user's separators and grouping, but never decimals.
std::wstring Win32Host::FormatNumber(std::int64_t value) {
    if (value == 0) return std::wstring();
    if (!numberStyle_) numberStyle_ = std::make_unique<NumberStyle>();
    const std::wstring digits = std::to_wstring(value);
    // 19 digits, a sign and 6 separators of at most 4 characters each fit.
    wchar_t text[64];
    const int n = GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(),
                                    &numberStyle_->format, text, 64);
    if (n == 0) FailLast();
    return std::wstring(text, n - 1);
}

}  // namespace merovel
