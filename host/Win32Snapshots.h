#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Win32.h"

namespace merovel::win32 {

// A name's key, the same for every letter case.
std::uint64_t NameKey(const std::wstring& name);

// What a listing of one folder told about its entries. A pass asks about
// every file of its source and of its destination; these answers spare a
// trip to the file system (a network round trip on a share) for each one.
class FolderSnapshot {
public:
    // A snapshot of folder (as the paths spell it, ending in a separator)
    // about to be read; null when the folder's time cannot be read.
    static std::unique_ptr<FolderSnapshot> Start(const std::wstring& folder);
    void Add(const WIN32_FIND_DATAW& data);
    // Every entry is in: true when the folder did not change while it was read.
    bool Finish();

    const std::wstring& Folder() const { return folder_; }
    std::size_t Size() const { return entries_.size(); }
    void Reserve(std::size_t entries) { entries_.reserve(entries); }

private:
    friend class FolderSnapshots;

    // 16 bytes: a folder of 100,000 names costs 1.6 MB. Lengths and the
    // other attribute bits are asked of the file system, for the few files
    // that are copied.
    struct Entry {
        static constexpr std::uint64_t kHidden = 1, kSystem = 2, kFolder = 4;
        static constexpr std::uint64_t kShared = 8;  // another name has the same key
        static constexpr std::uint64_t kFlags = 15;
        std::uint64_t word = 0;  // the name's key above kFlags, the flags in it
        std::int64_t time = 0;   // last write

        std::uint64_t Key() const { return word & ~kFlags; }
        bool Shared() const { return (word & kShared) != 0; }
        DWORD Attributes() const;
        static std::uint64_t FlagsOf(DWORD attributes);
    };

    // The entry of name, or null when the snapshot cannot tell.
    const Entry* Find(const std::wstring& name) const;
    // True when name is surely not in the folder.
    bool Lacks(const std::wstring& name) const;
    // After this host wrote name: the entry as it now is.
    void Put(const std::wstring& name, std::int64_t time, std::uint32_t attributes);
    bool LookedAtLately() const;

    std::wstring folder_;
    std::wstring folderKey_;      // the same, upper-cased
    std::wstring otherSpelling_;  // the last other spelling of the folder seen
    std::int64_t written_ = 0;    // the folder's last-write time when read
    unsigned long long checkedAt_ = 0;  // GetTickCount64 after the last look at the folder's time
    bool complete_ = false;             // every entry is in, sorted by key
    std::vector<Entry> entries_;
};

// The snapshots of the source's folder and of the destination's, most recent
// first. Trusted while the folder's last-write time, which moves whenever an
// entry is added, removed or renamed, is the one seen when the entries were
// read, or after this host's own changes.
class FolderSnapshots {
public:
    // A listed folder's time is looked at once per Windows clock tick
    // (15.6 ms) at most: within it the snapshot answers. Wine's tick is 1 ms,
    // and a look for every question tripled the calls of a pass to a device.
    static constexpr unsigned long long kFolderLookMs = 16;

    FolderSnapshots();
    ~FolderSnapshots();
    FolderSnapshots(const FolderSnapshots&) = delete;
    FolderSnapshots& operator=(const FolderSnapshots&) = delete;

    // Off: every question goes to the file system (for comparisons).
    void Use(bool on);
    bool InUse() const { return use_; }
    // A snapshot a listing read whole.
    void Keep(std::unique_ptr<FolderSnapshot> snapshot);

    // What a snapshot tells of path's entry. With read, a second name asked
    // in the same folder has the folder read.
    enum class Known { Unknown, Missing, Present };
    struct Answer {
        Known known = Known::Unknown;
        DWORD attributes = 0;  // hidden, system and folder only
        std::int64_t time = 0;
    };
    Answer Look(const std::wstring& path, bool read);
    // Whether path is surely missing, with its folder looked at now.
    bool SurelyMissing(const std::wstring& path);

    // Whether folder (ending in a separator) was found there within this tick.
    bool SeenLately(const std::wstring& folder) const;
    // The folder's time, read by someone: a snapshot learns whether it changed.
    void FolderTimeRead(const std::wstring& folder, std::int64_t time);

    // This host's own changes. BeforeChange looks at path's folder now, so
    // that no change of someone else hides in this host's own; Changed then
    // keeps the snapshot true: the entry of path (none when empty) as it now
    // is, and the folder's new time.
    struct Change {
        FolderSnapshot* snapshot = nullptr;
    };
    Change BeforeChange(const std::wstring& path);
    // A change this host meant to make and could not: the snapshot of path's
    // folder cannot be trusted to know why.
    void Forget(const std::wstring& path);
    void Changed(const Change& change, const std::wstring& path, std::int64_t time,
                 std::uint32_t attributes);

private:
    static bool Answerable(const std::wstring& path);
    FolderSnapshot* For(const std::wstring& path, bool read);
    FolderSnapshot* Valid(FolderSnapshot* snapshot, bool now);
    void Drop(FolderSnapshot* snapshot);
    void Read(const std::wstring& folder);

    bool use_ = true;
    std::unique_ptr<FolderSnapshot> kept_[2];
    std::wstring lastAskedFolder_;  // a second name asked there reads the folder
    int reads_ = 0;
};

}  // namespace merovel::win32
