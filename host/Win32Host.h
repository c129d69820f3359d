#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/HostServices.h"

namespace merovel {

// HostServices over the Win32 API (W functions only).
class Win32Host : public HostServices {
public:
    Win32Host();
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    // A listed folder's time is looked at once per Windows clock tick
    // (15.6 ms) at most: within it the listing answers. Wine's tick is 1 ms,
    // and a look for every question tripled the calls of a pass to a device.
    static constexpr unsigned long long kFolderLookMs = 16;

    // The main window: owner of message boxes and target of dialog keys while yielding.
    void SetMainWindow(void* hwnd) { mainWindow_ = hwnd; }
    void* MainWindow() const { return mainWindow_; }

    std::wstring ListFirst(const std::wstring& path, int mask) override;
    std::wstring ListNext() override;
    bool Matches(const std::wstring& path, int mask) override;
    int GetAttributes(const std::wstring& path) override;
    std::int64_t GetModifiedTime(const std::wstring& path) override;
    std::int64_t GetFileLength(const std::wstring& path) override;
    std::int64_t GetStoredTime(const std::wstring& path) override;
    std::int64_t CopyFile(const std::wstring& source, const std::wstring& target) override;
    std::vector<FailedCopy> FinishCopies() override;
    void MakeFolder(const std::wstring& path) override;
    std::wstring FileSystemName(const std::wstring& path) override;
    std::int64_t NearestFatTime(std::int64_t time) override;
    void RemoveLeftoverCopies(const std::wstring& folder) override;
    int GetDriveType(const std::wstring& designator) override;
    std::int64_t FreeBytes(const std::wstring& folder) override;
    std::int64_t ClusterBytes(const std::wstring& folder) override;
    std::wstring StoredSpelling(const std::wstring& folder) override;
    std::size_t CopiesHeldAtOnce() override { return copyBatch_; }
    void WatchCopies(std::function<void(std::int64_t)> written) override { copyWatch_ = std::move(written); }
    std::wstring AppFolder() override;
    std::wstring CommandLine() override;
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override;
    std::wstring ErrorText(int number) override;
    void YieldEvents() override;
    [[noreturn]] void EndProcess(int exitCode) override;
    void RunOffWindow(const std::function<void()>& work, const std::function<void()>& onWindow) override;
    int OpenForOutput(const std::wstring& path) override;
    int OpenForInput(const std::wstring& path) override;
    void WriteLine(int file, const std::wstring& text) override;
    std::wstring ReadLine(int file) override;
    void CloseFile(int file) override;
    std::wstring ToUpper(const std::wstring& text) override;
    std::wstring FormatNumber(std::int64_t value) override;

    // Maps a Win32 error code onto the program's error numbers.
    static int ErrorNumberFor(unsigned long win32Error);
    // The same for the location lists, which look for folders only.
    static int LocationErrorFor(unsigned long win32Error);
    // The text after the program name of a command line.
    static std::wstring ArgumentsOf(const std::wstring& commandLine);
    // A path in its \\?\ or \\?\UNC\ form, read first as the system reads
    // plain paths; device names and prefixed paths stay as they are.
    static std::wstring ExtendedPath(const std::wstring& path);
    // What the file system calls get: the extended form where a plain path
    // would pass the system's length limit, else the path itself.
    static std::wstring SystemPath(const std::wstring& path);

    static const wchar_t kAppTitle[];

    // How many copies CopyFile may leave for FinishCopies: flushed together
    // they cost the disk a fraction of one flush each. 1: every copy is
    // finished before CopyFile returns.
    static constexpr std::size_t kCopyBatch = 64;
    void BatchCopies(std::size_t most) { copyBatch_ = most < 1 ? 1 : most; }

    // A file held by another program is tried this many times more, this
    // long apart, before it is reported.
    static constexpr int kHeldRetries = 3;
    static constexpr unsigned long kHeldRetryMs = 200;

protected:
    // Removes a half-written copy; called before the process ends.
    void DiscardPendingCopy();
    // Ends the process at once when a pass runs away from the window.
    void EndRunningPass(int exitCode);
    // Runs call on the window's thread, from wherever it is asked.
    void OnWindowThread(const std::function<void()>& call);
    // On the pass's worker, away from the window.
    bool OffWindow() const;
    // Runs wait, which waits for the user, with the system free to sleep
    // even while a run keeps it awake.
    void LetSleepDuring(const std::function<void()>& wait);
    // Off: every question goes to the file system (for comparisons).
    void UseSnapshots(bool on);
    // The system calls that finish a copy, so that a test can refuse what
    // Windows refuses and Wine allows, or see their order. Each returns a
    // Win32 error code, 0 when it worked. FlushToDisk runs on a thread of
    // its own while the window is served. SetBasics sets times (100-ns units;
    // 0 leaves one as it is) and attributes (0 leaves them) on an open file.
    // ReportedName gives the name the file system keeps for path's entry.
    // ReadSource reads the next bytes of a source; a file kept only in the
    // cloud is downloaded by it, or fails there. OpenToRead opens a source
    // for a copy, shared as OpenSource says.
    virtual unsigned long OpenToRead(const std::wstring& source, void*& file);
    virtual unsigned long ReadSource(void* file, void* buffer, unsigned long size,
                                     unsigned long& got);
    virtual unsigned long RenameOver(void* file, const std::wstring& target, bool replace);
    virtual unsigned long FlushToDisk(void* file);
    virtual unsigned long SetBasics(void* file, std::int64_t creation, std::int64_t access,
                                    std::int64_t written, unsigned long attributes);
    virtual unsigned long ReportedName(const std::wstring& path, std::wstring& name);

private:
    struct Listing;
    struct TextFile;
    struct PendingCopy;
    struct FinishedCopy;
    class Flushers;
    class EarlyFlush;
    struct FolderSnapshot;
    struct NumberStyle;

