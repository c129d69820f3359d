#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "helpers/FileSystems.h"
#include "host/Win32HostParts.h"
#include "host/WindowThread.h"

// Copying a file: into a temporary file beside the target, put in place in one step.

namespace merovel {

using namespace win32;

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

constexpr DWORD kProtecting =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// ~mrv<process>-<n>.tmp, both numbers in hexadecimal, in any letter case.
bool IsTemporaryCopyName(const std::wstring& name) {
    const std::size_t size = name.size();
    if (size < 11 || CompareStringOrdinal(name.c_str(), 4, L"~mrv", 4, TRUE) != CSTR_EQUAL ||
        CompareStringOrdinal(name.c_str() + size - 4, 4, L".tmp", 4, TRUE) != CSTR_EQUAL) {
        return false;
    }
    const std::size_t dash = name.find(L'-', 4);
    if (dash == std::wstring::npos || dash == 4 || dash > 12 || dash + 1 >= size - 4) return false;
    for (std::size_t i = 4; i < size - 4; ++i) {
        const wchar_t c = name[i];
        if (i == dash) continue;
        const bool digit = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') ||
                           (c >= L'A' && c <= L'F');
        if (!digit) return false;
    }
    return true;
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

}  // namespace

void win32::WriteAll(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, size, &written, nullptr)) FailLast();
        data += written;
        size -= written;
    }
}

// The copy goes to a temporary file beside the target and replaces it only
// when complete, so a failed or cancelled copy leaves the previous backup.
// A target known to be new is written in place; a failure removes it. Once
// written, a copy waits for the rest of its batch (see FinishBatch).
std::int64_t Win32Host::CopyFile(const std::wstring& source, const std::wstring& target) {
    Handle in(OpenSource(source));
    // Not GetFileInformationByHandle: it also asks for the volume serial
    // number, a round trip to another process under Wine.
    FILE_BASIC_INFO info;
    FILE_STANDARD_INFO size;
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &info, sizeof(info)) ||
        !GetFileInformationByHandleEx(in.get(), FileStandardInfo, &size, sizeof(size))) {
        FailLast();
    }

    try {
        if (!BeginNewTarget(target)) BeginPendingCopy(target);
        if (!copyBuffer_) copyBuffer_.reset(new char[kCopyChunk]);
        char* const buffer = copyBuffer_.get();
        DWORD lastYield = GetTickCount() - kWindowTickMs;
        std::int64_t written = 0;
        std::int64_t flushedAt = 0;
        for (;;) {
            DWORD got = 0;
            if (const DWORD code = ReadSource(in.get(), buffer, kCopyChunk, got)) Fail(code);
            if (got == 0) break;
            WriteAll(pending_->file.get(), buffer, got);
            written += got;
            if (written - flushedAt >= kEarlyFlushBytes) {
                if (!earlyFlush_) earlyFlush_ = std::make_unique<EarlyFlush>(*this);
                earlyFlush_->Start(pending_->file.get());
                flushedAt = written;
            }
            // Where no worker runs the pass (a test, a tool) the caller's
            // window is served during a large file; on the worker this does
            // nothing, as the window's thread serves the window itself.
            if (got == kCopyChunk && GetTickCount() - lastYield >= kWindowTickMs) {
                YieldEvents();
                if (copyWatch_) copyWatch_(written);
                lastYield = GetTickCount();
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
    pending_.reset();
    batch_.push_back(std::move(finished));
    if (batch_.size() >= copyBatch_) {
        // This call's own copy is this call's to report; earlier ones FinishCopies'.
        if (const int error = FinishBatch(true)) throw HostError(error);
    }
    return info.LastWriteTime.QuadPart;
}

// Shared with readers and with deletes and renames (a program that saves by
// renaming over it, where the file system lets it replace an open file), not
// with writers, as Windows' own copy does: NTFS sets the time of a file
// written in place only when its writer closes it, so a copy made while a
// database or a mailbox is open for writing could mix two versions and keep
// the old time. Such a file is refused (sharing violation) while a writer
// holds it, and a writer cannot open it while the copy reads. A file an
// antivirus scanner or a sync client holds for a moment is tried again.
void* Win32Host::OpenSource(const std::wstring& source) {
    for (int attempt = 0;; ++attempt) {
        void* opened = nullptr;
        const DWORD code = OpenToRead(source, opened);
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
        PauseBeforeRetry();
    }
}

// Serves the caller's window while it waits where no worker runs the pass;
// on the worker the window's thread does that.
void Win32Host::PauseBeforeRetry() {
    const ULONGLONG until = GetTickCount64() + kHeldRetryMs;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(until - now, kWindowTickMs)));
        YieldEvents();
    }
}

