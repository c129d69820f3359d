#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "helpers/Paths.h"
#include "host/Win32CopyBatch.h"
#include "host/Win32Volumes.h"
#include "host/WindowThread.h"

// Copying a file: into a temporary file beside the target, put in place in one step.

namespace merovel::win32 {

namespace {

// 128 KiB: writes of 1 MiB or more took anywhere from 0.2 to 1.9 s for the
// same 1 GiB file under Wine, run after run; 64 and 128 KiB writes held
// steady (128 KiB the faster), as CopyFileW's 64 KiB writes do.
constexpr DWORD kCopyChunk = 128 << 10;
// Flushes at once: under Wine on ext4, 0.12 ms a small file with eight
// against 0.35 ms one after another (the disk takes their commits together).
constexpr std::size_t kMostFlushers = 8;
// How much a copy writes between two early flushes: a 1 GiB copy and its
// flush took 0.78 s with one every 64 MiB, 1.0 s without (Wine, ext4).
constexpr std::int64_t kEarlyFlushBytes = 64 << 20;

std::wstring Hex(unsigned long value) {
    const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

CopyBatch::CopyBatch(CopyCalls& calls, FolderSnapshots& snapshots) : calls_(calls), snapshots_(snapshots) {}

CopyBatch::~CopyBatch() { Discard(); }

// The copy goes to a temporary file beside the target and replaces it only
// when complete, so a failed or cancelled copy leaves the previous backup.
// A target known to be new is written in place; a failure removes it. Once
// written, a copy waits for the rest of its batch (see FinishBatch).
CopyMade CopyBatch::Copy(const std::wstring& source, const std::wstring& target) {
    Handle in(OpenSource(source));
    // Not GetFileInformationByHandle: it also asks for the volume serial
    // number, a round trip to another process under Wine.
    FILE_BASIC_INFO info;
    FILE_STANDARD_INFO size;
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &info, sizeof(info)) ||
        !GetFileInformationByHandleEx(in.get(), FileStandardInfo, &size, sizeof(size))) {
        FailLast();
    }

    // What a read back must find: every byte, as read from the source for
    // the copy; and its ends, for the check at the end of the run.
    Digester whole, head, tail;
    const CopyEnds ends(size.EndOfFile.QuadPart);
    try {
        if (!BeginNewTarget(target)) BeginPendingCopy(target);
        if (!buffer_) buffer_.reset(new char[kCopyChunk]);
        char* const buffer = buffer_.get();
        ULONGLONG lastTold = GetTickCount64();
        std::int64_t written = 0;
        std::int64_t flushedAt = 0;
        for (;;) {
            DWORD got = 0;
            if (const DWORD code = calls_.ReadSource(in.get(), buffer, kCopyChunk, got)) Fail(code);
            if (got == 0) break;
            WriteAll(pending_->file.get(), buffer, got);
            whole.Add(buffer, got);
            const auto part = [&](Digester& digest, std::int64_t from, std::int64_t length) {
                const std::int64_t start = std::max(from, written);
                const std::int64_t end = std::min(from + length, written + got);
                if (start < end) digest.Add(buffer + (start - written), static_cast<std::size_t>(end - start));
            };
            part(head, 0, ends.headLength);
            part(tail, ends.tailOffset, ends.tailLength);
            written += got;
            if (written - flushedAt >= kEarlyFlushBytes) {
                if (!earlyFlush_) earlyFlush_ = std::make_unique<EarlyFlush>(calls_);
                earlyFlush_->Start(pending_->file.get());
                flushedAt = written;
            }
            // A large file's bytes are told once a window tick at most.
            if (watch_.written && got == kCopyChunk && GetTickCount64() - lastTold >= kWindowTickMs) {
                watch_.written(written);
                lastTold = GetTickCount64();
            }
        }
        // Writers are kept out while the copy reads (see OpenSource), but a
        // time set meanwhile, a writer the share modes do not reach (another
        // machine on a share that ignores them) or a file system that holds
        // the time back still show here: a copy of a file written meanwhile
        // may hold some of the old bytes and some of the new.
        FILE_BASIC_INFO endInfo;
        FILE_STANDARD_INFO endSize;
        if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &endInfo, sizeof(endInfo)) ||
            !GetFileInformationByHandleEx(in.get(), FileStandardInfo, &endSize, sizeof(endSize))) {
            FailLast();
        }
        if (written != size.EndOfFile.QuadPart || endSize.EndOfFile.QuadPart != written ||
            endInfo.LastWriteTime.QuadPart != info.LastWriteTime.QuadPart) {
            throw HostError(err::kChangedWhileCopied);
        }
        // A flush that failed on the way fails the copy: what it was to put
        // on the disk may not be there.
        if (earlyFlush_) {
            if (const DWORD code = earlyFlush_->Finish()) Fail(code);
        }
    } catch (...) {
        if (earlyFlush_) earlyFlush_->Finish();
        if (pending_) Discard(*pending_);
        pending_.reset();
        throw;
    }
    FinishedCopy finished;
    finished.source = source;
    finished.target = target;
    finished.copy = std::move(*pending_);
    finished.info = info;
    finished.digest = whole.Result();
    finished.length = size.EndOfFile.QuadPart;
    pending_.reset();
    batch_.push_back(std::move(finished));
    if (batch_.size() >= held_) {
        // This call's own copy is this call's to report; earlier ones Finish's.
        if (const int error = FinishBatch(true)) throw HostError(error);
    }
    CopyMade made;
    made.stamped = info.LastWriteTime.QuadPart;
    made.length = size.EndOfFile.QuadPart;
    made.head = head.Result();
    made.tail = tail.Result();
    return made;
}

