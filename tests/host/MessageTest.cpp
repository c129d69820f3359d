#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "host/TempFolder.h"
#include "host/Win32.h"
#include "host/Win32Host.h"

namespace merovel {
namespace {

// The thread's execution state, put back as it was.
EXECUTION_STATE ReadExecutionState() {
    const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(state);
    return state;
}

// What the message box showed; the hook answers it with `answer`.
struct SeenBox {
    std::wstring caption;
    std::wstring text;
    EXECUTION_STATE state = 0;  // the thread's, while the box was up
    int answer = 0;
    HHOOK hook = nullptr;
    std::function<void()> whileUp;  // run once the box is up
};
SeenBox* g_seen = nullptr;

LRESULT CALLBACK AnswerBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_seen != nullptr) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t name[16] = {};
        GetClassNameW(box, name, 16);
        if (std::wstring(name) == L"#32770") {
            wchar_t buffer[256] = {};
            GetWindowTextW(box, buffer, 256);
            g_seen->caption = buffer;
            GetDlgItemTextW(box, 0xFFFF, buffer, 256);
            g_seen->text = buffer;
            g_seen->state = ReadExecutionState();
            if (g_seen->whileUp) g_seen->whileUp();
            PostMessageW(GetDlgItem(box, g_seen->answer), BM_CLICK, 0, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int ShowAndAnswer(Win32Host& host, SeenBox& seen, const std::wstring& text, int buttons,
                  const std::optional<std::wstring>& title) {
    g_seen = &seen;
    seen.hook = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    const int answer = host.ShowMessage(text, buttons, title);
    UnhookWindowsHookEx(seen.hook);
    g_seen = nullptr;
    return answer;
}

TEST(Win32HostMessages, ShowMessageReturnsTheAnswer) {
    Win32Host host;
    SeenBox seen;
    seen.answer = IDNO;
    EXPECT_EQ(ShowAndAnswer(host, seen, L"No existe directorio Destino... -Desea Crearlo?",
                            kButtonsYesNoExclamation, L"Atención!"),
              kAnswerNo);
    EXPECT_EQ(seen.caption, L"Atención!");
    EXPECT_EQ(seen.text, L"No existe directorio Destino... -Desea Crearlo?");

    seen = SeenBox();
    seen.answer = IDIGNORE;
    EXPECT_EQ(ShowAndAnswer(host, seen, L"Permiso denegado", kButtonsAbortRetryIgnore,
                            std::nullopt),
              kAnswerIgnore);
    EXPECT_EQ(seen.caption, L"Merovel");
}

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// While a pass runs on its worker, the window's thread serves the window:
// what is pending when the pass starts, and what comes while it runs; a
// quit request is left for the message loop that owns it.
TEST(Win32HostMessages, TheWindowIsServedWhileAPassRuns) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MerovelServedTest";
    RegisterClassW(&wc);
    const HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    std::atomic<int> received{0};
    int counted = 0;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&counted));

    Win32Host host;
    PostMessageW(window, WM_APP, 0, 0);
    PostMessageW(window, WM_APP, 0, 0);
    PostQuitMessage(3);
    int servedBeforeThird = -1;
    host.RunOffWindow([&] {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (received < 2 && GetTickCount64() < deadline) Sleep(5);
        servedBeforeThird = received;
        PostMessageW(window, WM_APP, 0, 0);
        while (received < 3 && GetTickCount64() < deadline) Sleep(5);
    }, [&] { received = counted; });
    EXPECT_EQ(servedBeforeThird, 2);
    EXPECT_EQ(counted, 3);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    DestroyWindow(window);
}

LRESULT CALLBACK PaintCountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The labels are read back by their texts, which a wait that never let a
// repaint through would still pass: here a window waits to be painted while
// a pass copies a file of several chunks, and nothing else pumps.
TEST(Win32HostMessages, RepaintsArriveWhileAPassCopies) {
    test::TempFolder folder;
    const std::wstring source = folder.MakeFile(L"grande.bin", test::Pattern(3 << 20, 7));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = PaintCountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MerovelPaintTest";
    RegisterClassW(&wc);
    // Shown without taking the focus from anything.
    const HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, wc.lpszClassName, L"",
                                        WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, wc.hInstance,
                                        nullptr);
    ASSERT_NE(window, nullptr);
    int paints = 0;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&paints));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    paints = 0;

    InvalidateRect(window, nullptr, TRUE);
    ASSERT_TRUE(GetUpdateRect(window, nullptr, FALSE));
    Win32Host host;
    host.RunOffWindow([&] { host.CopyFile(source, folder[L"copia.bin"]); }, [] {});

    EXPECT_GE(paints, 1) << "no repaint while the copy ran";
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    EXPECT_EQ(test::ReadBytes(folder[L"copia.bin"]), test::ReadBytes(source));
    DestroyWindow(window);
}

