// Starts one program under the same desktop, drives it if it is merovel, and
// prints what it measured as key=value lines for scripts/bench.sh.
//
//   benchdriver run   [options] -- program args...   wait for the program to end
//   benchdriver click [options] -- merovel.exe /s...  press "&Iniciar", answer boxes
//   benchdriver idle  [options] -- merovel.exe        wait for the window, then "&Cancelar"
//
// Options: --ping MS      round trips to the window every MS while the run goes on
//          --timeout S    end the program after S seconds (reported as timeout=1)
//          --create yes|no  answer to the question about a missing destination
//
// Everything is timed from CreateProcess to the end of the process, so every
// peer pays its own start-up.
#include "host/Win32.h"

#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Polls load the shared wineserver, which the measured program needs too:
// quick only until the window shows, then slow. Its end is seen at once.
constexpr DWORD kFastPollMs = 5;
constexpr DWORD kPollMs = 20;
constexpr double kWindowWaitS = 60;     // how long a window may take to appear
constexpr double kIdleSampleS = 1.0;    // how long an idle window is watched
constexpr UINT kPingTimeoutMs = 120000;
constexpr int kMessageTextId = 0xFFFF;  // the static holding a message box's text
const wchar_t kStartText[] = L"&Iniciar";
const wchar_t kCancelText[] = L"&Cancelar";
const wchar_t kCreateQuestion[] = L"No existe directorio Destino";

enum class Mode { Run, Click, Idle };

struct Options {
    Mode mode = Mode::Run;
    DWORD pingMs = 0;
    double timeoutS = 3600;
    int createAnswer = IDYES;
    std::wstring commandLine;
};

double Seconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Quotes one argument the way the C runtime splits them again.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else {
            out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
        }
        out += c;
    }
    out.append(slashes, L'\\');
    return out + L"\"";
}

[[noreturn]] void Usage() {
    std::fputs("usage: benchdriver run|click|idle [--ping MS] [--timeout S] [--create yes|no]"
               " -- program [args...]\n",
               stderr);
    std::exit(64);
}

Options Parse(int argc, wchar_t** argv) {
    if (argc < 4) Usage();
    Options options;
    const std::wstring mode = argv[1];
    if (mode == L"run") options.mode = Mode::Run;
    else if (mode == L"click") options.mode = Mode::Click;
    else if (mode == L"idle") options.mode = Mode::Idle;
    else Usage();
    int i = 2;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--") break;
        if (i + 1 >= argc) Usage();
        const std::wstring value = argv[++i];
        if (arg == L"--ping") options.pingMs = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
        else if (arg == L"--timeout") options.timeoutS = std::wcstod(value.c_str(), nullptr);
        else if (arg == L"--create") options.createAnswer = value == L"no" ? IDNO : IDYES;
        else Usage();
    }
    if (i + 1 >= argc) Usage();
    for (++i; i < argc; ++i) {
        if (!options.commandLine.empty()) options.commandLine += L' ';
        options.commandLine += Quoted(argv[i]);
    }
    return options;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Reads a text from a window of the other process without waiting on it forever.
std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, 2000, &copied)) {
        return {};
    }
    return text;
}

struct ChildSearch {
    const wchar_t* text;
    HWND found;
};

BOOL CALLBACK FindChild(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<ChildSearch*>(param);
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    if (ClassOf(window) == L"Button" && std::wstring(text) == search.text) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ButtonOf(HWND window, const wchar_t* text) {
    ChildSearch search{text, nullptr};
    EnumChildWindows(window, FindChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The program's visible top-level windows: its main window (the one holding
// the start button) and its message boxes.
struct Windows {
    DWORD processId = 0;
    bool wantMain = true;
    HWND main = nullptr;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto& found = *reinterpret_cast<Windows*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != found.processId || !IsWindowVisible(window)) return TRUE;
    if (ClassOf(window) == L"#32770") found.boxes.push_back(window);
    else if (found.wantMain && !found.main && ButtonOf(window, kStartText)) found.main = window;
    return TRUE;
}

Windows WindowsOf(DWORD processId, bool wantMain) {
    Windows found;
    found.processId = processId;
    found.wantMain = wantMain;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The peaks only grow, so the last sample before the end is the process's peak.
struct MemorySample {
    bool valid = false;
    SIZE_T peakWorkingSet = 0;
    SIZE_T peakPagefile = 0;
    SIZE_T privateBytes = 0;

    void Take(HANDLE process) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof(counters);
        if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                  sizeof(counters))) {
            return;
        }
        valid = true;
        peakWorkingSet = std::max(peakWorkingSet, counters.PeakWorkingSetSize);
        peakPagefile = std::max(peakPagefile, counters.PeakPagefileUsage);
        privateBytes = std::max(privateBytes, counters.PrivateUsage);
    }
};

// Round trips to the window while the run goes on: how long the window leaves
// a message unanswered.
struct Pinger {
    HWND window = nullptr;
    DWORD intervalMs = 20;
    std::atomic<bool> stop{false};
    long answered = 0;
    long unanswered = 0;
    double maxReplyS = 0;
    double maxUnansweredS = 0;  // a round trip cut short by the end of the process
    HANDLE thread = nullptr;