// Shared with readers and with deletes and renames (a program that saves by
// renaming over it, where the file system lets it replace an open file), not
// with writers, as Windows' own copy does: NTFS sets the time of a file
// written in place only when its writer closes it, so a copy made while a
// database or a mailbox is open for writing could mix two versions and keep
// the old time. Such a file is refused (sharing violation) while a writer
// holds it, and a writer cannot open it while the copy reads. A file an
// antivirus scanner or a sync client holds for a moment is tried again.
void* CopyBatch::OpenSource(const std::wstring& source) {
    for (int attempt = 0;; ++attempt) {
        void* opened = nullptr;
        const DWORD code = calls_.OpenToRead(source, opened);
        if (code == ERROR_SUCCESS) return opened;
        // A folder cannot be opened as a file; that is not a file held by another program.
        if (code == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(SystemPath(source).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                throw HostError(err::kPathFileAccess);
            }
        }
        // Access denied is for good: no hold to wait out.
        if (!InUse(code) || attempt == kHeldRetries) Fail(code);
        Sleep(kHeldRetryMs);
    }
}

std::vector<FailedCopy> CopyBatch::Finish() {
    if (!batch_.empty()) FinishBatch(false);
    std::vector<FailedCopy> failed;
    failed.swap(failures_);
    return failed;
}

// Flushes every copy of the batch, then stamps each with its source's times
// and puts it in place. A flush right after each copy would cost a first
// backup about three times what it costs to flush them together (measured
// under Wine on ext4: 1 ms a small file against 0.2 ms). Returns the error
// number of the last copy when it is the caller's; other failures are kept.
int CopyBatch::FinishBatch(bool lastIsCallers) {
    std::vector<FinishedCopy> batch;
    batch.swap(batch_);
    try {
        if (!flushers_) flushers_ = std::make_unique<Flushers>(calls_, std::min(kMostFlushers, held_));
        flushers_->Run(batch, [&](std::int64_t checked) {
            if (watch_.checked) watch_.checked(checked);
        });
    } catch (...) {
        for (FinishedCopy& copy : batch) Discard(copy.copy);
        throw;
    }
    int last = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const int error = FinishOne(batch[i]);
        if (error == 0) continue;
        if (lastIsCallers && i + 1 == batch.size()) {
            last = error;
        } else {
            failures_.push_back({batch[i].source, error, batch[i].checked});
        }
    }
    return last;
}

