#include <algorithm>
#include <string>
#include <utility>

#include "helpers/FileSystems.h"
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
constexpr int kMostSnapshotReads = 16;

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
    if (GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return IsNoMatch(GetLastError());
}

// Invariant casing, as file names compare.
std::wstring UpperCase(const std::wstring& text) {
    std::wstring upper(text);
    const int size = static_cast<int>(text.size());
    if (size > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size,
                                  &upper[0], size, nullptr, nullptr, 0) != size) {
        upper = text;
    }
    return upper;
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

// A folder's last-write time, which moves whenever an entry is added,
// removed or renamed in it. False when the folder cannot be read.
bool FolderWriteTime(const std::wstring& folder, std::int64_t& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(folder).c_str(), GetFileExInfoStandard, &data) ||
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
    int n = 0;
    // Most names are plain ASCII, cased here without a trip through the locale
    // tables, which costs more than the rest of the pass's work on a file.
    bool ascii = size <= MAX_PATH;
    for (int i = 0; ascii && i < size; ++i) {
        const wchar_t c = name[static_cast<std::size_t>(i)];
        if (c >= 0x80) ascii = false;
        upper[i] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
    }
    if (ascii) {
        n = size;
    } else if (size <= MAX_PATH) {
        n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, upper,
                          MAX_PATH, nullptr, nullptr, 0);
    }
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

// A folder listing records every entry it reads, so that the questions a
// pass asks next about those files are answered from it.
std::wstring Win32Host::Listing::First(const std::wstring& path, int listMask) {
    std::wstring pattern = path;
    const bool wholeFolder = EndsWith(pattern, L'\\') && pattern.size() > 1;
    if (wholeFolder) {
        snapshot = std::make_unique<FolderSnapshot>();
        snapshot->folder = path;
        snapshot->folderKey = UpperCase(path);
        if (!FolderWriteTime(path, snapshot->written)) snapshot.reset();
        pattern += L'*';
    }
    WIN32_FIND_DATAW data;
    // Basic information: no short names, which nothing here reads.
    handle.reset(OrNull(FindFirstFileExW(SystemPath(pattern).c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH)));
    if (!handle) {
        const DWORD code = GetLastError();
        snapshot.reset();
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
    for (;;) {
        if (snapshot) snapshot->Add(data);
        if (Passes(data.dwFileAttributes, mask)) {
            if (snapshot) {
                current = data;
                currentPath = snapshot->folder + data.cFileName;
            }
            return data.cFileName;
        }
        if (!FindNextFileW(handle.get(), &data)) return Finish();
    }
}

std::wstring Win32Host::Listing::Finish() {
    const DWORD code = GetLastError();
    handle.reset();
    if (code != ERROR_NO_MORE_FILES) {
        snapshot.reset();
        Fail(code);
    }
    if (snapshot) {
        // A folder that changed while it was read keeps no snapshot.
        std::int64_t after = 0;
        if (FolderWriteTime(snapshot->folder, after) && after == snapshot->written) {
            snapshot->Seal();
        } else {
            snapshot.reset();
        }
    }
    return std::wstring();
}

void Win32Host::FolderSnapshot::Add(const WIN32_FIND_DATAW& data) {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") return;
    Entry entry;
    entry.word = (NameKey(name) & ~Entry::kFlags) | Entry::FlagsOf(data.dwFileAttributes);
    entry.time = ToInt64(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    entries.push_back(entry);
}

void Win32Host::FolderSnapshot::Seal() {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].Key() == entries[i - 1].Key()) {
            entries[i].word |= Entry::kShared;
            entries[i - 1].word |= Entry::kShared;
        }
    }
    complete = true;
}

const Win32Host::FolderSnapshot::Entry* Win32Host::FolderSnapshot::Find(
    const std::wstring& name) const {
    if (!complete) return nullptr;
    const std::uint64_t key = NameKey(name) & ~Entry::kFlags;
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.Key() < k; });
    if (it == entries.end() || it->Key() != key || it->Shared()) return nullptr;
    return &*it;
}

