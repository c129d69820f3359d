/*
 * Drives merovel.exe from end-to-end tests. Workspace makes a fresh temporary folder holding a
 * copy of the program and its clip, and removes it again. Program starts that copy, finds its
 * windows, answers its message boxes and waits for it to exit. The window helpers send messages
 * with a timeout, so a hung program fails a test instead of stopping it. Every wait passes through
 * Scaled, so an environment variable can stretch all timeouts on a slow machine.
 */
#include "e2e/Driver.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

#include "support/Files.h"

namespace merovel::e2e {

namespace {

// The time allowed for a window to answer a sent message, before scaling.
constexpr UINT kMessageTimeoutMs = 2000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kWatchMs = 10;
// This is the standard dialog class, which message boxes use; it tells a box apart from the main
// window.
const wchar_t kMessageBoxClass[] = L"#32770";
constexpr int kMessageBoxTextId = 0xFFFF;
// This is the largest environment value Windows allows, so one buffer of this size always fits the
// variable.
constexpr std::size_t kMaxEnvironmentValue = 32767;

// Calls find() until it yields something or the time is up.
template <class Find>
auto Poll(DWORD timeoutMs, Find find) -> decltype(find()) {
    // The elapsed time is an unsigned difference, so it stays right when the tick count wraps.
    const DWORD start = GetTickCount();
    const DWORD limit = Scaled(timeoutMs);
    for (;;) {
        auto found = find();
        // At the timeout the last result is returned, even if it is empty or false.
        if (found || GetTickCount() - start >= limit) return found;
        Sleep(kPollMs);
    }
}

}  // namespace

DWORD Scaled(DWORD ms) {
    // The factor is read once for each process. A missing, unreadable or too long value, or any
    // value not above 1, gives 1, so timeouts only ever grow. For example, 2.5 turns 2000 ms into
    // 5000 ms.
    static const double factor = [] {
        wchar_t text[32] = {};
        const DWORD length = GetEnvironmentVariableW(L"MEROVEL_TEST_TIME_SCALE", text, 32);
        const double value = length > 0 && length < 32 ? std::wcstod(text, nullptr) : 1.0;
        return value > 1.0 ? value : 1.0;
    }();
    // INFINITE is kept as it is, and a scaled value that reaches it is held one below, so a long
    // finite wait never becomes endless.
    if (ms == INFINITE) return ms;
    const double scaled = ms * factor;
    return scaled < INFINITE ? static_cast<DWORD>(scaled) : INFINITE - 1;
}

std::wstring TestFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that fills the buffer may have been cut, so the buffer doubles until the length
        // comes back shorter than the buffer.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring ProgramPath() {
    std::wstring named(kMaxEnvironmentValue, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"MEROVEL_PROGRAM", named.data(),
                                                 static_cast<DWORD>(named.size()));
    // A result of zero means the variable is unset, and one that is not smaller than the buffer
    // means the value did not fit. In either case the program next to the test executable is used.
    if (length > 0 && length < named.size()) {
        named.resize(length);
        return named;
    }
    return TestFolder() + L"\\merovel.exe";
}

std::wstring ProgramFolder() {
    const std::wstring program = ProgramPath();
    const std::size_t slash = program.find_last_of(L"\\/");
    // A path with no slash lies in the current folder.
    return slash == std::wstring::npos ? std::wstring(L".") : program.substr(0, slash);
}

Workspace::Workspace() {
    wchar_t temp[MAX_PATH + 1];
    test::Check(GetTempPathW(MAX_PATH + 1, temp) != 0, "GetTempPathW");
    // The process id together with the counter gives each Workspace, in this process or another,
    // its own folder.
    static int counter = 0;
    root_ = std::wstring(temp) + L"mrv-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    // Clears anything left at that path before it is created.
    test::RemoveTree(root_);
    try {
        test::Check(CreateDirectoryW(root_.c_str(), nullptr), "CreateDirectoryW workspace");
        test::Check(CreateDirectoryW(App().c_str(), nullptr), "CreateDirectoryW app");
        test::Check(CopyFileW(ProgramPath().c_str(), Exe().c_str(), FALSE), "copying merovel.exe");
        test::Check(CopyFileW((ProgramFolder() + L"\\filecopy.avi").c_str(),
                              (App() + L"\\filecopy.avi").c_str(), FALSE),
                    "copying the clip");
    } catch (...) {
        test::RemoveTree(root_);
        throw;
    }
}

Workspace::~Workspace() { test::RemoveTree(root_); }

Program::Program(const std::wstring& arguments, const std::wstring& exePath) {
    // The path is quoted so a path with spaces stays one argument; CreateProcessW may write to the
    // command line, hence a mutable buffer.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        throw std::runtime_error("merovel.exe could not be started, error " +
                                 std::to_string(GetLastError()));
    }
    // Only the process handle is kept.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

Program::~Program() {
    Terminate();
    if (process_) CloseHandle(process_);
}

void Program::Terminate() {
    // Only a process that is still running is killed, and the wait lets it end before its handle
    // is closed.
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, Scaled(kDefaultTimeoutMs));
    }
}

