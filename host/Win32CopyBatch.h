#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helpers/Digest.h"
#include "host/HostServices.h"
#include "host/Win32Snapshots.h"
#include "host/Win32Support.h"

namespace merovel::win32 {

// What a backup copy keeps of its source's attributes beyond the archive bit,
// and what makes a file refuse to be replaced.
constexpr DWORD kProtecting = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The system calls that make a copy, so that a test can refuse what Windows
// refuses and Wine allows, or see their order. Each returns a Win32 error
// code, 0 when it worked. OpenToRead opens a source for a copy; ReadSource
// reads its next bytes (a file kept only in the cloud is downloaded by it,
// or fails there). FlushToDisk runs on a thread of its own, and so does
// ReadCopy, which reads a copy back from its device (the file was opened
// past the system's cache, so buffer and size are aligned). SetBasics sets
// times (100-ns units; 0 leaves one as it is) and attributes (0 leaves them)
// on an open file. ReportedName gives the name the file system keeps for
// path's entry.
class CopyCalls {
public:
    virtual ~CopyCalls() = default;
    virtual unsigned long OpenToRead(const std::wstring& source, void*& file);
    virtual unsigned long ReadSource(void* file, void* buffer, unsigned long size, unsigned long& got);
    virtual unsigned long RenameOver(void* file, const std::wstring& target, bool replace);
    virtual unsigned long FlushToDisk(void* file);
    virtual unsigned long ReadCopy(void* file, void* buffer, unsigned long size, unsigned long& got);
    virtual unsigned long SetBasics(void* file, std::int64_t creation, std::int64_t access,
                                    std::int64_t written, unsigned long attributes);
    virtual unsigned long ReportedName(const std::wstring& path, std::wstring& name);
};

class AlignedBuffer;

// The copies of a run: each written to a temporary file beside its target
// (or in place of a target that is not there), held with others until they
// are flushed together, read back from the device past every cache and
// compared with what was read from its source, then stamped with its
// source's times and put in place. A copy is open with delete-on-close from
// its creation until it has its source's times: however the process ends
// before that, the copy goes with it and never stands as a backup.
class CopyBatch {
public:
    CopyBatch(CopyCalls& calls, FolderSnapshots& snapshots);
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // How many copies Copy may leave for Finish: flushed together they cost
    // the disk a fraction of one flush each. 1: every copy is finished
    // before Copy returns.
    void HoldAtOnce(std::size_t most) { held_ = most < 1 ? 1 : most; }
    std::size_t HeldAtOnce() const { return held_; }
    // Whether the copies go to a FAT or exFAT volume, as the pass found it:
    // they are then stamped within FAT's times.
    void StampAsFat(bool fat) { fat_ = fat; }
    void Watch(CopyProgress progress) { watch_ = std::move(progress); }

    // HostServices::CopyFile.
    CopyMade Copy(const std::wstring& source, const std::wstring& target);
    // Finishes every copy held; returns those that failed then.
    std::vector<FailedCopy> Finish();
    // Removes what is not finished; called before the process ends.
    void Discard();
    void RemoveLeftovers(const std::wstring& folder);
    // The room a file of one byte of our own takes in folder; 0 where none
    // could be written.
    std::int64_t OneByteRoom(const std::wstring& folder);
    // HostServices::ReadBack and SetModifiedTime, for the copies of a run.
    Digest ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length);
    void SetModifiedTime(const std::wstring& path, std::int64_t time);

    // A source held by another program is tried this many times more, this
    // long apart, before it is reported.
    static constexpr int kHeldRetries = 3;
    static constexpr unsigned long kHeldRetryMs = 200;

private:
    struct PendingCopy;
    struct FinishedCopy;
    class Flushers;
    class EarlyFlush;

    void* OpenSource(const std::wstring& source);  // the caller closes it
    unsigned long ReplaceRetrying(void* file, const std::wstring& target);
    bool BeginNewTarget(const std::wstring& target);
    void BeginPendingCopy(const std::wstring& target);
    static Handle OpenToReadBack(const std::wstring& path);
    std::wstring TemporaryName(const std::wstring& folder);
    int FinishBatch(bool lastIsCallers);
    int FinishOne(FinishedCopy& copy);
    void ReadBackAgain(FinishedCopy& copy);
    Digest ReadRange(const std::wstring& path, std::int64_t offset, std::int64_t length);
    void Stamp(FinishedCopy& copy);
    void CheckNameKept(const std::wstring& target, void* file);
    void CheckReplacedName(const std::wstring& target);
    void PutInPlace(void* file, const std::wstring& target);
    static void Discard(PendingCopy& copy);
    static bool Doom(PendingCopy& copy, bool doomed);