bool Win32Host::FolderSnapshot::Lacks(const std::wstring& name) const {
    if (!complete) return false;
    const std::uint64_t key = NameKey(name) & ~Entry::kFlags;
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.Key() < k; });
    return it == entries.end() || it->Key() != key;
}

// After this host wrote name: the entry as it now is.
void Win32Host::FolderSnapshot::Put(const std::wstring& name, std::int64_t time,
                                    std::uint32_t attributes) {
    Entry entry;
    entry.word = (NameKey(name) & ~Entry::kFlags) | Entry::FlagsOf(attributes);
    entry.time = time;
    const auto it = std::lower_bound(entries.begin(), entries.end(), entry,
                                     [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); });
    if (it != entries.end() && it->Key() == entry.Key()) {
        entry.word |= it->word & Entry::kShared;
        *it = entry;
    } else {
        entries.insert(it, entry);
    }
}

std::wstring Win32Host::ListFirst(const std::wstring& path, int mask) {
    listing_.reset();
    auto listing = std::make_unique<Listing>();
    std::wstring name = listing->First(path, mask);
    if (!name.empty()) {
        listing_ = std::move(listing);
    } else if (listing->snapshot && listing->snapshot->complete) {
        Keep(std::move(listing->snapshot));
    }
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
    if (name.empty()) {
        if (listing_->snapshot && listing_->snapshot->complete) Keep(std::move(listing_->snapshot));
        listing_.reset();
    }
    return name;
}