// A long run must not be cut short by sleep: the system is kept awake from
// the start of the run to its end, also when the run fails, and no longer.
// Each reading asks for what the run asks for, which changes nothing.
TEST(Win32HostRuns, TheSystemStaysAwakeDuringARunOnly) {
    constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    for (const bool fails : {false, true}) {
        SetThreadExecutionState(ES_CONTINUOUS);
        Win32Host host;
        std::vector<EXECUTION_STATE> during;
        const auto run = [&] {
            host.RunOffWindow([&] {
                Sleep(150);
                if (fails) throw HostError(err::kDeviceIo);
            }, [&] { during.push_back(SetThreadExecutionState(kAwake)); });
        };
        if (fails) {
            EXPECT_THROW(run(), HostError);
        } else {
            run();
        }
        const EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
        ASSERT_FALSE(during.empty());
        for (const EXECUTION_STATE state : during) EXPECT_EQ(state & kAwake, kAwake) << fails;
        EXPECT_EQ(after, static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << fails;
    }
}

// A box that waits for the user may wait all night: meanwhile the system may
// sleep, as it may outside a run, and once it is answered the run keeps it
// awake again. A box outside a run leaves the state as it found it.
TEST(Win32HostRuns, TheSystemMaySleepWhileABoxWaitsForTheUser) {
    constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    SetThreadExecutionState(ES_CONTINUOUS);
    Win32Host host;
    SeenBox seen;
    seen.answer = IDYES;
    g_seen = &seen;
    seen.hook = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    ASSERT_NE(seen.hook, nullptr);
    int answer = 0;
    std::vector<EXECUTION_STATE> before, after;
    // The box is shown on this thread, the window's; the hook has seen it
    // only once it has been answered, as nothing else runs here meanwhile.
    host.RunOffWindow([&] {
        Sleep(100);
        answer = host.ShowMessage(L"No existe directorio Destino... -Desea Crearlo?",
                                  kButtonsYesNoExclamation, std::wstring(L"Atención!"));
        Sleep(150);
    }, [&] { (seen.text.empty() ? before : after).push_back(ReadExecutionState()); });
    UnhookWindowsHookEx(seen.hook);
    g_seen = nullptr;

    EXPECT_EQ(answer, kAnswerYes);
    EXPECT_EQ(seen.text, L"No existe directorio Destino... -Desea Crearlo?");
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    for (const EXECUTION_STATE state : before) EXPECT_EQ(state & kAwake, kAwake);
    EXPECT_EQ(seen.state, static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << std::hex << seen.state;
    for (const EXECUTION_STATE state : after) EXPECT_EQ(state & kAwake, kAwake) << std::hex << state;
    EXPECT_EQ(ReadExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));

    seen = SeenBox();
    seen.answer = IDOK;
    EXPECT_EQ(ShowAndAnswer(host, seen, L"Faltan Parametros;cFile,cDestino", kButtonsOk,
                            std::nullopt),
              kAnswerOk);
    EXPECT_EQ(seen.state, static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << std::hex << seen.state;
    EXPECT_EQ(ReadExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

// A box asks about what the window shows: what the pass set just before
// asking is on the window when the box comes up, not a tick later.
TEST(Win32HostRuns, ABoxComesUpWithTheWindowUpToDate) {
    Win32Host host;
    SeenBox seen;
    seen.answer = IDOK;
    std::atomic<int> set{0};
    int delivered = 0, shownWithBox = -1;
    seen.whileUp = [&] { shownWithBox = delivered; };
    g_seen = &seen;
    seen.hook = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    ASSERT_NE(seen.hook, nullptr);
    host.RunOffWindow([&] {
        for (int i = 1; i <= 3; ++i) {
            set = i;
            host.ShowMessage(L"Permiso denegado", kButtonsOk, std::nullopt);
            EXPECT_EQ(shownWithBox, i);
        }
    }, [&] { delivered = set; });
    UnhookWindowsHookEx(seen.hook);
    g_seen = nullptr;
    EXPECT_EQ(shownWithBox, 3);
}

}  // namespace
}  // namespace merovel
