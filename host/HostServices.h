#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merovel {

// Classic runtime error numbers. A host operation that fails raises one of
// these; the mapping from system errors lives in the host implementation.
namespace err {
constexpr int kOverflow = 6;
constexpr int kOutOfMemory = 7;
constexpr int kBadFileName = 52;
constexpr int kFileNotFound = 53;
constexpr int kDeviceIo = 57;
constexpr int kFileExists = 58;
constexpr int kDiskFull = 61;
constexpr int kPastEndOfFile = 62;
constexpr int kTooManyFiles = 67;
constexpr int kDeviceUnavailable = 68;
constexpr int kPermissionDenied = 70;  // held by another program, or access denied
constexpr int kDiskNotReady = 71;
constexpr int kPathFileAccess = 75;
constexpr int kPathNotFound = 76;
constexpr int kInvalidProperty = 380;
// The program's own: a copy the destination would give another file's name.
constexpr int kNameOfAnotherFile = 1001;  // another file's short name there
constexpr int kNameNotKept = 1002;        // the volume trims its final dot or space
constexpr int kChangedWhileCopied = 1003;  // the source was written during its copy
// A file kept only in the cloud (OneDrive Files On-Demand) that could not be
// downloaded, by what the user can do about it.
constexpr int kCloudNotRunning = 1004;   // the sync client is not running
constexpr int kCloudUnreachable = 1005;  // no connection to the cloud
constexpr int kCloudSignIn = 1006;       // the cloud refused the user
constexpr int kCloudFailed = 1007;       // any other failure to download it
// A file another program holds open: the pass shows it as shared, as 70.
constexpr int kFileInUse = 1008;
// A copy read back from its device that is not what was written.
constexpr int kCopyDiffers = 1009;
}  // namespace err

class HostError : public std::exception {
public:
    explicit HostError(int number) : number_(number) {}
    int number() const noexcept { return number_; }
    const char* what() const noexcept override { return "host error"; }

private:
    int number_;
};

// Attribute bits as GetAttributes reports them.
constexpr int kAttrReadOnly = 1;
constexpr int kAttrHidden = 2;
constexpr int kAttrSystem = 4;
constexpr int kAttrDirectory = 16;
constexpr int kAttrArchive = 32;

// Listing masks: normal files only, or also hidden, system and folders.
constexpr int kMaskNormal = 0;
constexpr int kMaskAll = kAttrHidden | kAttrSystem | kAttrDirectory;  // 22
constexpr int kMaskFiles = kAttrHidden | kAttrSystem;                  // every file, no folder

// Message-box button sets and answers (the same values as the system's).
constexpr int kButtonsOk = 0;
constexpr int kButtonsAbortRetryIgnore = 2;
constexpr int kButtonsYesNoExclamation = 52;
constexpr int kIconExclamation = 48;
constexpr int kIconInformation = 64;
constexpr int kAnswerOk = 1;
constexpr int kAnswerAbort = 3;
constexpr int kAnswerRetry = 4;
constexpr int kAnswerIgnore = 5;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// A copy that failed after CopyFile had returned.
struct FailedCopy {
    std::wstring source;
    int error = 0;
    std::int64_t checked = 0;  // its bytes read back before it failed
};

// A digest of bytes: what a copy must still hold when read back.
struct Digest {
    std::uint64_t low = 0, high = 0;
    bool operator==(const Digest& other) const { return low == other.low && high == other.high; }
    bool operator!=(const Digest& other) const { return !(*this == other); }
};

// How much of each end of a copy the check at the end of a run reads back.
constexpr std::int64_t kCheckedEnd = std::int64_t{1} << 20;

