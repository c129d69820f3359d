#include "host/Win32Listing.h"

#include <utility>

#include "host/Win32Support.h"

// Listings, and what a pass asks of each entry: existence, attributes,
// times and lengths.

namespace merovel::win32 {

namespace {

constexpr DWORD kListedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_ARCHIVE;

// Hidden, system and folder entries are listed only when the mask asks for them.
bool Passes(DWORD attributes, int mask) {
    return (attributes & kListedAttributes & ~static_cast<DWORD>(mask)) == 0;
}

// The ways a listing can find nothing without anything being wrong.
bool IsNoMatch(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_MORE_FILES;
}

// Wine calls a search inside a file an invalid name (Windows: not a folder).
// Nothing can be listed there, as in any other path that does not exist.
bool SearchesInsideFile(const std::wstring& path, DWORD code) {
    if (code != ERROR_INVALID_NAME && code != ERROR_DIRECTORY) return false;
    if (GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return IsNoMatch(GetLastError());
}

bool IsDriveRoot(const std::wstring& path) {
    return path.size() == 3 && path[1] == L':' && path[2] == L'\\';
}

WIN32_FILE_ATTRIBUTE_DATA AttributeData(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) FailLast();
    return data;
}

// What a copy of path reads: for a link (a reparse point), the file it
// leads to, which GetFileAttributesExW does not follow. Read through a
// handle that asks for attributes only, so a cloud file is not fetched.
WIN32_FILE_ATTRIBUTE_DATA CopiedData(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = AttributeData(path);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return data;
    Handle file(OrNull(CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic)) ||
        !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof(standard))) {
        FailLast();
    }
    const auto high = [](std::int64_t v) { return static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32); };
    const auto low = [](std::int64_t v) { return static_cast<DWORD>(static_cast<std::uint64_t>(v)); };
    data.ftLastWriteTime = {low(basic.LastWriteTime.QuadPart), high(basic.LastWriteTime.QuadPart)};
    data.nFileSizeHigh = high(standard.EndOfFile.QuadPart);
    data.nFileSizeLow = low(standard.EndOfFile.QuadPart);
    return data;
}

}  // namespace

// One open directory search and the mask its entries are filtered by. A
// search of a whole folder records every entry it reads, so that the
// questions a pass asks next about those files are answered from it.
class FolderListing::Search {
public:
    std::wstring First(const std::wstring& path, int listMask);
    std::wstring Next();
    // The snapshot read whole, once the search has ended; null otherwise.
    std::unique_ptr<FolderSnapshot> TakeSnapshot() {
        return handle_ || !sealed_ ? nullptr : std::move(snapshot_);
    }
    bool Open() const { return handle_ != nullptr; }

    // The entry last returned: the pass asks for its attributes at once.
    std::wstring currentPath;
    WIN32_FIND_DATAW current = {};

private:
    std::wstring FirstPassing(WIN32_FIND_DATAW& data);
    std::wstring End();

    FindHandle handle_;
    int mask_ = 0;
    std::unique_ptr<FolderSnapshot> snapshot_;
    bool sealed_ = false;
};

std::wstring FolderListing::Search::First(const std::wstring& path, int listMask) {
    std::wstring pattern = path;
    const bool wholeFolder = EndsWith(pattern, L'\\') && pattern.size() > 1;
    if (wholeFolder) {
        snapshot_ = FolderSnapshot::Start(path);
        pattern += L'*';
    }
    WIN32_FIND_DATAW data;
    // Basic information: no short names, which nothing here reads.
    handle_.reset(OrNull(FindFirstFileExW(SystemPath(pattern).c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH)));
    if (!handle_) {
        const DWORD code = GetLastError();
        snapshot_.reset();
        if (IsNoMatch(code) || SearchesInsideFile(path, code)) return std::wstring();
        Fail(code);
    }
    mask_ = listMask;
    return FirstPassing(data);
}

std::wstring FolderListing::Search::Next() {
    if (!handle_) return std::wstring();
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(handle_.get(), &data)) return End();
    return FirstPassing(data);
}