// Stamps a flushed copy and puts it in place; its error number, 0 when it
// made it. A copy that does not make it is removed, and the old copy stays.
int CopyBatch::FinishOne(FinishedCopy& finished) {
    PendingCopy& copy = finished.copy;
    try {
        // A device that has nothing to flush says so; any other failure, or
        // no word from a flusher, may be a copy that is not whole.
        const DWORD code = finished.flushed;
        if (code != ERROR_SUCCESS && !NothingToFlush(code)) Fail(code);
        // Read back from the device as it was written, or it is no copy.
        if (finished.readBack == ERROR_ACCESS_DENIED) ReadBackAgain(finished);
        if (finished.readBack != ERROR_SUCCESS) Fail(finished.readBack);
        if (finished.readDigest != finished.digest) throw HostError(err::kCopyDiffers);
        copy.readBack.reset();
        Stamp(finished);
        const DWORD kept = finished.info.FileAttributes & (kProtecting | FILE_ATTRIBUTE_ARCHIVE);
        // Looked at only now: another program may have changed the folder
        // while the batch was flushed.
        const FolderSnapshots::Change change = snapshots_.BeforeChange(finished.target);
        if (copy.temporary) {
            PutInPlace(copy.file.get(), finished.target);
            copy.placed = true;
            // Once more under the new name: a FAT driver seen here (fusefat)
            // loses the times of a file renamed while open. Zero attributes
            // leave them as they are.
            calls_.SetBasics(copy.file.get(), finished.created, finished.accessed, finished.written, 0);
        } else {
            copy.placed = true;
        }
        snapshots_.Changed(change, finished.target, finished.written, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
        // A share may tell of a write it could not make only now.
        if (!CloseHandle(copy.file.release())) FailLast();
        return 0;
    } catch (const HostError& e) {
        Discard(copy);
        return e.number();
    }
}

// A FUSE driver seen here (fusefat) refuses reads through a handle opened
// before the file was written, and lets one opened now read it. A file to be
// deleted on close cannot be opened again, so the copy is kept meanwhile.
void CopyBatch::ReadBackAgain(FinishedCopy& finished) {
    PendingCopy& copy = finished.copy;
    copy.readBack.reset();
    if (!Doom(copy, false)) FailLast();
    const Handle file(OpenToReadBack(copy.path));
    const DWORD opened = file ? ERROR_SUCCESS : GetLastError();
    if (!Doom(copy, true)) FailLast();
    if (opened != ERROR_SUCCESS) Fail(opened);
    if (!readBuffer_) readBuffer_ = std::make_unique<AlignedBuffer>();
    Digester digest;
    std::int64_t read = 0;
    finished.readBack = ReadWhole(calls_, file.get(), *readBuffer_, digest, read, nullptr);
    if (finished.readBack == ERROR_SUCCESS && read != finished.length) finished.readBack = ERROR_HANDLE_EOF;
    finished.readDigest = digest.Result();
    if (read > finished.checked && watch_.checked) watch_.checked(read - finished.checked);
    finished.checked = std::max(finished.checked, read);
}

// Times and attributes on the open handle, the access time in the same call
// as the last-write time: a FAT driver drops a change of the last-write time
// alone. A new file already has the archive bit; zero leaves the attributes
// as they are. Read-only comes last, on its own: Wine keeps hidden and system
// where it cannot change them on a read-only file.
//
// FAT and exFAT hold times from 1980 to 2107 only: Windows' FAT driver
// refuses any other time (invalid parameter), and a FUSE one seen here stores
// it wrapped around a century off. There the copy gets the nearest time the
// volume holds, and a creation or access time it cannot hold is left to it.
void CopyBatch::Stamp(FinishedCopy& finished) {
    const FILE_BASIC_INFO& info = finished.info;
    std::int64_t creation = info.CreationTime.QuadPart;
    std::int64_t access = info.LastAccessTime.QuadPart;
    std::int64_t written = info.LastWriteTime.QuadPart;
    const auto toFatRange = [&] {
        written = volumes::NearestFatTime(written);
        if (volumes::NearestFatTime(creation) != creation) creation = 0;
        if (volumes::NearestFatTime(access) != access) access = 0;
    };
    if (fat_) toFatRange();
    const DWORD kept = info.FileAttributes & (kProtecting | FILE_ATTRIBUTE_ARCHIVE);
    const DWORD first = kept & ~FILE_ATTRIBUTE_READONLY;
    const DWORD attributes = first == FILE_ATTRIBUTE_ARCHIVE ? 0
                             : first != 0                    ? first
                                                             : FILE_ATTRIBUTE_NORMAL;
    void* const file = finished.copy.file.get();
    DWORD code = calls_.SetBasics(file, creation, access, written, attributes);
    if (code == ERROR_INVALID_PARAMETER && !fat_) {
        // A FAT volume that did not say so, or a driver that refuses the same.
        toFatRange();
        code = calls_.SetBasics(file, creation, access, written, attributes);
    }
    if (code != ERROR_SUCCESS) Fail(code);
    // Flushed and stamped: from here on the copy stays when the process ends.
    // Before read-only, which a copy to be deleted must not carry.
    if (!Doom(finished.copy, false)) FailLast();
    if ((kept & FILE_ATTRIBUTE_READONLY) != 0) {
        code = calls_.SetBasics(file, 0, 0, 0, kept);
        if (code != ERROR_SUCCESS) Fail(code);
    }
    finished.created = creation;
    finished.accessed = access;
    finished.written = written;
}

// A target that the destination's snapshot shows missing has no previous
// copy to keep: the copy is written in its place and removed if it fails.
// This spares the file system a second new name (the temporary one) and the
// rename. CREATE_NEW never replaces a file that appeared meanwhile.
bool CopyBatch::BeginNewTarget(const std::wstring& target) {
    if (!snapshots_.SurelyMissing(target)) return false;
    const FolderSnapshots::Change change = snapshots_.BeforeChange(target);
    Handle file(OrNull(CreateFileW(SystemPath(target).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!file) {
        // There after all, or not writable: the usual way decides and reports.
        snapshots_.Forget(target);
        return false;
    }
    pending_ = std::make_unique<PendingCopy>(PendingCopy{target, std::move(file), OpenToReadBack(target), false});
    Doom(*pending_, true);
    snapshots_.Changed(change, std::wstring(), 0, 0);
    return true;
}

// ~mrv<process>-<n>.tmp in folder (ending in a separator): a name the next
// run cleans up after a power cut, whatever process id it carries.
std::wstring CopyBatch::TemporaryName(const std::wstring& folder) {
    return folder + L"~mrv" + Hex(GetCurrentProcessId()) + L"-" + Hex(++tempCounter_) + L".tmp";
}

void CopyBatch::BeginPendingCopy(const std::wstring& target) {
    const std::wstring folder = FolderOf(target);
    for (int attempt = 0;; ++attempt) {
        std::wstring path = TemporaryName(folder);
        const FolderSnapshots::Change change = snapshots_.BeforeChange(target);
        // DELETE: the finished copy is renamed, or deleted, through this same
        // handle. Shared with our own read back only: another run cannot
        // open it to delete it as a leftover.
        Handle file(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
        if (file) {
            Handle readBack = OpenToReadBack(path);
            pending_ = std::make_unique<PendingCopy>(PendingCopy{std::move(path), std::move(file), std::move(readBack)});
            Doom(*pending_, true);
            snapshots_.Changed(change, std::wstring(), 0, 0);
            return;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) Fail(code);
    }
}

// A read of a copy goes to the device, not to what the system keeps of it:
// FILE_FLAG_NO_BUFFERING (see Microsoft's "File Buffering"). Opened at the
// copy's creation, shared with its writer; none where it cannot be had, and
// the copy then fails at its read back.
Handle CopyBatch::OpenToReadBack(const std::wstring& path) {
    return Handle(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
}

// The end of a run reads its copies' ends back past every cache, by name:
// the copies are closed and in place by then. offset and length need not be
// aligned: the reads are, and only the bytes asked for are digested. A
// failed read may be a device gone: what was seen of its folder is not
// trusted any more.
Digest CopyBatch::ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length) {
    try {
        return ReadRange(path, offset, length);
    } catch (const HostError&) {
        snapshots_.Forget(path);
        throw;
    }
}

Digest CopyBatch::ReadRange(const std::wstring& path, std::int64_t offset, std::int64_t length) {
    Handle file(OpenToReadBack(path));
    if (!file) FailLast();
    if (!readBuffer_) readBuffer_ = std::make_unique<AlignedBuffer>();
    const std::int64_t start = offset - offset % AlignedBuffer::kSize;
    LARGE_INTEGER at;
    at.QuadPart = start;
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) FailLast();
    Digester digest;
    for (std::int64_t position = start; position < offset + length;) {
        DWORD got = 0;
        if (const DWORD code = calls_.ReadCopy(file.get(), readBuffer_->Data(), AlignedBuffer::kSize, got)) Fail(code);
        if (got == 0) throw HostError(err::kPastEndOfFile);
        const std::int64_t from = std::max(position, offset);
        const std::int64_t to = std::min(position + got, offset + length);
        if (from < to) digest.Add(readBuffer_->Data() + (from - position), static_cast<std::size_t>(to - from));
        position += got;
    }
    return digest.Result();
}

// Both times in one call: a FAT driver drops a change of the last-write time
// alone.
void CopyBatch::SetModifiedTime(const std::wstring& path, std::int64_t time) {
    Handle file(OrNull(CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   0, nullptr)));
    if (!file) FailLast();
    if (const DWORD code = calls_.SetBasics(file.get(), 0, time, time, 0)) Fail(code);
    snapshots_.Forget(path);
}

AlignedBuffer::AlignedBuffer()
    : data_(static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (data_ == nullptr) throw HostError(err::kOutOfMemory);
}

AlignedBuffer::~AlignedBuffer() { VirtualFree(data_, 0, MEM_RELEASE); }

DWORD ReadWhole(CopyCalls& calls, HANDLE file, AlignedBuffer& buffer, Digester& digest, std::int64_t& read,
                std::atomic<std::int64_t>* told) {
    if (file == nullptr) return ERROR_INVALID_HANDLE;
    for (;;) {
        DWORD got = 0;
        if (const DWORD code = calls.ReadCopy(file, buffer.Data(), AlignedBuffer::kSize, got)) return code;
        if (got == 0) return ERROR_SUCCESS;
        digest.Add(buffer.Data(), got);
        read += got;
        if (told != nullptr) *told += got;
    }
}

// A file of one byte of our own, named as our temporaries are and gone when
// closed, shows what room a file really takes: on NTFS it may take none.
std::int64_t CopyBatch::OneByteRoom(const std::wstring& folder) {
    const std::wstring path = TemporaryName(folder);
    const FolderSnapshots::Change change = snapshots_.BeforeChange(path);
    Handle probe(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
    if (!probe) return 0;
    std::int64_t room = 0;
    FILE_STANDARD_INFO standard;
    DWORD written = 0;
    if (WriteFile(probe.get(), "m", 1, &written, nullptr) && written == 1 &&
        GetFileInformationByHandleEx(probe.get(), FileStandardInfo, &standard, sizeof(standard))) {
        room = standard.AllocationSize.QuadPart;
    }
    probe.reset();
    snapshots_.Changed(change, std::wstring(), 0, 0);
    return room;
}

}  // namespace merovel::win32
