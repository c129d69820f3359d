#include "host/Win32.h"

#include "app/MainWindow.h"
#include "host/LocationQueries.h"
// The one file of app/ that knows the concrete host: it makes it. The rest
// talks to the host's interfaces.
#include "host/Win32Host.h"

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