std::wstring FolderListing::Search::FirstPassing(WIN32_FIND_DATAW& data) {
    for (;;) {
        if (snapshot_) snapshot_->Add(data);
        if (Passes(data.dwFileAttributes, mask_)) {
            if (snapshot_) {
                current = data;
                currentPath = snapshot_->Folder() + data.cFileName;
            }
            return data.cFileName;
        }
        if (!FindNextFileW(handle_.get(), &data)) return End();
    }
}

std::wstring FolderListing::Search::End() {
    const DWORD code = GetLastError();
    handle_.reset();
    if (code != ERROR_NO_MORE_FILES) {
        snapshot_.reset();
        Fail(code);
    }
    sealed_ = snapshot_ && snapshot_->Finish();
    return std::wstring();
}

FolderListing::FolderListing(FolderSnapshots& snapshots) : snapshots_(snapshots) {}
FolderListing::~FolderListing() = default;

std::wstring FolderListing::First(const std::wstring& path, int mask) {
    search_.reset();
    auto search = std::make_unique<Search>();
    std::wstring name = search->First(path, mask);
    if (search->Open()) {
        search_ = std::move(search);
    } else {
        snapshots_.Keep(search->TakeSnapshot());
    }
    return name;
}

std::wstring FolderListing::Next() {
    if (!search_) return std::wstring();
    std::wstring name;
    try {
        name = search_->Next();
    } catch (...) {
        search_.reset();
        throw;
    }
    if (!search_->Open()) {
        snapshots_.Keep(search_->TakeSnapshot());
        search_.reset();
    }
    return name;
}

// Existence tests run twice per file of a pass; a wildcard listing reads the
// whole folder, so the snapshot or the attributes answer wherever they give
// the same result.
bool FolderListing::Matches(const std::wstring& path, int mask) {
    const bool simple = !path.empty() && path.find_first_of(L"*?") == std::wstring::npos &&
                        !EndsWith(path, L':') && !EndsWith(path, L'.');
    if (simple) {
        // A folder whose snapshot was found true within this clock tick is there.
        if (EndsWith(path, L'\\') && (mask & kMaskAll) == kMaskAll && snapshots_.SeenLately(path)) return true;
        const FolderSnapshots::Answer known = snapshots_.Look(path, true);
        if (known.known == FolderSnapshots::Known::Present) return Passes(known.attributes, mask);
        if (known.known == FolderSnapshots::Known::Missing) return false;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
            const DWORD attributes = data.dwFileAttributes;
            if (!EndsWith(path, L'\\')) return Passes(attributes, mask);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
            // The folder is there: a snapshot of it learns whether it changed.
            snapshots_.FolderTimeRead(path, ToInt64(data.ftLastWriteTime));
            // A new memory stick lists nothing at its root, yet a backup may go there.
            if (IsDriveRoot(path)) {
                if ((mask & kMaskAll) == kMaskAll) return true;
            } else if ((mask & kAttrDirectory) != 0 && Passes(attributes, mask)) {
                return true;  // its "." entry
            }
        } else if (IsNoMatch(GetLastError())) {
            return false;
        }
    }
    Search probe;
    return !probe.First(path, mask).empty();
}

int FolderListing::Attributes(const std::wstring& path) {
    // The entry a listing just returned, asked for with the listing's spelling.
    if (search_ && search_->currentPath == path) {
        return static_cast<int>(search_->current.dwFileAttributes & kReportedAttributes);
    }
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast();
    return static_cast<int>(attributes & kReportedAttributes);
}

std::int64_t FolderListing::ModifiedTime(const std::wstring& path) {
    const FolderSnapshots::Answer known = snapshots_.Look(path, false);
    if (known.known == FolderSnapshots::Known::Present) return known.time;
    return ToInt64(AttributeData(path).ftLastWriteTime);
}

std::int64_t FolderListing::Length(const std::wstring& path) {
    const WIN32_FILE_ATTRIBUTE_DATA data = CopiedData(path);
    return ToInt64(data.nFileSizeHigh, data.nFileSizeLow);
}

// Never from a snapshot: the listing is what this time is asked to confirm.
std::int64_t FolderListing::StoredTime(const std::wstring& path) {
    return ToInt64(CopiedData(path).ftLastWriteTime);
}

}  // namespace merovel::win32
