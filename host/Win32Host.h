#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/HostServices.h"
#include "host/Win32CopyBatch.h"
#include "host/Win32Listing.h"
#include "host/Win32Runner.h"
#include "host/Win32Snapshots.h"
#include "host/Win32Text.h"

namespace merovel {

// HostServices over the Win32 API (W functions only): a few parts that own
// their state, each in its file, composed here. The folder snapshots
// (Win32Snapshots), the listing and what a pass asks of each entry
// (Win32Listing), the batch of copies (Win32CopyBatch), the volume
// questions (Win32Volumes), text files and the locale (Win32Text), the pass
// away from the window (Win32Runner, Win32Threads), long paths
// (Win32Paths); here, message boxes, error numbers and the end of the
// process. The system calls that make a copy are CopyCalls, which a test
// may override to refuse what Windows refuses and Wine allows.
class Win32Host : public HostServices, protected win32::CopyCalls {
public:
    Win32Host();
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    static constexpr unsigned long long kFolderLookMs = win32::FolderSnapshots::kFolderLookMs;
    static constexpr std::size_t kCopyBatch = 64;  // copies flushed together
    static constexpr int kHeldRetries = win32::CopyBatch::kHeldRetries;
    static constexpr unsigned long kHeldRetryMs = win32::CopyBatch::kHeldRetryMs;

    // The main window: owner of message boxes and target of dialog keys.
    void SetMainWindow(void* hwnd) { runner_.SetWindow(static_cast<HWND>(hwnd)); }
    void* MainWindow() const { return runner_.Window(); }
    // How many copies CopyFile may leave for FinishCopies (see CopyBatch).
    void BatchCopies(std::size_t most) { batch_.HoldAtOnce(most); }

    std::wstring ListFirst(const std::wstring& path, int mask) override { return listing_.First(path, mask); }
    std::wstring ListNext() override { return listing_.Next(); }
    bool Matches(const std::wstring& path, int mask) override { return listing_.Matches(path, mask); }
    int GetAttributes(const std::wstring& path) override { return listing_.Attributes(path); }
    std::int64_t GetModifiedTime(const std::wstring& path) override { return listing_.ModifiedTime(path); }
    std::int64_t GetFileLength(const std::wstring& path) override { return listing_.Length(path); }
    std::int64_t GetStoredTime(const std::wstring& path) override { return listing_.StoredTime(path); }
    CopyMade CopyFile(const std::wstring& source, const std::wstring& target) override {
        return batch_.Copy(source, target);
    }
    std::vector<FailedCopy> FinishCopies() override { return batch_.Finish(); }
    Digest ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length) override {
        return batch_.ReadBack(path, offset, length);
    }
    void SetModifiedTime(const std::wstring& path, std::int64_t time) override {
        batch_.SetModifiedTime(path, time);
    }
    void StampCopiesAsFat(bool fat) override { batch_.StampAsFat(fat); }
    void RemoveLeftoverCopies(const std::wstring& folder) override { batch_.RemoveLeftovers(folder); }
    std::size_t CopiesHeldAtOnce() override { return batch_.HeldAtOnce(); }
    void WatchCopies(CopyProgress progress) override { batch_.Watch(std::move(progress)); }
    void MakeFolder(const std::wstring& path) override;
    std::wstring FileSystemName(const std::wstring& path) override;
    std::int64_t NearestFatTime(std::int64_t time) override;
    int GetDriveType(const std::wstring& designator) override;
    std::int64_t FreeBytes(const std::wstring& folder) override;
    std::int64_t ClusterBytes(const std::wstring& folder) override;
    std::wstring StoredSpelling(const std::wstring& folder) override;
    std::wstring AppFolder() override;
    std::wstring CommandLine() override;
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override;
    std::wstring ErrorText(int number) override;
    // A cancel point of the pass: nothing here, where the pass runs on a
    // worker and the window's thread serves the window.
    void YieldEvents() override {}
    [[noreturn]] void EndProcess(int exitCode) override;
    void RunOffWindow(const std::function<void()>& work, const std::function<void()>& onWindow) override {
        runner_.Run(work, onWindow);
    }
    int OpenForOutput(const std::wstring& path) override { return files_.OpenForOutput(path); }
    int OpenForInput(const std::wstring& path) override { return files_.OpenForInput(path); }
    void WriteLine(int file, const std::wstring& text) override { files_.WriteLine(file, text); }
    std::wstring ReadLine(int file) override { return files_.ReadLine(file); }
    void CloseFile(int file) override { files_.Close(file); }
    std::wstring ToUpper(const std::wstring& text) override;
    std::wstring FormatNumber(std::int64_t value) override { return numbers_.Format(value); }
    std::wstring DecimalSeparator() override { return numbers_.Decimal(); }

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

protected:
    // Removes a half-written copy; called before the process ends.
    void DiscardPendingCopy() { batch_.Discard(); }
    // Off: every question goes to the file system (for comparisons).
    void UseSnapshots(bool on) { snapshots_.Use(on); }

private:
    win32::FolderSnapshots snapshots_;
    win32::FolderListing listing_{snapshots_};
    win32::CopyBatch batch_{*this, snapshots_};
    win32::TextFiles files_;
    win32::NumberFormat numbers_;
    win32::PassRunner runner_;
};

}  // namespace merovel
