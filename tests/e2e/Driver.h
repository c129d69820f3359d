#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/Win32.h"

// Drives merovel.exe from outside, as a user would: start it, find its
// windows, read and type texts, press buttons, answer message boxes.
namespace merovel::e2e {

constexpr DWORD kDefaultTimeoutMs = 10000;

// A time to wait for a condition, lengthened by the factor in
// MEROVEL_TEST_TIME_SCALE (default 1) where programs start and run slower, as
// under emulation. Every wait of the driver goes through it; nothing a test
// measures does.
DWORD Scaled(DWORD ms);

// The merovel.exe the tests run: the one MEROVEL_PROGRAM names when it is
// set (a released exe, say; a Windows path, Z:\tmp\... under Wine for
// /tmp/...), else the one built beside the running test program. Its clip is
// taken from beside it.
std::wstring ProgramPath();
// The folder of ProgramPath(), without a trailing backslash.
std::wstring ProgramFolder();
// The folder of the running test program, without a trailing backslash.
std::wstring TestFolder();

// A fresh folder of the test's own under the temporary folder, with a private
// copy of merovel.exe and its clip in its "app" folder: the Merovel.ini the
// program writes beside itself is this test's alone, so tests can run side by
// side. Removed, with all it holds, at the end.
class Workspace {
public:
    Workspace();  // throws std::runtime_error when it cannot be made
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::wstring& Root() const { return root_; }
    std::wstring Folder(const std::wstring& name) const { return root_ + L"\\" + name; }
    std::wstring App() const { return Folder(L"app"); }
    std::wstring Exe() const { return App() + L"\\merovel.exe"; }
    std::wstring Ini() const { return App() + L"\\Merovel.ini"; }

private:
    std::wstring root_;
};

struct MessageBoxInfo {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;
};

// Picks the answer id (IDOK, IDYES, ...) for a box; called while the box is
// up, so it may also look at the program's window at that moment.
using Answerer = std::function<int(const MessageBoxInfo&)>;

struct RunOutcome {
    std::vector<MessageBoxInfo> boxes;  // every box, in the order they showed up
    std::optional<DWORD> exitCode;      // nullopt: still running when the time was up
};

// One run of merovel.exe. Ended by force if it is still running when this
// object goes, so that a failing test never leaves it behind.
class Program {
public:
    // Starts the merovel.exe at exePath (a Workspace's) with the given argument
    // text; throws std::runtime_error when it cannot be started.
    Program(const std::wstring& arguments, const std::wstring& exePath);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD Id() const { return id_; }

    // The program's visible main window; null when none shows up in time.
    HWND WaitForMainWindow(DWORD timeoutMs = kDefaultTimeoutMs) const;
    // The first visible message box of the program; nullopt when none in time.
    std::optional<MessageBoxInfo> WaitForMessageBox(DWORD timeoutMs = kDefaultTimeoutMs) const;
    // The exit code; nullopt while still running after the timeout.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs = kDefaultTimeoutMs);
    // Answers every message box until the program ends or the time is up;
    // watch, when given, runs between looks (every few milliseconds).
    RunOutcome RunToExit(const Answerer& answer, DWORD timeoutMs = kDefaultTimeoutMs,
                         const std::function<void()>& watch = nullptr);
    void Terminate();

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Visible top-level windows of a process.
std::vector<HWND> TopLevelWindows(DWORD processId);
std::vector<HWND> Children(HWND parent);
std::wstring ClassName(HWND hwnd);

// Texts through messages with a timeout, so a hung program fails the test
// instead of blocking it.
std::wstring Text(HWND hwnd);
// Nullopt when the window did not answer in time (or is gone), unlike Text,
// which cannot tell that from an empty text.
std::optional<std::wstring> TryText(HWND hwnd, UINT timeoutMs = 2000);
bool SetText(HWND hwnd, const std::wstring& text);

// Outer height in pixels, frame and caption included.
int OuterHeight(HWND hwnd);

// Posted, not sent: the click may open a modal box that waits for us.
bool Click(HWND button);
// A key pressed and released with Alt held, posted as the keyboard delivers
// it: to the control of the window's thread that has the focus, else to the
// window. Making the character of it is the program's part.
bool PressAltKey(HWND window, UINT virtualKey);
// Calls done() until it holds or the time is up; whether it held.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kDefaultTimeoutMs);
// Presses a message-box button by its answer id (IDOK, IDYES, ...).
bool Answer(const MessageBoxInfo& box, int answerId);

}  // namespace merovel::e2e
