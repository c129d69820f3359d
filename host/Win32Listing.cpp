#include <string>
#include <utility>

#include "host/Win32HostParts.h"

// Listings, and what the host keeps from them: existence tests, attributes,
// times, lengths, the index of a folder's names, folders and drives.

namespace merovel {

using namespace win32;

namespace {

constexpr DWORD kListedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_ARCHIVE;
constexpr std::size_t kLongestName = 255;
constexpr int kMostIndexBuilds = 16;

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

bool IsDriveRoot(const std::wstring& path) {
    return path.size() == 3 && path[1] == L':' && path[2] == L'\\';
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

}  // namespace

// FNV-1a over the upper-cased name. Two names may share a key; that only
// makes a name look present.
std::uint64_t win32::NameKey(const std::wstring& name) {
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

std::wstring win32::FolderPrefix(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return std::wstring();
}

std::wstring Win32Host::Listing::First(const std::wstring& path, int listMask) {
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

std::wstring Win32Host::Listing::Next() {
    if (!handle) return std::wstring();
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(handle.get(), &data)) return Finish();
    return FirstPassing(data);
}

std::wstring Win32Host::Listing::FirstPassing(WIN32_FIND_DATAW& data) {
    while (!Passes(data.dwFileAttributes, mask)) {
        if (!FindNextFileW(handle.get(), &data)) return Finish();
    }
    return data.cFileName;
}

std::wstring Win32Host::Listing::Finish() {
    const DWORD code = GetLastError();
    handle.reset();
    if (code != ERROR_NO_MORE_FILES) Fail(code);
    return std::wstring();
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

void Win32Host::MakeFolder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    // A drive that does not exist is a missing path here, not a missing file.
    Fail(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
}

std::wstring Win32Host::FileSystemName(const std::wstring& path) {
    std::wstring root(path.size() + MAX_PATH, L'\0');
    if (!GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size()))) FailLast();
    root.resize(root.find(L'\0'));
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                               MAX_PATH + 1)) {
        FailLast();
    }
    return name;
}

int Win32Host::GetDriveType(const std::wstring& designator) {
    if (designator.empty()) return static_cast<int>(GetDriveTypeW(nullptr));
    std::wstring root = designator;
    if (root.size() == 2 && root[1] == L':') root += L'\\';
    return static_cast<int>(GetDriveTypeW(root.c_str()));
}

}  // namespace merovel