// The answers a snapshot can give for a path: a file name after a folder
// named from a drive or a share, spelled as it is stored: no wildcards,
// short-name tildes, streams, or trailing dots and blanks, which the system
// reads otherwise.
bool Win32Host::Snapshottable(const std::wstring& path) {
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

void Win32Host::Keep(std::unique_ptr<FolderSnapshot> snapshot) {
    if (!useSnapshots_) return;
    snapshot->checkedAt = GetTickCount64();
    // One per folder: a newer one of the same folder takes the place of the old.
    if (snapshots_[0] && snapshots_[0]->folderKey == snapshot->folderKey) {
        snapshots_[0] = std::move(snapshot);
        return;
    }
    snapshots_[1] = std::move(snapshots_[0]);
    snapshots_[0] = std::move(snapshot);
}

bool Win32Host::FolderSnapshot::LookedAtLately() const {
    return GetTickCount64() - checkedAt < kFolderLookMs;
}

// The snapshot is dropped when the folder's time shows a change by someone
// else. It is looked at once per clock tick at most, and at once when now.
Win32Host::FolderSnapshot* Win32Host::ValidSnapshot(FolderSnapshot* snapshot, bool now) {
    if (!now && snapshot->LookedAtLately()) return snapshot;
    std::int64_t written = 0;
    if (FolderWriteTime(snapshot->folder, written) && written == snapshot->written) {
        snapshot->checkedAt = GetTickCount64();
        return snapshot;
    }
    DropSnapshot(snapshot);
    return nullptr;
}

// The snapshot that answers for path's folder, if one is kept and still
// true. With build, a second name asked for in the same folder reads it.
Win32Host::FolderSnapshot* Win32Host::SnapshotFor(const std::wstring& path, bool build) {
    if (!useSnapshots_ || !Snapshottable(path)) return nullptr;
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t folderSize = slash + 1;
    for (auto& kept : snapshots_) {
        if (!kept) continue;
        // The pass spells its folders the same way every time; the upper-cased
        // comparison serves other spellings.
        if (kept->folder.compare(0, std::wstring::npos, path, 0, folderSize) == 0 ||
            kept->otherSpelling.compare(0, std::wstring::npos, path, 0, folderSize) == 0) {
            return ValidSnapshot(kept.get(), false);
        }
        std::wstring folder = path.substr(0, folderSize);
        if (kept->folderKey == UpperCase(folder)) {
            kept->otherSpelling = std::move(folder);
            return ValidSnapshot(kept.get(), false);
        }
    }
    if (!build) return nullptr;
    const std::wstring folder = path.substr(0, folderSize);
    if (folder != lastAskedFolder_) {
        lastAskedFolder_ = folder;
        return nullptr;
    }
    ReadFolder(folder);
    return snapshots_[0] && snapshots_[0]->folder == folder ? snapshots_[0].get() : nullptr;
}

// Reads every entry of folder into a snapshot. A folder that keeps changing
// is not read again and again: its questions go to the file system.
void Win32Host::ReadFolder(const std::wstring& folder) {
    if (snapshotReads_ == kMostSnapshotReads) return;
    ++snapshotReads_;
    Listing listing;
    try {
        listing.First(folder, kMaskAll);
        // A destination mostly holds what the source does: room for as many
        // entries at once, rather than growing through copies of itself.
        std::size_t expected = 0;
        for (const auto& kept : snapshots_) {
            if (kept) expected = std::max(expected, kept->entries.size() + kept->entries.size() / 16);
        }
        if (listing.snapshot) listing.snapshot->entries.reserve(expected);
        // A folder of 100,000 names takes a while: the window stays alive.
        for (std::size_t read = 1; listing.handle; ++read) {
            listing.Next();
            if (read % 256 == 0) YieldEvents();
        }
    } catch (const HostError&) {
        return;
    }
    if (listing.snapshot && listing.snapshot->complete) Keep(std::move(listing.snapshot));
}

// The snapshot of path's folder, looked at right before this host changes
// the folder, so that no change of someone else hides in this host's own.
Win32Host::FolderSnapshot* Win32Host::SnapshotBeforeChange(const std::wstring& path) {
    FolderSnapshot* snapshot = SnapshotFor(path, false);
    return snapshot == nullptr ? nullptr : ValidSnapshot(snapshot, true);
}

// Keeps a snapshot true after this host changed its folder: the entry of
// path (none when empty) as it now is, and the folder's new time.
void Win32Host::NoteOwnChange(FolderSnapshot* snapshot, const std::wstring& path,
                              std::int64_t time, std::uint32_t attributes) {
    if (snapshot == nullptr) return;
    if (!path.empty()) {
        snapshot->Put(path.substr(path.find_last_of(L"\\/") + 1), time, attributes);
    }
    if (!FolderWriteTime(snapshot->folder, snapshot->written)) DropSnapshot(snapshot);
}

void Win32Host::DropSnapshot(FolderSnapshot* snapshot) {
    for (auto& kept : snapshots_) {
        if (kept.get() == snapshot) kept.reset();
    }
}

// Existence tests run twice per file of a pass; a wildcard listing reads the
// whole folder, so the snapshot or the attributes answer wherever they give
// the same result.
bool Win32Host::Matches(const std::wstring& path, int mask) {
    const bool simple = !path.empty() && path.find_first_of(L"*?") == std::wstring::npos &&
                        !EndsWith(path, L':') && !EndsWith(path, L'.');
    if (simple) {
        // A folder whose snapshot was found true within this clock tick is there.
        if (EndsWith(path, L'\\') && (mask & kMaskAll) == kMaskAll && useSnapshots_) {
            for (auto& kept : snapshots_) {
                if (kept && kept->folder == path && kept->LookedAtLately()) return true;
            }
        }
        if (const FolderSnapshot* snapshot = SnapshotFor(path, true)) {
            const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
            if (const FolderSnapshot::Entry* entry = snapshot->Find(name)) {
                return Passes(entry->Attributes(), mask);
            }
            if (snapshot->Lacks(name)) return false;
        }
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
            const DWORD attributes = data.dwFileAttributes;
            if (!EndsWith(path, L'\\')) return Passes(attributes, mask);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
            // The folder is there: a snapshot of it learns whether it changed.
            CheckSnapshotOf(path, ToInt64(data.ftLastWriteTime.dwHighDateTime,
                                          data.ftLastWriteTime.dwLowDateTime));
            // A new memory stick lists nothing at its root, yet a backup may go there.
            if (IsDriveRoot(path)) {
                if ((mask & kMaskAll) == kMaskAll) return true;
            } else if ((mask & kAttrDirectory) != 0 && Passes(attributes, mask)) {
                return true;  // its "." entry
            }
        } else {
            const DWORD code = GetLastError();
            if (IsNoMatch(code)) return false;
        }
    }
    Listing probe;
    return !probe.First(path, mask).empty();
}