    static DWORD WINAPI Loop(void* param) {
        auto& self = *static_cast<Pinger*>(param);
        while (!self.stop) {
            const double sent = Seconds();
            DWORD_PTR result = 0;
            const bool ok = SendMessageTimeoutW(self.window, WM_NULL, 0, 0, SMTO_NORMAL,
                                                kPingTimeoutMs, &result) != 0;
            const double took = Seconds() - sent;
            if (ok) {
                ++self.answered;
                self.maxReplyS = std::max(self.maxReplyS, took);
            } else {
                ++self.unanswered;
                self.maxUnansweredS = std::max(self.maxUnansweredS, took);
                if (!IsWindow(self.window)) break;
            }
            Sleep(self.intervalMs);
        }
        return 0;
    }

    void Start(HWND target, DWORD interval) {
        window = target;
        intervalMs = interval;
        thread = CreateThread(nullptr, 0, Loop, this, 0, nullptr);
    }

    void Finish() {
        if (!thread) return;
        stop = true;
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
        thread = nullptr;
    }
};

// Picks the answer: the requested one for the create question, else OK, else
// the choice that lets the run go on.
int AnswerFor(HWND box, const std::wstring& text, int createAnswer) {
    if (text.find(kCreateQuestion) != std::wstring::npos) return createAnswer;
    for (const int id : {IDOK, IDIGNORE, IDYES, IDCANCEL, IDNO}) {
        if (GetDlgItem(box, id)) return id;
    }
    return IDCANCEL;
}

std::string OneLine(std::wstring text) {
    std::replace(text.begin(), text.end(), L'\r', L' ');
    std::replace(text.begin(), text.end(), L'\n', L' ');
    return Utf8(text);
}

int Drive(const Options& options) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The child's console output goes to our stderr: stdout carries only results.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    std::wstring commandLine = options.commandLine;

    const double started = Seconds();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
        std::printf("error=cannot start (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(child.hThread);

    MemorySample memory;
    Pinger pinger;
    std::set<HWND> answered;
    HWND main = nullptr;
    double clicked = 0;
    double shownAt = 0;
    bool timedOut = false;
    std::string error;
    int boxes = 0;

    for (;;) {
        memory.Take(child.hProcess);
        const bool quick = options.mode != Mode::Run && !main;
        if (WaitForSingleObject(child.hProcess, quick ? kFastPollMs : kPollMs) == WAIT_OBJECT_0) break;
        const double now = Seconds();
        if (now - started > options.timeoutS) {
            timedOut = true;
            TerminateProcess(child.hProcess, 259);
            WaitForSingleObject(child.hProcess, 10000);
            break;
        }
        if (options.mode == Mode::Run) continue;

        const Windows windows = WindowsOf(child.dwProcessId, !main);
        for (const HWND box : windows.boxes) {
            if (!answered.insert(box).second) continue;
            const std::wstring text = TextOf(GetDlgItem(box, kMessageTextId));
            const int answer = AnswerFor(box, text, options.createAnswer);
            ++boxes;
            std::printf("box=%d:%s\n", answer, OneLine(text).c_str());
            PostMessageW(GetDlgItem(box, answer), BM_CLICK, 0, 0);
        }
        if (!main && windows.main) {
            main = windows.main;
            shownAt = now;
            if (options.mode == Mode::Click) {
                const HWND start = ButtonOf(main, kStartText);
                clicked = Seconds();
                PostMessageW(start, BM_CLICK, 0, 0);
                if (options.pingMs) pinger.Start(main, options.pingMs);
            }
        }
        if (!main && now - started > kWindowWaitS) {
            error = "no window";
            TerminateProcess(child.hProcess, 259);
            WaitForSingleObject(child.hProcess, 10000);
            break;
        }
        if (options.mode == Mode::Idle && main && !clicked && now - shownAt > kIdleSampleS) {
            clicked = Seconds();
            PostMessageW(ButtonOf(main, kCancelText), BM_CLICK, 0, 0);
        }
    }
    const double ended = Seconds();
    pinger.Finish();
    memory.Take(child.hProcess);  // Wine forgets an ended process's counters; Windows does not

    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);

    std::printf("elapsed_s=%.6f\n", ended - started);
    if (main) std::printf("window_s=%.6f\n", shownAt - started);
    if (clicked > 0) std::printf("after_click_s=%.6f\n", ended - clicked);
    std::printf("exit_code=%lu\n", exitCode);
    std::printf("boxes=%d\n", boxes);
    if (memory.valid) {
        std::printf("peak_working_set_kb=%lu\n", static_cast<unsigned long>(memory.peakWorkingSet / 1024));
        std::printf("peak_pagefile_kb=%lu\n", static_cast<unsigned long>(memory.peakPagefile / 1024));
        std::printf("private_kb=%lu\n", static_cast<unsigned long>(memory.privateBytes / 1024));
    }
    if (pinger.answered || pinger.unanswered) {
        std::printf("pings=%ld\n", pinger.answered);
        std::printf("max_reply_ms=%.1f\n", pinger.maxReplyS * 1000);
        if (pinger.unanswered) {
            std::printf("pings_cut_by_exit=%ld\n", pinger.unanswered);
            std::printf("max_unanswered_ms=%.1f\n", pinger.maxUnansweredS * 1000);
        }
    }
    if (options.mode != Mode::Run && !main && error.empty()) error = "ended before its window showed";
    if (timedOut) std::printf("timeout=1\n");
    if (!error.empty()) std::printf("error=%s\n", error.c_str());
    std::fflush(stdout);
    return timedOut || !error.empty() ? 2 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // plain \n for the script reading us
    return Drive(Parse(argc, argv));
}