// The ends of a copy of length bytes: the head is its first kCheckedEnd
// bytes (all of it when shorter), the tail its last kCheckedEnd bytes after
// the head (none when the head is all).
struct CopyEnds {
    std::int64_t headLength = 0, tailOffset = 0, tailLength = 0;
    explicit CopyEnds(std::int64_t length) {
        headLength = length < kCheckedEnd ? (length < 0 ? 0 : length) : kCheckedEnd;
        tailOffset = length - kCheckedEnd > headLength ? length - kCheckedEnd : headLength;
        tailLength = length > tailOffset ? length - tailOffset : 0;
    }
};

// What CopyFile made.
struct CopyMade {
    std::int64_t stamped = 0;  // the source's time, as read for the copy
    std::int64_t length = 0;   // the copy's
    Digest head, tail;         // of the copy's ends, as written (CopyEnds)
};

// What the host tells of the copies while they go on: written, bytes
// written so far of the copy under way; checked, more bytes read back from
// the device, of copies before it.
struct CopyProgress {
    std::function<void(std::int64_t written)> written;
    std::function<void(std::int64_t checked)> checked;
};

// What the process tells whoever started it, as its exit code.
constexpr int kExitComplete = 0;    // the backup is complete, or nothing needed copying
constexpr int kExitIncomplete = 1;  // some files were not copied
constexpr int kExitStopped = 2;     // the run ended before its end

// Drive types as the system classifies them.
constexpr int kDriveUnknown = 0;
constexpr int kDriveNoRoot = 1;
constexpr int kDriveRemovable = 2;
constexpr int kDriveFixed = 3;
constexpr int kDriveRemote = 4;
constexpr int kDriveCdRom = 5;
constexpr int kDriveRamDisk = 6;

// Everything the program asks of the operating system. Every operation that
// fails throws HostError; the caller's error policy decides what follows.
class HostServices {
public:
    virtual ~HostServices() = default;

    // Listing. A path ending in a backslash lists the folder; any other path
    // matches the entry it names. An empty text means no (more) entries.
    virtual std::wstring ListFirst(const std::wstring& path, int mask) = 0;
    virtual std::wstring ListNext() = 0;
    // Whether ListFirst(path, mask) would yield a name, answered as cheaply as
    // the host can and without disturbing the active listing.
    virtual bool Matches(const std::wstring& path, int mask) = 0;

