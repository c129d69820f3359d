#pragma once

// What the parts of the Win32 host share: one handle type, failures as the
// program's error numbers, and small path and time helpers. Not for use
// outside host/.

#include <cstdint>
#include <memory>
#include <string>

#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel::win32 {

// A kernel handle that closes itself and is never copied.
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
// A directory search, which FindClose ends.
struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE, not null.
inline HANDLE OrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

// The program's error number for a system error (see Win32Host.cpp).
int ErrorNumberFor(DWORD code);
[[noreturn]] inline void Fail(DWORD code) { throw HostError(ErrorNumberFor(code)); }
[[noreturn]] inline void FailLast() { Fail(GetLastError()); }

inline bool EndsWith(const std::wstring& text, wchar_t c) { return !text.empty() && text.back() == c; }

inline std::int64_t ToInt64(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}
inline std::int64_t ToInt64(const FILETIME& time) { return ToInt64(time.dwHighDateTime, time.dwLowDateTime); }

// What the file system calls get for path (see Win32Paths.cpp).
std::wstring SystemPath(const std::wstring& path);

// text upper-cased as file names compare: the invariant rule, the same for
// every user (see Win32Text.cpp).
std::wstring UpperCase(const std::wstring& text);

void WriteAll(HANDLE file, const char* data, DWORD size);

// What a device without a cache of its own answers a flush: nothing to do.
inline bool NothingToFlush(DWORD code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
}
// What another program's handle answers: a scanner or a sync client that
// has just opened the file, or a program that keeps it open.
inline bool InUse(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }
// What a replace answers while another program holds the old copy: Windows
// refuses to rename over an open file with access denied.
inline bool HeldByAnother(DWORD code) { return InUse(code) || code == ERROR_ACCESS_DENIED; }

}  // namespace merovel::win32