std::vector<FailedCopy> Win32Host::FinishCopies() {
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
int Win32Host::FinishBatch(bool lastIsCallers) {
    std::vector<FinishedCopy> batch;
    batch.swap(batch_);
    try {
        if (!flushers_) flushers_ = std::make_unique<Flushers>(*this, std::min(kMostFlushers, copyBatch_));
        flushers_->Run(batch);
    } catch (...) {
        for (FinishedCopy& copy : batch) Discard(copy.copy);
        throw;
    }
    int last = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const int error = Finish(batch[i]);
        if (error == 0) continue;
        if (lastIsCallers && i + 1 == batch.size()) {
            last = error;
        } else {
            failures_.push_back({batch[i].source, error});
        }
    }
    return last;
}

// Stamps a flushed copy and puts it in place; its error number, 0 when it
// made it. A copy that does not make it is removed, and the old copy stays.
int Win32Host::Finish(FinishedCopy& finished) {
    PendingCopy& copy = finished.copy;
    try {
        // A device that has nothing to flush says so; any other failure, or
        // no word from a flusher, may be a copy that is not whole.
        const DWORD code = finished.flushed;
        if (code != ERROR_SUCCESS && !NothingToFlush(code)) Fail(code);
        Stamp(finished);
        const DWORD kept = finished.info.FileAttributes & (kProtecting | FILE_ATTRIBUTE_ARCHIVE);
        if (copy.temporary) {
            // Looked at only now: another program may have changed the
            // folder while the batch was flushed.
            FolderSnapshot* snapshot = SnapshotBeforeChange(finished.target);
            PutInPlace(copy.file.get(), finished.target);
            copy.placed = true;
            // Once more under the new name: a FAT driver seen here (fusefat)
            // loses the times of a file renamed while open. Zero attributes
            // leave them as they are.
            SetBasics(copy.file.get(), finished.created, finished.accessed, finished.written, 0);
            NoteOwnChange(snapshot, finished.target, finished.written,
                          kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
        } else {
            copy.placed = true;
            NoteOwnChange(SnapshotBeforeChange(finished.target), finished.target, finished.written,
                          kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
        }
        // A share may tell of a write it could not make only now.
        if (!CloseHandle(copy.file.release())) FailLast();
        return 0;
    } catch (const HostError& e) {
        Discard(copy);
        return e.number();
    }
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
void Win32Host::Stamp(FinishedCopy& finished) {
    const FILE_BASIC_INFO& info = finished.info;
    std::int64_t creation = info.CreationTime.QuadPart;
    std::int64_t access = info.LastAccessTime.QuadPart;
    std::int64_t written = info.LastWriteTime.QuadPart;
    const auto toFatRange = [&] {
        written = NearestFatTime(written);
        if (NearestFatTime(creation) != creation) creation = 0;
        if (NearestFatTime(access) != access) access = 0;
    };
    const bool fat = OnFatVolume(finished.target);
    if (fat) toFatRange();
    const DWORD kept = info.FileAttributes & (kProtecting | FILE_ATTRIBUTE_ARCHIVE);
    const DWORD first = kept & ~FILE_ATTRIBUTE_READONLY;
    const DWORD attributes = first == FILE_ATTRIBUTE_ARCHIVE ? 0
                             : first != 0                    ? first
                                                             : FILE_ATTRIBUTE_NORMAL;
    void* const file = finished.copy.file.get();
    DWORD code = SetBasics(file, creation, access, written, attributes);
    if (code == ERROR_INVALID_PARAMETER && !fat) {
        // A FAT volume that did not say so, or a driver that refuses the same.
        toFatRange();
        code = SetBasics(file, creation, access, written, attributes);
    }
    if (code != ERROR_SUCCESS) Fail(code);
    // Flushed and stamped: from here on the copy stays when the process ends.
    // Before read-only, which a copy to be deleted must not carry.
    if (!Doom(finished.copy, false)) FailLast();
    if ((kept & FILE_ATTRIBUTE_READONLY) != 0) {
        code = SetBasics(file, 0, 0, 0, kept);
        if (code != ERROR_SUCCESS) Fail(code);
    }
    finished.created = creation;
    finished.accessed = access;
    finished.written = written;
}

// Asked once per destination folder of a process, and not at all when the
// pass asked FileSystemName of that folder: a volume that could not say is
// taken for one that is not FAT.
bool Win32Host::OnFatVolume(const std::wstring& target) {
    const std::wstring folder = FolderPrefix(target);
    if (folder != fatFolder_ || fatFolder_.empty()) {
        std::wstring name;
        fatFolderIsFat_ = Skip([&] { name = FileSystemName(folder); }) && IsFatFamily(name);
        fatFolder_ = folder;
    }
    return fatFolderIsFat_;
}

// FAT keeps local times: its limits move with the time zone, as they do for
// the FAT driver itself.
std::int64_t Win32Host::NearestFatTime(std::int64_t time) {
    if (fatLast_ == 0) {
        const auto utcOf = [](const SYSTEMTIME& local) {
            FILETIME localTime, utc;
            SystemTimeToFileTime(&local, &localTime);
            LocalFileTimeToFileTime(&localTime, &utc);
            return ToInt64(utc.dwHighDateTime, utc.dwLowDateTime);
        };
        fatFirst_ = utcOf(SYSTEMTIME{1980, 1, 2, 1, 0, 0, 0, 0});
        fatLast_ = utcOf(SYSTEMTIME{2107, 12, 6, 31, 23, 59, 58, 0});
    }
    return time < fatFirst_ ? fatFirst_ : time > fatLast_ ? fatLast_ : time;
}

// A target that the destination's snapshot shows missing has no previous
// copy to keep: the copy is written in its place and removed if it fails.
// This spares the file system a second new name (the temporary one) and the
// rename. CREATE_NEW never replaces a file that appeared meanwhile.
bool Win32Host::BeginNewTarget(const std::wstring& target) {
    FolderSnapshot* snapshot = SnapshotFor(target, false);
    if (snapshot == nullptr) return false;
    snapshot = ValidSnapshot(snapshot, true);
    if (snapshot == nullptr || !snapshot->Lacks(target.substr(target.find_last_of(L"\\/") + 1))) {
        return false;
    }
    Handle file(OrNull(CreateFileW(SystemPath(target).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!file) {
        // There after all, or not writable: the usual way decides and reports.
        DropSnapshot(snapshot);
        return false;
    }
    pending_ = std::make_unique<PendingCopy>(PendingCopy{target, std::move(file), false});
    Doom(*pending_, true);
    NoteOwnChange(snapshot, std::wstring(), 0, 0);
    return true;
}

// ~mrv<process>-<n>.tmp in folder (ending in a separator): a name the next
// run cleans up after a power cut, whatever process id it carries.
std::wstring Win32Host::TemporaryName(const std::wstring& folder) {
    return folder + L"~mrv" + Hex(GetCurrentProcessId()) + L"-" + Hex(++tempCounter_) + L".tmp";
}

void Win32Host::BeginPendingCopy(const std::wstring& target) {
    const std::wstring folder = FolderPrefix(target);
    for (int attempt = 0;; ++attempt) {
        std::wstring path = TemporaryName(folder);
        FolderSnapshot* snapshot = SnapshotBeforeChange(target);
        // DELETE: the finished copy is renamed, or deleted, through this same handle.
        Handle file(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
        if (file) {
            pending_ = std::make_unique<PendingCopy>(PendingCopy{std::move(path), std::move(file)});
            Doom(*pending_, true);
            NoteOwnChange(snapshot, std::wstring(), 0, 0);
            return;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) Fail(code);
    }
}

// A file takes whole clusters. GetDiskFreeSpaceW tells the volume's, but
// Wine tells 4 KiB for every volume, and a share tells what its server
// likes: a file of one byte of our own shows what a file really takes. On
// NTFS a file that small may live in its folder's record and take no
// cluster: the larger of the two holds. A compressed folder may hold more
// than the lengths: 0.
std::int64_t Win32Host::ClusterBytes(const std::wstring& plainFolder) {
    const std::wstring folder = EndsWith(plainFolder, L'\\') ? plainFolder : plainFolder + L'\\';
    const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast();
    if ((attributes & FILE_ATTRIBUTE_COMPRESSED) != 0) return 0;
    std::int64_t cluster = 0;
    std::wstring root(folder.size() + MAX_PATH, L'\0');
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    if (GetVolumePathNameW(SystemPath(folder).c_str(), &root[0], static_cast<DWORD>(root.size())) &&
        GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &clusters)) {
        cluster = static_cast<std::int64_t>(sectors) * bytes;
    }
    const std::wstring path = TemporaryName(folder);
    FolderSnapshot* snapshot = SnapshotBeforeChange(path);
    Handle probe(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
    if (probe) {
        FILE_STANDARD_INFO standard;
        DWORD written = 0;
        if (WriteFile(probe.get(), "m", 1, &written, nullptr) && written == 1 &&
            GetFileInformationByHandleEx(probe.get(), FileStandardInfo, &standard, sizeof(standard))) {
            cluster = std::max<std::int64_t>(cluster, standard.AllocationSize.QuadPart);
        }
        probe.reset();
        NoteOwnChange(snapshot, std::wstring(), 0, 0);
    }
    if (cluster <= 0) FailLast();
    return cluster;
}

// Moves an open file over target through its handle, rather than with
// MoveFileExW, which would open the file once more.
unsigned long Win32Host::RenameOver(void* file, const std::wstring& plainTarget, bool replace) {
    const std::wstring target = SystemPath(plainTarget);
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size());
    return SetFileInformationByHandle(file, FileRenameInfo, info, size) ? ERROR_SUCCESS
                                                                         : GetLastError();
}

unsigned long Win32Host::OpenToRead(const std::wstring& source, void*& file) {
    file = OrNull(CreateFileW(SystemPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file != nullptr ? ERROR_SUCCESS : GetLastError();
}

unsigned long Win32Host::ReadSource(void* file, void* buffer, unsigned long size,
                                    unsigned long& got) {
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer, size, &read, nullptr);
    got = read;
    return ok ? ERROR_SUCCESS : GetLastError();
}

unsigned long Win32Host::FlushToDisk(void* file) {
    return FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
}

unsigned long Win32Host::SetBasics(void* file, std::int64_t creation, std::int64_t access,
                                   std::int64_t written, unsigned long attributes) {
    FILE_BASIC_INFO basics = {};
    basics.CreationTime.QuadPart = creation;
    basics.LastAccessTime.QuadPart = access;
    basics.LastWriteTime.QuadPart = written;
    basics.FileAttributes = attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &basics, sizeof(basics))
               ? ERROR_SUCCESS
               : GetLastError();
}

unsigned long Win32Host::ReportedName(const std::wstring& path, std::wstring& name) {
    WIN32_FIND_DATAW data;
    FindHandle find(OrNull(FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0)));
    if (!find) return GetLastError();
    name = data.cFileName;
    return ERROR_SUCCESS;
}

namespace {

bool EndsInDotOrSpace(const std::wstring& path) {
    return !path.empty() && (path.back() == L'.' || path.back() == L' ');
}

// Where a volume may take a name for another: an 8.3 short name holds a
// tilde (ABCDEF~1.TXT), and a final dot or space is trimmed by some.
bool MayNameAnother(const std::wstring& name) {
    return name.find(L'~') != std::wstring::npos || EndsInDotOrSpace(name);
}

std::wstring NameOf(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Before an old copy is replaced: the entry the target's name reaches must
// carry that name. ABCDEF~1.TXT may be the short name of Abcdefghij.txt's
// copy, and informe. reaches informe where the volume trims the dot; writing
// there would put one file's bytes in another's backup.
void Win32Host::CheckReplacedName(const std::wstring& target) {
    const std::wstring name = NameOf(target);
    if (!MayNameAnother(name)) return;
    std::wstring reported;
    const DWORD code = ReportedName(target, reported);
    if (code != ERROR_SUCCESS) Fail(code);
    if (!SameName(reported, name)) {
        throw HostError(EndsInDotOrSpace(name) ? err::kNameNotKept : err::kNameOfAnotherFile);
    }
}

// After a copy took a new name ending in a dot or a space: a volume that
// trims it put the copy under another name, so the copy goes.
void Win32Host::CheckNameKept(const std::wstring& target, void* file) {
    const std::wstring name = NameOf(target);
    if (!EndsInDotOrSpace(name)) return;
    std::wstring reported;
    const DWORD code = ReportedName(target, reported);
    if (code == ERROR_SUCCESS && SameName(reported, name)) return;
    FILE_DISPOSITION_INFO remove = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove));
    if (code != ERROR_SUCCESS) Fail(code);
    throw HostError(err::kNameNotKept);
}

// An old copy that a scanner or a sync client holds for a moment is
// replaced once they let it go. A read-only, hidden or system copy refuses
// the replace for good: PutInPlace deals with it at once.
unsigned long Win32Host::ReplaceRetrying(void* file, const std::wstring& target) {
    for (int attempt = 0;; ++attempt) {
        const DWORD code = RenameOver(file, target, true);
        if (!HeldByAnother(code) || attempt == kHeldRetries) return code;
        const DWORD old = GetFileAttributesW(SystemPath(target).c_str());
        if (old != INVALID_FILE_ATTRIBUTES && (old & kProtecting) != 0) return code;
        PauseBeforeRetry();
    }
}

// A new name takes the copy as it is. An old copy is replaced only by a
// flushed copy (see FinishBatch), so that a power cut leaves one or the
// other whole. Read-only, hidden and system copies are replaced as
// xcopy /R /H does: the old copy's attributes are cleared just for the
// replace, and put back if it fails all the same.
void Win32Host::PutInPlace(void* file, const std::wstring& target) {
    DWORD code = RenameOver(file, target, false);
    if (code == ERROR_SUCCESS) {
        CheckNameKept(target, file);
        return;
    }
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) Fail(code);
    CheckReplacedName(target);
    code = ReplaceRetrying(file, target);
    if (code == ERROR_SUCCESS) return;
    const DWORD old = GetFileAttributesW(SystemPath(target).c_str());
    if (code != ERROR_ACCESS_DENIED || old == INVALID_FILE_ATTRIBUTES ||
        (old & FILE_ATTRIBUTE_DIRECTORY) != 0 || (old & kProtecting) == 0) {
        Fail(code);
    }
    const DWORD cleared = old & ~kProtecting;
    if (!SetFileAttributesW(SystemPath(target).c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
        Fail(code);
    }
    code = ReplaceRetrying(file, target);
    if (code == ERROR_SUCCESS) return;
    // Read-only last again, as for a new copy.
    SetFileAttributesW(SystemPath(target).c_str(), (old & ~FILE_ATTRIBUTE_READONLY) != 0
                                           ? old & ~FILE_ATTRIBUTE_READONLY
                                           : FILE_ATTRIBUTE_NORMAL);
    if ((old & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(SystemPath(target).c_str(), old);
    Fail(code);
}

// A copy under way is open without sharing, so a run that still copies,
// even one this process cannot see, keeps its copies: they cannot be opened.
// A temporary copy that can be opened is a dead run's, whatever process id
// its name carries (Windows gives the ids out again), and goes through the
// handle it was opened with, never by name.
void Win32Host::RemoveLeftoverCopies(const std::wstring& folder) {
    const std::wstring prefix = EndsWith(folder, L'\\') ? folder : folder + L'\\';
    WIN32_FIND_DATAW data;
    FindHandle find(OrNull(FindFirstFileW(SystemPath(prefix + L"~mrv*.tmp").c_str(), &data)));
    if (!find) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        Fail(code);
    }
    std::vector<std::wstring> leftovers;
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            IsTemporaryCopyName(data.cFileName)) {
            leftovers.push_back(prefix + data.cFileName);
        }
    } while (FindNextFileW(find.get(), &data));
    find.reset();
    const auto open = [](const std::wstring& path, DWORD access) {
        return Handle(OrNull(CreateFileW(SystemPath(path).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    };
    for (const std::wstring& path : leftovers) {
        PendingCopy leftover;
        leftover.path = path;
        leftover.file = open(path, DELETE | FILE_WRITE_ATTRIBUTES);
        if (!leftover.file && GetLastError() == ERROR_ACCESS_DENIED) {
            // Read-only, where that refuses even the open (Wine): once no
            // run is seen to hold it, it loses read-only by name.
            const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
                !open(path, GENERIC_READ)) {
                continue;
            }
            SetFileAttributesW(SystemPath(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            leftover.file = open(path, DELETE | FILE_WRITE_ATTRIBUTES);
        }
        if (leftover.file) Discard(leftover);
    }
}

void Win32Host::DiscardPendingCopy() {
    if (earlyFlush_) earlyFlush_->Finish();
    if (pending_) {
        std::unique_ptr<PendingCopy> copy = std::move(pending_);
        Discard(*copy);
    }
    // Never stamped, so never a backup: a temporary copy has no use, and a
    // new one written in place would pass for whole without its flush.
    std::vector<FinishedCopy> batch;
    batch.swap(batch_);
    for (FinishedCopy& finished : batch) Discard(finished.copy);
}

// Sets or clears delete-on-close; whether it took.
bool Win32Host::Doom(PendingCopy& copy, bool doomed) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(doomed ? TRUE : FALSE)};
    if (!SetFileInformationByHandle(copy.file.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
        return false;
    }
    copy.doomed = doomed;
    return true;
}

// Through the copy's own handle: a file another program puts under the
// same name meanwhile is not touched. A copy already under the target's
// name is the backup now, and stays.
void Win32Host::Discard(PendingCopy& copy) {
    if (!copy.file) return;
    if (!copy.placed && !copy.doomed) {
        // Read-only cannot be deleted; our own copy gets it only at its stamp.
        FILE_BASIC_INFO basics = {};
        basics.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(copy.file.get(), FileBasicInfo, &basics, sizeof(basics));
        if (!Doom(copy, true)) {
            // A file system that cannot delete through a handle: by name, at once.
            copy.file.reset();
            DeleteFileW(SystemPath(copy.path).c_str());
            return;
        }
    }
    copy.file.reset();
}

}  // namespace merovel
