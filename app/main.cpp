#include "app/main.h"

#include "host/Win32.h"

#include <commctrl.h>

#include "app/MainWindow.h"
#include "host/LocationQueries.h"
// The one file of app/ that knows the concrete host: it makes it. The rest
// talks to the host's interfaces.
#include "host/Win32Host.h"

namespace merovel {

// An empty card reader, a removed CD or a drive that lost its medium would
// otherwise raise the system's own "no disk" box on every look at it, from
// the lists and from the pass alike, before our message says anything.
void StartProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_ANIMATE_CLASS | ICC_USEREX_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
}

// The program's own message loop, for as long as the window lives. Waits
// inside it (a run, a drive being read) serve the window themselves
// (host/WindowThread.h) and leave a WM_QUIT they see for this loop.
int RunMessageLoop(MainWindow& window) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(window.Handle(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        window.RethrowPending();
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace merovel

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    merovel::StartProcess();
    merovel::Win32Host host;
    host.BatchCopies(merovel::Win32Host::kCopyBatch);
    merovel::Win32Locations locations;
    merovel::MainWindow window(host, locations);
    const HWND hwnd = window.Create();
    if (!hwnd) return 1;
    host.SetMainWindow(hwnd);
    window.Form_Load(showCommand);
    return merovel::RunMessageLoop(window);
}
