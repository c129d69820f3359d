#pragma once

#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/HostServices.h"
#include "host/LocationQueries.h"
#include "host/Win32.h"

namespace merovel::test {

// What EndProcess throws in place of ending the test process. The window
// holds it at its window procedure, so it never unwinds through system code;
// the test takes it back with MainWindow::RethrowPending.
struct ProcessEnded {};

// The host the window needs: a given command line, text files in memory, and a
// record of the messages shown and of the end of the process. File-system
// operations are not part of the window's work and fail if reached.
class WindowTestHost : public HostServices {
public:
    std::wstring commandLine;
    std::map<std::wstring, std::vector<std::wstring>> files;  // path -> lines
    std::vector<std::wstring> messages;
    int endCalls = 0;
    int exitCode = -1;

    static constexpr const wchar_t* kAppFolder = L"C:\\MEROVEL";

    std::wstring ListFirst(const std::wstring&, int) override { throw HostError(err::kPathNotFound); }
    std::wstring ListNext() override { throw HostError(err::kPathNotFound); }
    bool Matches(const std::wstring&, int) override { throw HostError(err::kPathNotFound); }
    int GetAttributes(const std::wstring&) override { throw HostError(err::kFileNotFound); }
    std::int64_t GetModifiedTime(const std::wstring&) override { throw HostError(err::kFileNotFound); }
    std::int64_t GetFileLength(const std::wstring&) override { throw HostError(err::kFileNotFound); }
    std::int64_t GetStoredTime(const std::wstring&) override { throw HostError(err::kFileNotFound); }
    CopyMade CopyFile(const std::wstring&, const std::wstring&) override { throw HostError(err::kFileNotFound); }
    std::vector<FailedCopy> FinishCopies() override { return {}; }
    Digest ReadBack(const std::wstring&, std::int64_t, std::int64_t) override { throw HostError(err::kFileNotFound); }
    void SetModifiedTime(const std::wstring&, std::int64_t) override { throw HostError(err::kFileNotFound); }
    void MakeFolder(const std::wstring&) override { throw HostError(err::kPathNotFound); }
    std::wstring FileSystemName(const std::wstring&) override { throw HostError(err::kPathNotFound); }
    std::int64_t NearestFatTime(std::int64_t time) override { return time; }
    void RemoveLeftoverCopies(const std::wstring&) override { throw HostError(err::kPathNotFound); }
    int GetDriveType(const std::wstring&) override { return kDriveNoRoot; }
    std::int64_t FreeBytes(const std::wstring&) override { throw HostError(err::kPathNotFound); }
    std::int64_t ClusterBytes(const std::wstring&) override { throw HostError(err::kPathNotFound); }
    std::wstring StoredSpelling(const std::wstring& folder) override { return folder; }

    std::wstring AppFolder() override { return kAppFolder; }
    std::wstring CommandLine() override { return commandLine; }

    int ShowMessage(const std::wstring& text, int,
                    const std::optional<std::wstring>& = std::nullopt) override {
        messages.push_back(text);
        return kAnswerOk;
    }
    std::wstring ErrorText(int number) override { return StandardErrorText(number); }
    void YieldEvents() override {}
    [[noreturn]] void EndProcess(int code) override {
        ++endCalls;
        exitCode = code;
        throw ProcessEnded{};
    }

    int OpenForOutput(const std::wstring& path) override {
        files[path].clear();
        return Open(path);
    }
    int OpenForInput(const std::wstring& path) override {
        if (files.count(path) == 0) throw HostError(err::kFileNotFound);
        return Open(path);
    }
    void WriteLine(int file, const std::wstring& text) override { files[PathOf(file)].push_back(text); }
    std::wstring ReadLine(int file) override {
        const auto& lines = files[PathOf(file)];
        if (lines.empty()) throw HostError(err::kPastEndOfFile);
        return lines.front();
    }
    void CloseFile(int file) override {
        if (open_.erase(file) == 0) throw HostError(err::kBadFileName);
    }

    std::wstring ToUpper(const std::wstring& text) override {
        std::wstring upper = text;
        for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
        return upper;
    }
    std::wstring DecimalSeparator() override { return L","; }
    std::wstring FormatNumber(std::int64_t value) override {
        return value == 0 ? std::wstring() : std::to_wstring(value);
    }

private:
    int Open(const std::wstring& path) {
        open_[next_] = path;
        return next_++;
    }
    const std::wstring& PathOf(int file) const {
        const auto it = open_.find(file);
        if (it == open_.end()) throw HostError(err::kBadFileName);
        return it->second;
    }

    std::map<int, std::wstring> open_;
    int next_ = 1;
};

// The location questions as the system answers them, unless a test stands
// in for one: to stall it, fail it or answer otherwise. A stand-in runs on
// the list's reader thread; set it while no list reads.
class TestLocations : public LocationQueries {
public:
    std::function<std::wstring(const std::wstring& path)> resolveFolder;
    std::function<std::vector<FolderEntry>(const std::wstring& folder)> listFolder;
    std::function<std::vector<DriveEntry>()> listDrives;
    Win32Locations system;  // what a stand-in may ask

    std::wstring CurrentFolder() override { return system.CurrentFolder(); }
    std::wstring ResolveFolder(const std::wstring& path) override {
        return resolveFolder ? resolveFolder(path) : system.ResolveFolder(path);
    }
    std::vector<FolderEntry> ListFolder(const std::wstring& folder) override {
        return listFolder ? listFolder(folder) : system.ListFolder(folder);
    }
    std::vector<DriveEntry> ListDrives() override {
        return listDrives ? listDrives() : system.ListDrives();
    }
};

// Calls step until done holds or the deadline has passed; whether done held.
// A generous deadline: it only bounds how long a failing test takes.
template <class Done, class Step>
bool WaitUntil(Done done, Step step, DWORD deadlineMs = 10000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= deadlineMs) return false;
        step();
        Sleep(10);
    }
    return true;
}

// The control's pixels as they stand on the screen.
inline std::vector<std::uint32_t> Capture(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = r.right;
    info.bmiHeader.biHeight = -r.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(control);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, r.right, r.bottom, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> pixels(first, first + r.right * r.bottom);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(control, screen);
    return pixels;
}

// Handles what is queued, with the dialog keys, as the program's loop does.
inline void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace merovel::test
