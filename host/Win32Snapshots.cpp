#include "host/Win32Snapshots.h"

#include <algorithm>

#include "helpers/Paths.h"
#include "host/Win32Support.h"

namespace merovel::win32 {

namespace {

constexpr std::size_t kLongestName = 255;
// A folder that keeps changing is not read again and again: its questions
// go to the file system.
constexpr int kMostReads = 16;

// A folder's last-write time, which moves whenever an entry is added,
// removed or renamed in it. False when the folder cannot be read.
bool FolderWriteTime(const std::wstring& folder, std::int64_t& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(folder).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    time = ToInt64(data.ftLastWriteTime);
    return true;
}

}  // namespace

// FNV-1a over the upper-cased name. Two names may share a key; that only
// makes a name look present.
std::uint64_t NameKey(const std::wstring& name) {
    // Most names are plain ASCII, cased here without a trip through the locale
    // tables, which costs more than the rest of the pass's work on a file.
    bool ascii = true;
    for (const wchar_t c : name) ascii = ascii && c < 0x80;
    const std::wstring upper = ascii ? name : UpperCase(name);
    std::uint64_t key = 14695981039346656037ull;
    for (wchar_t c : upper) {
        if (ascii && c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
        key = (key ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    return key;
}

DWORD FolderSnapshot::Entry::Attributes() const {
    return ((word & kHidden) ? FILE_ATTRIBUTE_HIDDEN : 0) | ((word & kSystem) ? FILE_ATTRIBUTE_SYSTEM : 0) |
           ((word & kFolder) ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

std::uint64_t FolderSnapshot::Entry::FlagsOf(DWORD attributes) {
    return ((attributes & FILE_ATTRIBUTE_HIDDEN) ? kHidden : 0) |
           ((attributes & FILE_ATTRIBUTE_SYSTEM) ? kSystem : 0) |
           ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? kFolder : 0);
}

std::unique_ptr<FolderSnapshot> FolderSnapshot::Start(const std::wstring& folder) {
    auto snapshot = std::make_unique<FolderSnapshot>();
    snapshot->folder_ = folder;
    snapshot->folderKey_ = UpperCase(folder);
    if (!FolderWriteTime(folder, snapshot->written_)) return nullptr;
    return snapshot;
}

void FolderSnapshot::Add(const WIN32_FIND_DATAW& data) {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") return;
    Entry entry;
    entry.word = (NameKey(name) & ~Entry::kFlags) | Entry::FlagsOf(data.dwFileAttributes);
    entry.time = ToInt64(data.ftLastWriteTime);
    entries_.push_back(entry);
}

// A folder that changed while it was read keeps no snapshot.
bool FolderSnapshot::Finish() {
    std::int64_t after = 0;
    if (!FolderWriteTime(folder_, after) || after != written_) return false;
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); });
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].Key() == entries_[i - 1].Key()) {
            entries_[i].word |= Entry::kShared;
            entries_[i - 1].word |= Entry::kShared;
        }
    }
    complete_ = true;
    return true;
}

const FolderSnapshot::Entry* FolderSnapshot::Find(const std::wstring& name) const {
    if (!complete_) return nullptr;
    const std::uint64_t key = NameKey(name) & ~Entry::kFlags;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.Key() < k; });
    if (it == entries_.end() || it->Key() != key || it->Shared()) return nullptr;
    return &*it;
}

bool FolderSnapshot::Lacks(const std::wstring& name) const {
    if (!complete_) return false;
    const std::uint64_t key = NameKey(name) & ~Entry::kFlags;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.Key() < k; });
    return it == entries_.end() || it->Key() != key;
}

void FolderSnapshot::Put(const std::wstring& name, std::int64_t time, std::uint32_t attributes) {
    Entry entry;
    entry.word = (NameKey(name) & ~Entry::kFlags) | Entry::FlagsOf(attributes);
    entry.time = time;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), entry,
                                     [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); });
    if (it != entries_.end() && it->Key() == entry.Key()) {
        entry.word |= it->word & Entry::kShared;
        *it = entry;
    } else {
        entries_.insert(it, entry);
    }
}

bool FolderSnapshot::LookedAtLately() const {
    return GetTickCount64() - checkedAt_ < FolderSnapshots::kFolderLookMs;
}

FolderSnapshots::FolderSnapshots() = default;
FolderSnapshots::~FolderSnapshots() = default;

void FolderSnapshots::Use(bool on) {
    use_ = on;
    kept_[0].reset();
    kept_[1].reset();
}

void FolderSnapshots::Keep(std::unique_ptr<FolderSnapshot> snapshot) {
    if (!use_ || !snapshot || !snapshot->complete_) return;
    snapshot->checkedAt_ = GetTickCount64();
    // One per folder: a newer one of the same folder takes the place of the old.
    if (kept_[0] && kept_[0]->folderKey_ == snapshot->folderKey_) {
        kept_[0] = std::move(snapshot);
        return;
    }
    kept_[1] = std::move(kept_[0]);
    kept_[0] = std::move(snapshot);
}

// The answers a snapshot can give for a path: a file name after a folder
// named from a drive or a share, spelled as it is stored: no wildcards,
// short-name tildes, streams, or trailing dots and blanks, which the system
// reads otherwise.
bool FolderSnapshots::Answerable(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 >= path.size() ||
        path.size() - slash - 1 > kLongestName) {
        return false;
    }
    if (path.find_first_of(L"*?~:", slash) != std::wstring::npos) return false;
    if (path.back() == L'.' || path.back() == L' ') return false;
    return IsAbsolute(path);
}