    void* OpenSource(const std::wstring& source);  // the caller closes it
    void PauseBeforeRetry();
    unsigned long ReplaceRetrying(void* file, const std::wstring& target);
    bool BeginNewTarget(const std::wstring& target);
    void BeginPendingCopy(const std::wstring& target);
    std::wstring TemporaryName(const std::wstring& folder);
    int FinishBatch(bool lastIsCallers);
    int Finish(FinishedCopy& copy);
    void Stamp(FinishedCopy& copy);
    bool OnFatVolume(const std::wstring& target);
    void CheckNameKept(const std::wstring& target, void* file);
    void CheckReplacedName(const std::wstring& target);
    static void Discard(PendingCopy& copy);
    static bool Doom(PendingCopy& copy, bool doomed);
    static void CloseEvent(void* event);
    static bool Snapshottable(const std::wstring& path);
    void CheckSnapshotOf(const std::wstring& folder, std::int64_t written);
    FolderSnapshot* SnapshotFor(const std::wstring& path, bool build);
    FolderSnapshot* ValidSnapshot(FolderSnapshot* snapshot, bool now);
    void Keep(std::unique_ptr<FolderSnapshot> snapshot);
    void DropSnapshot(FolderSnapshot* snapshot);
    void ReadFolder(const std::wstring& folder);
    FolderSnapshot* SnapshotBeforeChange(const std::wstring& path);
    void NoteOwnChange(FolderSnapshot* snapshot, const std::wstring& path, std::int64_t time,
                       std::uint32_t attributes);
    void PutInPlace(void* file, const std::wstring& target);
    int FreeFileNumber() const;
    TextFile& OpenFile(int file, bool output);

    void* mainWindow_ = nullptr;
    // While a pass runs away from the window: its thread, the window's
    // thread, and a call the worker hands to the window's thread.
    void* worker_ = nullptr;
    unsigned long windowThread_ = 0;
    const std::function<void()>* call_ = nullptr;
    bool keepingAwake_ = false;  // the window's thread keeps the system from sleeping
    std::unique_ptr<void, void (*)(void*)> callReady_{nullptr, CloseEvent};
    std::unique_ptr<void, void (*)(void*)> callDone_{nullptr, CloseEvent};
    std::unique_ptr<Listing> listing_;
    std::map<int, std::unique_ptr<TextFile>> files_;
    std::unique_ptr<PendingCopy> pending_;
    // Copies written whole, waiting to be flushed, stamped and put in place,
    // and those that failed then, for FinishCopies to tell.
    std::vector<FinishedCopy> batch_;
    std::vector<FailedCopy> failures_;
    std::size_t copyBatch_ = 1;
    std::unique_ptr<Flushers> flushers_;  // made at the first batch
    std::unique_ptr<EarlyFlush> earlyFlush_;  // made at the first large copy
    // The folder last asked about (by FileSystemName or OnFatVolume), and
    // whether copies into it are stamped within FAT's times.
    std::wstring fatFolder_;
    bool fatFolderIsFat_ = false;
    std::int64_t fatFirst_ = 0, fatLast_ = 0;  // FAT's limits in UTC, once known
    std::unique_ptr<char[]> copyBuffer_;  // made at the first copy, kept for the next
    std::function<void(std::int64_t)> copyWatch_;  // told of a large copy's bytes
    unsigned long tempCounter_ = 0;
    unsigned long long lastPaintYield_ = 0;  // tick of the last yield that painted
    bool useSnapshots_ = true;
    // The source's and the destination's, most recent first.
    std::unique_ptr<FolderSnapshot> snapshots_[2];
    std::wstring lastAskedFolder_;  // a second name asked there reads the folder
    int snapshotReads_ = 0;
    unsigned long long lastQueueCheck_ = 0;
    std::unique_ptr<NumberStyle> numberStyle_;
};

}  // namespace merovel
