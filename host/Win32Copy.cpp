#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/Win32HostParts.h"

// Copying a file: into a temporary file beside the target, put in place in one step.

namespace merovel {

using namespace win32;

namespace {

// 1 MiB: larger chunks copied slower under Wine (measured 2, 4 and 8 MiB).
constexpr DWORD kCopyChunk = 1 << 20;
constexpr DWORD kYieldEveryMs = 25;

// Moves an open file over target, replacing it. Through the handle, rather
// than MoveFileExW, which would open the file once more.
void RenameOpenFile(HANDLE file, const std::wstring& target) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size());
    if (!SetFileInformationByHandle(file, FileRenameInfo, info, size)) FailLast();
}

std::wstring Hex(unsigned long value) {
    const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

void win32::WriteAll(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, size, &written, nullptr)) FailLast();
        data += written;
        size -= written;
    }
}

// The copy goes to a temporary file beside the target and replaces it only
// when complete, so a failed or cancelled copy leaves the previous backup.
// A target known to be new is written in place; a failure removes it.
void Win32Host::CopyFile(const std::wstring& source, const std::wstring& target) {
    Handle in(OrNull(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!in) {
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file; that is not a file held by another program.
        const DWORD attributes = GetFileAttributesW(source.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw HostError(err::kPathFileAccess);
        }
        Fail(code);
    }
    // Not GetFileInformationByHandle: it also asks for the volume serial
    // number, a round trip to another process under Wine.
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &info, sizeof(info))) FailLast();

    try {
        if (!BeginNewTarget(target)) BeginPendingCopy(target);
        if (!copyBuffer_) copyBuffer_.reset(new char[kCopyChunk]);
        char* const buffer = copyBuffer_.get();
        DWORD lastYield = GetTickCount() - kYieldEveryMs;
        std::int64_t length = 0;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in.get(), buffer, kCopyChunk, &got, nullptr)) FailLast();
            if (got == 0) break;
            WriteAll(pending_->file.get(), buffer, got);
            length += got;
            // Keeps the window (and its cancel button) alive during a large
            // file, as often as a user could tell, not at every chunk.
            if (got == kCopyChunk && GetTickCount() - lastYield >= kYieldEveryMs) {
                YieldEvents();
                lastYield = GetTickCount();
            }
        }
        // Times and attributes in one call on the open handle. A new file
        // already has the archive bit; zero leaves the attributes as they are.
        const DWORD kept = info.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        FILE_BASIC_INFO stamp = {};
        stamp.CreationTime = info.CreationTime;
        stamp.LastWriteTime = info.LastWriteTime;
        stamp.FileAttributes = kept == FILE_ATTRIBUTE_ARCHIVE ? 0
                               : kept != 0                    ? kept
                                                              : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(pending_->file.get(), FileBasicInfo, &stamp,
                                        sizeof(stamp))) {
            FailLast();
        }
        if (pending_->temporary) {
            FolderSnapshot* snapshot = SnapshotBeforeChange(target);
            RenameOpenFile(pending_->file.get(), target);
            NoteOwnChange(snapshot, target, info.LastWriteTime.QuadPart, length,
                          kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
        } else {
            NoteOwnChange(SnapshotBeforeChange(target), target, info.LastWriteTime.QuadPart,
                          length, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
        }
        pending_.reset();
    } catch (...) {
        DiscardPendingCopy();
        throw;
    }
}

// A target that the destination's snapshot shows missing has no previous
// copy to keep: the copy is written in its place and removed if it fails.
// This spares the file system a second new name (the temporary one) and the
// rename. CREATE_NEW never replaces a file that appeared meanwhile.
bool Win32Host::BeginNewTarget(const std::wstring& target) {
    FolderSnapshot* snapshot = SnapshotFor(target, false);
    if (snapshot == nullptr) return false;
    snapshot = ValidSnapshot(snapshot, true);
    if (snapshot == nullptr || !snapshot->Lacks(target.substr(target.find_last_of(L"\\/") + 1))) {
        return false;
    }
    Handle file(OrNull(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!file) {
        // There after all, or not writable: the usual way decides and reports.
        DropSnapshot(snapshot);
        return false;
    }
    pending_ = std::make_unique<PendingCopy>(PendingCopy{target, std::move(file), false});
    NoteOwnChange(snapshot, std::wstring(), 0, 0, 0);
    return true;
}

void Win32Host::BeginPendingCopy(const std::wstring& target) {
    const std::wstring folder = FolderPrefix(target);
    const std::wstring process = Hex(GetCurrentProcessId());
    for (int attempt = 0;; ++attempt) {
        std::wstring path = folder + L"~mrv" + process + L"-" + Hex(++tempCounter_) + L".tmp";
        FolderSnapshot* snapshot = SnapshotBeforeChange(target);
        // DELETE: the finished copy is renamed through this same handle.
        Handle file(OrNull(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
        if (file) {
            pending_ = std::make_unique<PendingCopy>(PendingCopy{std::move(path), std::move(file)});
            NoteOwnChange(snapshot, std::wstring(), 0, 0, 0);
            return;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) Fail(code);
    }
}

void Win32Host::DiscardPendingCopy() {
    if (!pending_) return;
    std::unique_ptr<PendingCopy> copy = std::move(pending_);
    copy->file.reset();
    SetFileAttributesW(copy->path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(copy->path.c_str());
}

}  // namespace merovel