    CopyCalls& calls_;
    FolderSnapshots& snapshots_;
    std::size_t held_ = 1;
    bool fat_ = false;
    CopyProgress watch_;  // told of a large copy's bytes, and of those read back
    std::unique_ptr<PendingCopy> pending_;
    // Copies written whole, waiting to be flushed, stamped and put in place,
    // and those that failed then, for Finish to tell.
    std::vector<FinishedCopy> batch_;
    std::vector<FailedCopy> failures_;
    std::unique_ptr<Flushers> flushers_;      // made at the first batch
    std::unique_ptr<EarlyFlush> earlyFlush_;  // made at the first large copy
    std::unique_ptr<char[]> buffer_;          // made at the first copy, kept for the next
    std::unique_ptr<AlignedBuffer> readBuffer_;  // made at the first read back
    unsigned long tempCounter_ = 0;
};

// Memory for reads past the system's cache, aligned as they need: a page
// is a multiple of any disk's sector.
class AlignedBuffer {
public:
    static constexpr DWORD kSize = 256 << 10;
    AlignedBuffer();
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    char* Data() const { return data_; }

private:
    char* data_ = nullptr;
};

// Reads the rest of file, opened past the cache, into digest; the bytes read
// go to read (and, as they come, to told, when given). Returns the failure's
// code, 0 when every byte was read.
DWORD ReadWhole(CopyCalls& calls, HANDLE file, AlignedBuffer& buffer, Digester& digest,
                std::int64_t& read, std::atomic<std::int64_t>* told);

// A copy being written.
struct CopyBatch::PendingCopy {
    std::wstring path;
    Handle file;
    // Opened past the system's cache before the copy was doomed: a file to
    // be deleted on close cannot be opened again.
    Handle readBack;
    bool temporary = true;  // false: written in place of a target that did not exist
    bool doomed = false;    // delete-on-close is set
    bool placed = false;    // under the target's name: the old copy is gone
};

// A copy whose bytes are all written: it gets the source's times only once
// it is on the disk, since a time is the copy's promise that its bytes are
// there, and the next run compares times only.
struct CopyBatch::FinishedCopy {
    std::wstring source;
    std::wstring target;
    PendingCopy copy;
    FILE_BASIC_INFO info = {};           // the source's times and attributes
    Digest digest;                       // of every byte read from the source
    std::int64_t length = 0;
    // Set by the thread that flushed it and read it back.
    DWORD flushed = ERROR_IO_INCOMPLETE;
    DWORD readBack = ERROR_IO_INCOMPLETE;
    Digest readDigest;
    std::int64_t checked = 0;  // bytes read back and told so far
    std::int64_t created = 0, accessed = 0, written = 0;  // the times it got
};

// Threads that flush the copies of a batch side by side, each copy then
// read back: the file system puts several on the disk in one go. Made in
// host/Win32Threads.cpp.
class CopyBatch::Flushers {
public:
    Flushers(CopyCalls& calls, std::size_t most);
    ~Flushers();
    Flushers(const Flushers&) = delete;
    Flushers& operator=(const Flushers&) = delete;

    // Flushes and reads back every copy of batch; returns when all are
    // done, telling checked of the bytes read back now and then meanwhile.
    void Run(std::vector<FinishedCopy>& batch, const std::function<void(std::int64_t)>& checked);

private:
    struct Worker {
        Flushers* owner = nullptr;
        Handle go;  // each batch once
        Handle thread;
        AlignedBuffer buffer;  // for the reads past the cache
    };
    static DWORD WINAPI Main(LPVOID worker);
    void Work(AlignedBuffer& buffer);
    void Finish(FinishedCopy& copy, AlignedBuffer& buffer);

    CopyCalls& calls_;
    std::vector<std::unique_ptr<Worker>> workers_;
    Handle done_;
    std::vector<FinishedCopy>* batch_ = nullptr;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> running_{0};
    std::atomic<std::int64_t> checked_{0};  // bytes read back, not yet told
    std::atomic<bool> stopping_{false};
};

// A thread that puts on the disk what a large copy has written so far, while
// the copy goes on: the disk writes while the copy reads, and the flush the
// copy needs before it gets its time then finds little left. Made in
// host/Win32Threads.cpp.
class CopyBatch::EarlyFlush {
public:
    explicit EarlyFlush(CopyCalls& calls);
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

    CopyCalls& calls_;
    Handle go_;
    Handle idle_;  // set while no flush is under way
    Handle thread_;
    HANDLE file_ = nullptr;
    std::atomic<DWORD> failed_{ERROR_SUCCESS};
    std::atomic<bool> stopping_{false};
};

}  // namespace merovel::win32
