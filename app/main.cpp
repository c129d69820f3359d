#include "host/Win32.h"

#include <commctrl.h>

#include "app/MainWindow.h"
#include "host/Win32Host.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_ANIMATE_CLASS | ICC_USEREX_CLASSES;
    InitCommonControlsEx(&controls);

    merovel::Win32Host host;
    host.BatchCopies(merovel::Win32Host::kCopyBatch);
    merovel::MainWindow window(host);
    const HWND hwnd = window.Create();
    if (!hwnd) return 1;
    host.SetMainWindow(hwnd);
    window.Form_Load(showCommand);
    return merovel::RunMessageLoop(window);
}
