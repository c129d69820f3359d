#pragma once

#include <functional>

#include "host/Win32Support.h"

namespace merovel::win32 {

// A pass run on a worker, away from the window, and the calls (message
// boxes) it hands to the window's thread. Made in host/Win32Threads.cpp.
class PassRunner {
public:
    PassRunner() = default;
    PassRunner(const PassRunner&) = delete;
    PassRunner& operator=(const PassRunner&) = delete;

    // The main window: owner of message boxes and target of dialog keys
    // while the pass runs.
    void SetWindow(HWND window) { window_ = window; }
    HWND Window() const { return window_; }

    // HostServices::RunOffWindow.
    void Run(const std::function<void()>& work, const std::function<void()>& onWindow);
    // Runs call on the window's thread, from wherever it is asked.
    void OnWindowThread(const std::function<void()>& call);
    // On the pass's worker, away from the window.
    bool OffWindow() const;
    // Runs wait, which waits for the user, with the system free to sleep
    // even while a run keeps it awake.
    void LetSleepDuring(const std::function<void()>& wait);
    // Ends the process at once when a pass runs away from the window.
    void EndRunningPass(int exitCode);

private:
    HWND window_ = nullptr;
    HANDLE worker_ = nullptr;
    DWORD windowThread_ = 0;
    const std::function<void()>* call_ = nullptr;  // handed to the window's thread
    bool keepingAwake_ = false;  // the window's thread keeps the system from sleeping
    Handle callReady_, callDone_;
};

}  // namespace merovel::win32
