#pragma once

// Shared by the files of the Win32 host; not for use outside host/.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Win32.h"
#include "host/Win32Host.h"

namespace merovel::win32 {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using FindHandle = std::unique_ptr<void, FindCloser>;

// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE, not null.
inline HANDLE OrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

[[noreturn]] inline void Fail(DWORD code) { throw HostError(Win32Host::ErrorNumberFor(code)); }
[[noreturn]] inline void FailLast() { Fail(GetLastError()); }

inline bool EndsWith(const std::wstring& text, wchar_t c) { return !text.empty() && text.back() == c; }

inline std::int64_t ToInt64(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// What the file system calls get for path (see Win32Paths.cpp).
inline std::wstring SystemPath(const std::wstring& path) { return Win32Host::SystemPath(path); }

void WriteAll(HANDLE file, const char* data, DWORD size);
// What a device without a cache of its own answers a flush: nothing to do.
inline bool NothingToFlush(DWORD code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
}
// What another program's handle answers: a scanner or a sync client that
// has just opened the file, or a program that keeps it open.
inline bool InUse(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }
// What a replace answers while another program holds the old copy: Windows
// refuses to rename over an open file with access denied.
inline bool HeldByAnother(DWORD code) { return InUse(code) || code == ERROR_ACCESS_DENIED; }
// A copy's bytes are not on the disk until a flush says so.
constexpr DWORD kNotFlushed = ERROR_IO_INCOMPLETE;
// The folder part of a path, with its separator, ready to take a file name.
std::wstring FolderPrefix(const std::wstring& path);
// A name's key, the same for every letter case.
std::uint64_t NameKey(const std::wstring& name);

}  // namespace merovel::win32

namespace merovel {

// One open directory search and the mask its entries are filtered by.
struct Win32Host::Listing {
    win32::FindHandle handle;
    int mask = 0;
    // Every entry of a listed folder, whatever the mask lets through.
    std::unique_ptr<FolderSnapshot> snapshot;
    // The entry last returned: the pass asks for its attributes at once.
    std::wstring currentPath;
    WIN32_FIND_DATAW current = {};

    std::wstring First(const std::wstring& path, int listMask);
    std::wstring Next();

private:
    std::wstring FirstPassing(WIN32_FIND_DATAW& data);
    std::wstring Finish();
};

struct Win32Host::TextFile {
    win32::Handle handle;
    bool output = false;
    // Output: a line the code page cannot hold turns the whole file into
    // UTF-8 with a byte-order mark, so what was written before is kept here.
    bool utf8 = false;
    std::wstring written;
    // Input: the whole text, read at open, and the reading position.
    std::wstring text;
    std::size_t position = 0;
};

// A copy is open with delete-on-close from its creation until it has its
// source's times: however the process ends before that, the copy goes with
// it and never stands as a backup.
struct Win32Host::PendingCopy {
    std::wstring path;
    win32::Handle file;
    bool temporary = true;  // false: written in place of a target that did not exist
    bool doomed = false;    // delete-on-close is set
    bool placed = false;    // under the target's name: the old copy is gone
};

// A copy whose bytes are all written: it gets the source's times only once
// it is on the disk, since a time is the copy's promise that its bytes are
// there, and the next run compares times only.
struct Win32Host::FinishedCopy {
    std::wstring source;
    std::wstring target;
    PendingCopy copy;
    FILE_BASIC_INFO info = {};  // the source's times and attributes
    DWORD flushed = win32::kNotFlushed;  // set by the thread that flushed it
    std::int64_t created = 0, accessed = 0, written = 0;  // the times it got
};

// What a listing of one folder told about its entries. A pass asks about
// every file of its source and of its destination; these answers spare a
// trip to the file system (a network round trip on a share) for each one.
// Trusted while the folder's last-write time, which moves whenever an entry
// is added, removed or renamed, is the one seen when the entries were read,
// or after this host's own changes.
struct Win32Host::FolderSnapshot {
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
        DWORD Attributes() const {
            return ((word & kHidden) ? FILE_ATTRIBUTE_HIDDEN : 0) |
                   ((word & kSystem) ? FILE_ATTRIBUTE_SYSTEM : 0) |
                   ((word & kFolder) ? FILE_ATTRIBUTE_DIRECTORY : 0);
        }
        static std::uint64_t FlagsOf(DWORD attributes) {
            return ((attributes & FILE_ATTRIBUTE_HIDDEN) ? kHidden : 0) |
                   ((attributes & FILE_ATTRIBUTE_SYSTEM) ? kSystem : 0) |
                   ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? kFolder : 0);
        }
    };

    std::wstring folder;     // as the paths spell it, ending in a separator
    std::wstring folderKey;  // the same, upper-cased
    std::wstring otherSpelling;  // the last other spelling of the folder seen
    std::int64_t written = 0;
    unsigned long long checkedAt = 0;  // GetTickCount64 after the last look at the folder's time
    bool complete = false;             // every entry is in, sorted by key
    std::vector<Entry> entries;

    void Add(const WIN32_FIND_DATAW& data);
    void Seal();  // sorts the entries and marks shared keys
    // The entry of name, or null when the snapshot cannot tell.
    const Entry* Find(const std::wstring& name) const;
    // True when name is surely not in the folder.
    bool Lacks(const std::wstring& name) const;
    bool LookedAtLately() const;  // within kFolderLookMs
    void Put(const std::wstring& name, std::int64_t time, std::uint32_t attributes);
};
// A thread that puts on the disk what a large copy has written so far, while
// the copy goes on: the disk writes while the copy reads, and the flush the
// copy needs before it gets its time then finds little left.
class Win32Host::EarlyFlush {
public:
    explicit EarlyFlush(Win32Host& host);
    ~EarlyFlush();
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;

    // Flushes file on the thread, unless a flush is under way.
    void Start(HANDLE file);
    // Returns once no flush is under way, with the first failure since the
    // last call (0: none); the file may then be closed.
    DWORD Finish();

private:
    static DWORD WINAPI Main(LPVOID self);

    Win32Host& host_;
    win32::Handle go_;
    win32::Handle idle_;  // set while no flush is under way
    win32::Handle thread_;
    HANDLE file_ = nullptr;
    std::atomic<DWORD> failed_{ERROR_SUCCESS};
    std::atomic<bool> stopping_{false};
};

// Threads that flush the copies of a batch side by side: the file system then
// puts several on the disk in one go.
class Win32Host::Flushers {
public:
    Flushers(Win32Host& host, std::size_t most);
    ~Flushers();
    Flushers(const Flushers&) = delete;
    Flushers& operator=(const Flushers&) = delete;

    // Flushes every copy of batch; returns when all are done.
    void Run(std::vector<FinishedCopy>& batch);

private:
    struct Worker {
        Flushers* owner = nullptr;
        win32::Handle go;  // each batch once
        win32::Handle thread;
    };
    static DWORD WINAPI Main(LPVOID worker);
    void Work();

    Win32Host& host_;
    std::vector<std::unique_ptr<Worker>> workers_;
    win32::Handle done_;
    std::vector<FinishedCopy>* batch_ = nullptr;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> running_{0};
    std::atomic<bool> stopping_{false};
};

// The user's separators and grouping, but never decimals. Read once: the pass
// formats two numbers for every file it copies.
struct Win32Host::NumberStyle {
    std::wstring decimal;
    std::wstring thousand;
    NUMBERFMTW format = {};

    NumberStyle();
    NumberStyle(const NumberStyle&) = delete;
    NumberStyle& operator=(const NumberStyle&) = delete;
};

}  // namespace merovel