std::optional<DWORD> Program::WaitForExit(DWORD timeoutMs) {
    // With a timeout of 0 this only checks; while the program runs it returns no code.
    if (WaitForSingleObject(process_, Scaled(timeoutMs)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

RunOutcome Program::RunToExit(const Answerer& answer, DWORD timeoutMs,
                              const std::function<void()>& watch) {
    RunOutcome outcome;
    // A pressed box can stay listed for a moment: never answer it twice.
    std::vector<HWND> answered;
    const DWORD start = GetTickCount();
    const DWORD limit = Scaled(timeoutMs);
    for (;;) {
        if (auto code = WaitForExit(0)) {
            outcome.exitCode = code;
            return outcome;
        }
        // On timeout the outcome has boxes but no exit code.
        if (GetTickCount() - start >= limit) return outcome;
        if (watch) watch();
        // Closed boxes are dropped from the list, so it holds only windows that still exist.
        answered.erase(std::remove_if(answered.begin(), answered.end(),
                                      [](HWND hwnd) { return !IsWindow(hwnd); }),
                       answered.end());
        for (HWND hwnd : TopLevelWindows(id_)) {
            if (ClassName(hwnd) != kMessageBoxClass) continue;
            if (std::find(answered.begin(), answered.end(), hwnd) != answered.end()) continue;
            // The box counts only once its text control exists.
            const HWND text = GetDlgItem(hwnd, kMessageBoxTextId);
            if (!text) continue;  // still being built
            const MessageBoxInfo box{hwnd, Text(hwnd), Text(text)};
            outcome.boxes.push_back(box);
            answered.push_back(hwnd);
            // A box without the chosen button still has to go, or the run never ends.
            if (!Answer(box, answer ? answer(box) : IDOK) && !Answer(box, IDOK)) {
                Answer(box, IDCANCEL);
            }
        }
        Sleep(kWatchMs);
    }
}

HWND Program::WaitForMainWindow(DWORD timeoutMs) const {
    const HWND window = Poll(timeoutMs, [this]() -> HWND {
        for (HWND hwnd : TopLevelWindows(id_)) {
            // The main window is the first visible top-level window of the process that has no
            // owner and is not a message box.
            if (GetWindow(hwnd, GW_OWNER) == nullptr && ClassName(hwnd) != kMessageBoxClass) {
                return hwnd;
            }
        }
        return nullptr;
    });
    // The window shows before the program reads its first message (the first
    // paint comes first). Until then a message sent to it waits, and after 5 s
    // Wine refuses it as sent to a hung program: a slow start under emulation.
    if (window) WaitForInputIdle(process_, Scaled(timeoutMs));
    return window;
}

std::optional<MessageBoxInfo> Program::WaitForMessageBox(DWORD timeoutMs) const {
    return Poll(timeoutMs, [this]() -> std::optional<MessageBoxInfo> {
        for (HWND hwnd : TopLevelWindows(id_)) {
            if (ClassName(hwnd) != kMessageBoxClass) continue;
            const HWND text = GetDlgItem(hwnd, kMessageBoxTextId);
            if (!text) continue;  // still being built
            return MessageBoxInfo{hwnd, Text(hwnd), Text(text)};
        }
        return std::nullopt;
    });
}

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    // Only visible windows of the process are kept; returning TRUE goes on with the enumeration.
    if (owner == search->processId && IsWindowVisible(hwnd)) search->found.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring ClassName(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

std::wstring Text(HWND hwnd) { return TryText(hwnd, kMessageTimeoutMs).value_or(std::wstring()); }

std::optional<std::wstring> TryText(HWND hwnd, UINT timeoutMs) {
    const UINT limit = Scaled(timeoutMs);
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG makes a hung window fail at once instead of waiting out the limit.
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, limit, &length)) {
        return std::nullopt;
    }
    // The text may change between the two messages. A buffer with room to
    // spare that comes back full held a longer text, cut: ask again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The buffer has room for one more character than the length given. For example, with a
        // length of 10 the buffer holds 12, so at most 11 characters are copied. If 11 come back,
        // the text grew, and the next try asks for 2*11+64 = 86.
        std::wstring text(length + 2, L'\0');
        DWORD_PTR copied = 0;
        if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                                 SMTO_ABORTIFHUNG, limit, &copied)) {
            return std::nullopt;
        }
        if (copied <= length) {
            text.resize(copied);
            return text;
        }
        length = 2 * copied + 64;
    }
    // After eight tries while the text keeps growing, it gives up.
    return std::nullopt;
}

int OuterHeight(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r.bottom - r.top;
}

bool SetText(HWND hwnd, const std::wstring& text) {
    DWORD_PTR result = 0;
    // WM_SETTEXT returns zero when the control refused the text, so both the send and the result
    // must succeed.
    return SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                               SMTO_ABORTIFHUNG, Scaled(kMessageTimeoutMs), &result) != 0 &&
           result != 0;
}

// The click is posted, not sent, so a click that opens a modal box does not block the test.
bool Click(HWND button) { return PostMessageW(button, BM_CLICK, 0, 0) != 0; }

bool PressAltKey(HWND window, UINT virtualKey) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // The keys go to the control with focus on the window's GUI thread, or to the window itself
    // when there is none.
    const HWND target = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
    // The lParam gives a repeat count of 1, the scan code in bits 16 to 23, and bit 29 for Alt
    // held. The key-up message also sets bits 30 and 31, for the key being down before and now
    // being released.
    const LPARAM data = MAKELPARAM(1, MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) | (1 << 29);
    return PostMessageW(target, WM_SYSKEYDOWN, virtualKey, data) &&
           PostMessageW(target, WM_SYSKEYUP, virtualKey, data | 0xC0000000);
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return Poll(timeoutMs, [&] { return done(); });
}

bool Answer(const MessageBoxInfo& box, int answerId) {
    const HWND button = GetDlgItem(box.hwnd, answerId);
    // This is false when the box has no button with that id or the post fails.
    return button != nullptr && Click(button);
}

}  // namespace merovel::e2e
