#pragma once

// How the window's thread waits: always serving the window. The Win32 host
// waits so for a pass and for a batch of flushes, the location lists for a
// folder or the drives being read. Made in host/Win32Threads.cpp.

#include <functional>
#include <optional>

#include "host/Win32.h"

namespace merovel {

// The window's one clock. A wait serves the window at least once a tick and
// the pass's texts are delivered as often; a yield lets a repaint alone
// through at most once a tick; the progress labels change every second tick
// at most, about as fast as the eye follows.
constexpr DWORD kWindowTickMs = 25;

// Sent to the main window, on its thread, around every message box the host
// shows: wParam the box's buttons and icon, lParam 1 while it waits for the
// user and 0 once answered. The taskbar button tells a waiting run by it.
constexpr UINT kBoxWaitingMessage = WM_APP + 1;

// Takes every message queued for this thread; dialog, when given, sees them
// first for its keys (Tab, Enter, the lists' letters). A WM_QUIT stops it:
// its exit code is returned, and the caller posts it again for the message
// loop that owns it.
std::optional<int> ServeMessages(HWND dialog);

// What a wait does besides serving the window's messages.
struct WindowWait {
    HWND dialog = nullptr;         // as for ServeMessages
    HANDLE call = nullptr;         // when signalled, onCall runs
    std::function<void()> onCall;
    std::function<void()> onTick;  // after every wake-up, and at least once a tick
};

// Returns once done is signalled. A WM_QUIT taken meanwhile is posted again
// on the way out, also when onCall or onTick throws.
void ServeWindowUntil(HANDLE done, const WindowWait& wait);

// Runs work on a thread of its own and returns when it is done, serving the
// window meanwhile as ServeWindowUntil does; whatever work throws comes out
// here. running is told the thread before work begins, and null once it has
// ended. False, and work not run, when no thread could be made.
bool RunServingWindow(const std::function<void()>& work, const WindowWait& wait,
                      const std::function<void(HANDLE)>& running = {});

}  // namespace merovel