void Win32Host::CheckSnapshotOf(const std::wstring& folder, std::int64_t time) {
    for (auto& kept : snapshots_) {
        if (kept && kept->folder == folder) {
            if (kept->written == time) {
                kept->checkedAt = GetTickCount64();
            } else {
                kept.reset();
            }
        }
    }
}

int Win32Host::GetAttributes(const std::wstring& path) {
    // The entry a listing just returned, asked for with the listing's spelling.
    if (listing_ && listing_->currentPath == path) {
        return static_cast<int>(listing_->current.dwFileAttributes & kReportedAttributes);
    }
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast();
    return static_cast<int>(attributes & kReportedAttributes);
}

std::int64_t Win32Host::GetModifiedTime(const std::wstring& path) {
    if (const FolderSnapshot* snapshot = SnapshotFor(path, false)) {
        if (const auto* entry = snapshot->Find(path.substr(path.find_last_of(L"\\/") + 1))) {
            return entry->time;
        }
    }
    const FILETIME t = AttributeData(path).ftLastWriteTime;
    return ToInt64(t.dwHighDateTime, t.dwLowDateTime);
}

std::int64_t Win32Host::GetFileLength(const std::wstring& path) {
    const WIN32_FILE_ATTRIBUTE_DATA data = CopiedData(path);
    return ToInt64(data.nFileSizeHigh, data.nFileSizeLow);
}

// Never from a snapshot: the listing is what this time is asked to confirm.
std::int64_t Win32Host::GetStoredTime(const std::wstring& path) {
    const FILETIME t = CopiedData(path).ftLastWriteTime;
    return ToInt64(t.dwHighDateTime, t.dwLowDateTime);
}

void Win32Host::MakeFolder(const std::wstring& path) {
    if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    // A drive that does not exist is a missing path here, not a missing file.
    Fail(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
}

// The pass asks of its destination folder before its first copy; the
// copies are stamped by that answer, or as on any volume where it failed
// (OnFatVolume), rather than by a second question: GetVolumePathNameW walks
// the path up to its volume again, a round trip for each folder on a share.
std::wstring Win32Host::FileSystemName(const std::wstring& path) {
    const bool folder = EndsWith(path, L'\\');
    if (folder) {
        fatFolder_ = path;
        fatFolderIsFat_ = false;
    }
    std::wstring root(path.size() + MAX_PATH, L'\0');
    if (!GetVolumePathNameW(SystemPath(path).c_str(), &root[0], static_cast<DWORD>(root.size()))) {
        FailLast();
    }
    root.resize(root.find(L'\0'));
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                               MAX_PATH + 1)) {
        FailLast();
    }
    if (folder) fatFolderIsFat_ = IsFatFamily(name);
    return name;
}

int Win32Host::GetDriveType(const std::wstring& designator) {
    if (designator.empty()) return static_cast<int>(GetDriveTypeW(nullptr));
    std::wstring root = designator;
    if (root.size() == 2 && root[1] == L':') root += L'\\';
    return static_cast<int>(GetDriveTypeW(root.c_str()));
}

}  // namespace merovel