// The snapshot is dropped when the folder's time shows a change by someone
// else. It is looked at once per clock tick at most, and at once when now.
FolderSnapshot* FolderSnapshots::Valid(FolderSnapshot* snapshot, bool now) {
    if (!now && snapshot->LookedAtLately()) return snapshot;
    std::int64_t written = 0;
    if (FolderWriteTime(snapshot->folder_, written) && written == snapshot->written_) {
        snapshot->checkedAt_ = GetTickCount64();
        return snapshot;
    }
    Drop(snapshot);
    return nullptr;
}

// The snapshot that answers for path's folder, if one is kept and still
// true. With read, a second name asked for in the same folder reads it.
FolderSnapshot* FolderSnapshots::For(const std::wstring& path, bool read) {
    if (!use_ || !Answerable(path)) return nullptr;
    const std::size_t folderSize = FolderOf(path).size();
    for (auto& kept : kept_) {
        if (!kept) continue;
        // The pass spells its folders the same way every time; the upper-cased
        // comparison serves other spellings.
        if (kept->folder_.compare(0, std::wstring::npos, path, 0, folderSize) == 0 ||
            kept->otherSpelling_.compare(0, std::wstring::npos, path, 0, folderSize) == 0) {
            return Valid(kept.get(), false);
        }
        std::wstring folder = path.substr(0, folderSize);
        if (kept->folderKey_ == UpperCase(folder)) {
            kept->otherSpelling_ = std::move(folder);
            return Valid(kept.get(), false);
        }
    }
    if (!read) return nullptr;
    const std::wstring folder = path.substr(0, folderSize);
    if (folder != lastAskedFolder_) {
        lastAskedFolder_ = folder;
        return nullptr;
    }
    Read(folder);
    return kept_[0] && kept_[0]->folder_ == folder ? kept_[0].get() : nullptr;
}

// Reads every entry of folder into a snapshot.
void FolderSnapshots::Read(const std::wstring& folder) {
    if (reads_ == kMostReads) return;
    ++reads_;
    std::unique_ptr<FolderSnapshot> snapshot = FolderSnapshot::Start(folder);
    if (!snapshot) return;
    // A destination mostly holds what the source does: room for as many
    // entries at once, rather than growing through copies of itself.
    std::size_t expected = 0;
    for (const auto& kept : kept_) {
        if (kept) expected = std::max(expected, kept->entries_.size() + kept->entries_.size() / 16);
    }
    snapshot->Reserve(expected);
    WIN32_FIND_DATAW data;
    FindHandle find(OrNull(FindFirstFileExW(SystemPath(folder + L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH)));
    if (!find) return;
    do {
        snapshot->Add(data);
    } while (FindNextFileW(find.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) return;
    find.reset();
    if (snapshot->Finish()) Keep(std::move(snapshot));
}

void FolderSnapshots::Drop(FolderSnapshot* snapshot) {
    for (auto& kept : kept_) {
        if (kept.get() == snapshot) kept.reset();
    }
}

FolderSnapshots::Answer FolderSnapshots::Look(const std::wstring& path, bool read) {
    Answer answer;
    const FolderSnapshot* snapshot = For(path, read);
    if (snapshot == nullptr) return answer;
    const std::wstring name = NameOf(path);
    if (const FolderSnapshot::Entry* entry = snapshot->Find(name)) {
        answer.known = Known::Present;
        answer.attributes = entry->Attributes();
        answer.time = entry->time;
    } else if (snapshot->Lacks(name)) {
        answer.known = Known::Missing;
    }
    return answer;
}

bool FolderSnapshots::SurelyMissing(const std::wstring& path) {
    FolderSnapshot* snapshot = For(path, false);
    if (snapshot != nullptr) snapshot = Valid(snapshot, true);
    return snapshot != nullptr && snapshot->Lacks(NameOf(path));
}

bool FolderSnapshots::SeenLately(const std::wstring& folder) const {
    if (!use_) return false;
    for (const auto& kept : kept_) {
        if (kept && kept->folder_ == folder && kept->LookedAtLately()) return true;
    }
    return false;
}

void FolderSnapshots::FolderTimeRead(const std::wstring& folder, std::int64_t time) {
    for (auto& kept : kept_) {
        if (kept && kept->folder_ == folder) {
            if (kept->written_ == time) {
                kept->checkedAt_ = GetTickCount64();
            } else {
                kept.reset();
            }
        }
    }
}

FolderSnapshots::Change FolderSnapshots::BeforeChange(const std::wstring& path) {
    FolderSnapshot* snapshot = For(path, false);
    return {snapshot == nullptr ? nullptr : Valid(snapshot, true)};
}

void FolderSnapshots::Forget(const std::wstring& path) {
    if (FolderSnapshot* snapshot = For(path, false)) Drop(snapshot);
}

void FolderSnapshots::Changed(const Change& change, const std::wstring& path, std::int64_t time,
                              std::uint32_t attributes) {
    FolderSnapshot* snapshot = change.snapshot;
    // Gone meanwhile (dropped as another's change): nothing to keep true.
    bool kept = false;
    for (const auto& k : kept_) kept = kept || k.get() == snapshot;
    if (snapshot == nullptr || !kept) return;
    if (!path.empty()) snapshot->Put(NameOf(path), time, attributes);
    if (!FolderWriteTime(snapshot->folder_, snapshot->written_)) Drop(snapshot);
}

}  // namespace merovel::win32
