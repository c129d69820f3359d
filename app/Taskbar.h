#pragma once

#include <cstdint>
#include <memory>

#include "host/Win32.h"

namespace merovel {

// The progress the window's taskbar button shows (Windows 7 and later).
class TaskbarProgress {
public:
    enum class State { none, normal, indeterminate, paused, error };

    virtual ~TaskbarProgress() = default;
    virtual void SetState(State state) = 0;
    virtual void SetValue(std::uint64_t done, std::uint64_t total) = 0;
};

// The system's taskbar for the window's button, once the shell has made the
// button; null where the system has none to give (before Windows 7, Wine).
std::unique_ptr<TaskbarProgress> MakeSystemTaskbar(HWND window);

// The message the shell sends once the window's taskbar button exists.
UINT TaskbarButtonCreatedMessage();

// Lets message reach window from the shell even when the program runs
// elevated, where the system filters the messages of lesser processes.
void LetShellMessageIn(HWND window, UINT message);

}  // namespace merovel
