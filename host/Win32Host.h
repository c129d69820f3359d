#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/HostServices.h"

namespace merovel {

// HostServices over the Win32 API (W functions only).
class Win32Host : public HostServices {
public:
    Win32Host();
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    // The main window: owner of message boxes and target of dialog keys while yielding.
    void SetMainWindow(void* hwnd) { mainWindow_ = hwnd; }
    void* MainWindow() const { return mainWindow_; }

    std::wstring ListFirst(const std::wstring& path, int mask) override;
    std::wstring ListNext() override;
    bool Matches(const std::wstring& path, int mask) override;
    int GetAttributes(const std::wstring& path) override;
    std::int64_t GetModifiedTime(const std::wstring& path) override;
    std::int64_t GetFileLength(const std::wstring& path) override;
    void CopyFile(const std::wstring& source, const std::wstring& target) override;
    void MakeFolder(const std::wstring& path) override;
    std::wstring FileSystemName(const std::wstring& path) override;
    void RemoveLeftoverCopies(const std::wstring& folder) override;
    int GetDriveType(const std::wstring& designator) override;
    std::wstring AppFolder() override;
    std::wstring CommandLine() override;
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override;
    std::wstring ErrorText(int number) override;
    void YieldEvents() override;
    [[noreturn]] void EndProcess() override;
    int OpenForOutput(const std::wstring& path) override;
    int OpenForInput(const std::wstring& path) override;
    void WriteLine(int file, const std::wstring& text) override;
    std::wstring ReadLine(int file) override;
    void CloseFile(int file) override;
    std::wstring ToUpper(const std::wstring& text) override;
    std::wstring FormatNumber(std::int64_t value) override;

    // Maps a Win32 error code onto the program's error numbers.
    static int ErrorNumberFor(unsigned long win32Error);
    // The text after the program name of a command line.
    static std::wstring ArgumentsOf(const std::wstring& commandLine);

    static const wchar_t kAppTitle[];

protected:
    // Removes a half-written copy; called before the process ends.
    void DiscardPendingCopy();
    // On by default where asking for a missing name reads the whole folder (Wine).
    void IndexMissingNames(bool on);
    // The system calls that put a finished copy in place, so that a test can
    // refuse what Windows refuses and Wine allows. Each returns a Win32 error
    // code, 0 when it worked.
    virtual unsigned long RenameOver(void* file, const std::wstring& target, bool replace);
    virtual unsigned long FlushToDisk(void* file);

private:
    struct Listing;
    struct TextFile;
    struct PendingCopy;
    struct FolderIndex;
    struct NumberStyle;

    bool BeginNewTarget(const std::wstring& target);
    void BeginPendingCopy(const std::wstring& target);
    void PutInPlace(void* file, const std::wstring& target);
    bool Indexable(const std::wstring& path) const;
    const FolderIndex* IndexOf(const std::wstring& folder);
    void IndexFolder(const std::wstring& folder);
    void NoteOwnEntry(const std::wstring& folder, const std::wstring& name);
    int FreeFileNumber() const;
    TextFile& OpenFile(int file, bool output);

    void* mainWindow_ = nullptr;
    std::unique_ptr<Listing> listing_;
    std::map<int, std::unique_ptr<TextFile>> files_;
    std::unique_ptr<PendingCopy> pending_;
    std::unique_ptr<char[]> copyBuffer_;  // made at the first copy, kept for the next
    unsigned long tempCounter_ = 0;
    unsigned long long lastPaintYield_ = 0;  // tick of the last yield that painted
    bool indexMissingNames_ = false;
    std::unique_ptr<FolderIndex> index_;
    int indexBuilds_ = 0;
    std::unique_ptr<NumberStyle> numberStyle_;
};

}  // namespace merovel
