#pragma once

#include "host/Win32.h"

namespace merovel {

// Newer user32 entry points, looked up at run time: older systems lack them.
template <class Function>
Function User32Function(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC proc = user32 ? GetProcAddress(user32, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

// The screen's DPI, as every window had it before Windows 10.
UINT ScreenDpi();
// The DPI hwnd is drawn at; the screen's for null or where the system cannot tell.
UINT WindowDpi(HWND hwnd);

}  // namespace merovel