    virtual int GetAttributes(const std::wstring& path) = 0;
    // Last-modification time in 100-ns units.
    virtual std::int64_t GetModifiedTime(const std::wstring& path) = 0;
    // Length in bytes; for a link, of the file a copy of it copies.
    virtual std::int64_t GetFileLength(const std::wstring& path) = 0;
    // The last-modification time the file itself holds, never a listing's:
    // NTFS brings a folder's entry up to date only when the file is closed,
    // so a file held open for writing, or changed through another of its
    // names, still lists its old time. For a link, its target's time: the
    // time a copy of it gets.
    virtual std::int64_t GetStoredTime(const std::wstring& path) = 0;
    // Replaces target with a copy of source carrying its modification time
    // (the nearest the volume holds) and attributes; a read-only, hidden or
    // system target is replaced too. A copy counts only once it has been
    // flushed and read back from the device as it was written: one that
    // reads back otherwise fails with kCopyDiffers, and its old copy stays.
    // The copy may be left to be finished with others (flushed, read back,
    // stamped and put in place) by FinishCopies. The time it is stamped with
    // is the source's as it was read for the copy, whatever the source
    // holds by now.
    virtual CopyMade CopyFile(const std::wstring& source, const std::wstring& target) = 0;
    // Finishes every copy CopyFile left unfinished; returns those that failed.
    virtual std::vector<FailedCopy> FinishCopies() = 0;
    // Reads length bytes of path from offset back from its device, past
    // every cache the system keeps, and digests them as CopyFile did.
    // Throws HostError where they cannot be read.
    virtual Digest ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length) = 0;
    // Sets the last-write time of path, which this host wrote.
    virtual void SetModifiedTime(const std::wstring& path, std::int64_t time) = 0;
    // Whether the copies go to a FAT or exFAT volume, as the pass found its
    // destination: they are then stamped with times FAT holds.
    virtual void StampCopiesAsFat(bool fat) { (void)fat; }
    virtual void MakeFolder(const std::wstring& path) = 0;
    // The file system of the volume that holds path: "NTFS", "FAT32", "exFAT"...
    virtual std::wstring FileSystemName(const std::wstring& path) = 0;
    // The nearest time a FAT or exFAT volume holds: 1980 to 2107, local time.
    virtual std::int64_t NearestFatTime(std::int64_t time) = 0;
    // Removes from folder the temporary copies left by runs that no longer
    // run; never one of a running process.
    virtual void RemoveLeftoverCopies(const std::wstring& folder) = 0;
    // Designator such as L"C:"; empty asks for the drive of the current folder.
    virtual int GetDriveType(const std::wstring& designator) = 0;
    // The bytes this user may still write on the volume that holds folder
    // (a quota counts). Throws HostError where the volume cannot say.
    virtual std::int64_t FreeBytes(const std::wstring& folder) = 0;
    // The room a file of one byte takes in folder: its volume's cluster. 0
    // where a file may take less room than its length (a compressed folder).
    // Throws HostError where the volume cannot say.
    virtual std::int64_t ClusterBytes(const std::wstring& folder) = 0;
    // folder (ending in a backslash) as its file system spells it: a pass
    // shows its source upper-cased, and a file system that tells case
    // (Wine's) searches every folder of a path spelled otherwise.
    virtual std::wstring StoredSpelling(const std::wstring& folder) = 0;
    // How many copies CopyFile may leave beside the old copies they replace
    // before FinishCopies or a later CopyFile puts them in place.
    virtual std::size_t CopiesHeldAtOnce() { return 1; }
    // Tells progress now and then while copies are written and read back;
    // empty functions stop the calls.
    virtual void WatchCopies(CopyProgress progress) { (void)progress; }

    virtual std::wstring AppFolder() = 0;  // no trailing backslash
    virtual std::wstring CommandLine() = 0;

    // Returns the answer; without a title the box shows the application title.
    virtual int ShowMessage(const std::wstring& text, int buttons,
                            const std::optional<std::wstring>& title = std::nullopt) = 0;
    virtual std::wstring ErrorText(int number) = 0;
    // Lets the window answer during a long step of a pass run where the
    // window lives. Within RunOffWindow's work it does nothing: the window's
    // own thread serves the window then.
    virtual void YieldEvents() = 0;
    [[noreturn]] virtual void EndProcess(int exitCode) = 0;
    // Runs work where a device that stalls cannot freeze the window, and
    // returns when it is done; meanwhile onWindow runs now and then (once a
    // tick of the window's clock at least) where the window lives. Whatever
    // work throws comes out here.
    virtual void RunOffWindow(const std::function<void()>& work, const std::function<void()>& onWindow) {
        (void)onWindow;
        work();
    }

    // Text files, one line at a time, in the system's single-byte code page.
    virtual int OpenForOutput(const std::wstring& path) = 0;
    virtual int OpenForInput(const std::wstring& path) = 0;
    virtual void WriteLine(int file, const std::wstring& text) = 0;
    virtual std::wstring ReadLine(int file) = 0;
    virtual void CloseFile(int file) = 0;

    // Text services of the user's locale.
    virtual std::wstring ToUpper(const std::wstring& text) = 0;
    // Grouped thousands without decimals; an empty text for 0.
    virtual std::wstring FormatNumber(std::int64_t value) = 0;
    // What the user's locale writes between a number's units and its decimals.
    virtual std::wstring DecimalSeparator() = 0;
};

// Spanish text for an error number; shared by every host.
std::wstring StandardErrorText(int number);

// Skip policy: a failing step is skipped. Returns whether the step ran through.
template <class Step>
bool Skip(Step&& step) {
    try {
        step();
        return true;
    } catch (const HostError&) {
        return false;
    }
}

}  // namespace merovel
