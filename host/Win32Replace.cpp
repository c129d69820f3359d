#include <string>
#include <utility>
#include <vector>

#include "helpers/Paths.h"
#include "host/Win32CopyBatch.h"

// Putting a finished copy in place of the old one, under exactly its name;
// and what is left of copies that never got there.

namespace merovel::win32 {

namespace {

// ~mrv<process>-<n>.tmp, both numbers in hexadecimal, in any letter case.
bool IsTemporaryCopyName(const std::wstring& name) {
    const std::size_t size = name.size();
    if (size < 11 || CompareStringOrdinal(name.c_str(), 4, L"~mrv", 4, TRUE) != CSTR_EQUAL ||
        CompareStringOrdinal(name.c_str() + size - 4, 4, L".tmp", 4, TRUE) != CSTR_EQUAL) {
        return false;
    }
    const std::size_t dash = name.find(L'-', 4);
    if (dash == std::wstring::npos || dash == 4 || dash > 12 || dash + 1 >= size - 4) return false;
    for (std::size_t i = 4; i < size - 4; ++i) {
        const wchar_t c = name[i];
        if (i == dash) continue;
        const bool digit = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') ||
                           (c >= L'A' && c <= L'F');
        if (!digit) return false;
    }
    return true;
}


bool EndsInDotOrSpace(const std::wstring& path) {
    return !path.empty() && (path.back() == L'.' || path.back() == L' ');
}

// Where a volume may take a name for another: an 8.3 short name holds a
// tilde (ABCDEF~1.TXT), and a final dot or space is trimmed by some.
bool MayNameAnother(const std::wstring& name) {
    return name.find(L'~') != std::wstring::npos || EndsInDotOrSpace(name);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Before an old copy is replaced: the entry the target's name reaches must
// carry that name. ABCDEF~1.TXT may be the short name of Abcdefghij.txt's
// copy, and informe. reaches informe where the volume trims the dot; writing
// there would put one file's bytes in another's backup.
void CopyBatch::CheckReplacedName(const std::wstring& target) {
    const std::wstring name = NameOf(target);
    if (!MayNameAnother(name)) return;
    std::wstring reported;
    const DWORD code = calls_.ReportedName(target, reported);
    if (code != ERROR_SUCCESS) Fail(code);
    if (!SameName(reported, name)) {
        throw HostError(EndsInDotOrSpace(name) ? err::kNameNotKept : err::kNameOfAnotherFile);
    }
}

// After a copy took a new name ending in a dot or a space: a volume that
// trims it put the copy under another name, so the copy goes.
void CopyBatch::CheckNameKept(const std::wstring& target, void* file) {
    const std::wstring name = NameOf(target);
    if (!EndsInDotOrSpace(name)) return;
    std::wstring reported;
    const DWORD code = calls_.ReportedName(target, reported);
    if (code == ERROR_SUCCESS && SameName(reported, name)) return;
    FILE_DISPOSITION_INFO remove = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove));
    if (code != ERROR_SUCCESS) Fail(code);
    throw HostError(err::kNameNotKept);
}

// An old copy that a scanner or a sync client holds for a moment is
// replaced once they let it go. A read-only, hidden or system copy refuses
// the replace for good: PutInPlace deals with it at once.
unsigned long CopyBatch::ReplaceRetrying(void* file, const std::wstring& target) {
    for (int attempt = 0;; ++attempt) {
        const DWORD code = calls_.RenameOver(file, target, true);
        if (!HeldByAnother(code) || attempt == kHeldRetries) return code;
        const DWORD old = GetFileAttributesW(SystemPath(target).c_str());
        if (old != INVALID_FILE_ATTRIBUTES && (old & kProtecting) != 0) return code;
        Sleep(kHeldRetryMs);
    }
}

// A new name takes the copy as it is. An old copy is replaced only by a
// flushed copy (see FinishBatch), so that a power cut leaves one or the
// other whole. Read-only, hidden and system copies are replaced as
// xcopy /R /H does: the old copy's attributes are cleared just for the
// replace, and put back if it fails all the same.
void CopyBatch::PutInPlace(void* file, const std::wstring& target) {
    DWORD code = calls_.RenameOver(file, target, false);
    if (code == ERROR_SUCCESS) {
        CheckNameKept(target, file);
        return;
    }
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) Fail(code);
    CheckReplacedName(target);
    code = ReplaceRetrying(file, target);
    if (code == ERROR_SUCCESS) return;
    const DWORD old = GetFileAttributesW(SystemPath(target).c_str());
    if (code != ERROR_ACCESS_DENIED || old == INVALID_FILE_ATTRIBUTES ||
        (old & FILE_ATTRIBUTE_DIRECTORY) != 0 || (old & kProtecting) == 0) {
        Fail(code);
    }
    const DWORD cleared = old & ~kProtecting;
    if (!SetFileAttributesW(SystemPath(target).c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
        Fail(code);
    }
    code = ReplaceRetrying(file, target);
    if (code == ERROR_SUCCESS) return;
    // Read-only last again, as for a new copy.
    SetFileAttributesW(SystemPath(target).c_str(), (old & ~FILE_ATTRIBUTE_READONLY) != 0
                                           ? old & ~FILE_ATTRIBUTE_READONLY
                                           : FILE_ATTRIBUTE_NORMAL);
    if ((old & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(SystemPath(target).c_str(), old);
    Fail(code);
}

// A copy under way is open without sharing, so a run that still copies,
// even one this process cannot see, keeps its copies: they cannot be opened.
// A temporary copy that can be opened is a dead run's, whatever process id
// its name carries (Windows gives the ids out again), and goes through the
// handle it was opened with, never by name.
void CopyBatch::RemoveLeftovers(const std::wstring& folder) {
    const std::wstring prefix = EndsWith(folder, L'\\') ? folder : folder + L'\\';
    WIN32_FIND_DATAW data;
    FindHandle find(OrNull(FindFirstFileW(SystemPath(prefix + L"~mrv*.tmp").c_str(), &data)));
    if (!find) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        Fail(code);
    }
    std::vector<std::wstring> leftovers;
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            IsTemporaryCopyName(data.cFileName)) {
            leftovers.push_back(prefix + data.cFileName);
        }
    } while (FindNextFileW(find.get(), &data));
    find.reset();
    const auto open = [](const std::wstring& path, DWORD access) {
        return Handle(OrNull(CreateFileW(SystemPath(path).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    };
    for (const std::wstring& path : leftovers) {
        PendingCopy leftover;
        leftover.path = path;
        leftover.file = open(path, DELETE | FILE_WRITE_ATTRIBUTES);
        if (!leftover.file && GetLastError() == ERROR_ACCESS_DENIED) {
            // Read-only, where that refuses even the open (Wine): once no
            // run is seen to hold it, it loses read-only by name.
            const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
                !open(path, GENERIC_READ)) {
                continue;
            }
            SetFileAttributesW(SystemPath(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            leftover.file = open(path, DELETE | FILE_WRITE_ATTRIBUTES);
        }
        if (leftover.file) Discard(leftover);
    }
}

void CopyBatch::Discard() {
    if (earlyFlush_) earlyFlush_->Finish();
    if (pending_) {
        std::unique_ptr<PendingCopy> copy = std::move(pending_);
        Discard(*copy);
    }
    // Never stamped, so never a backup: a temporary copy has no use, and a
    // new one written in place would pass for whole without its flush.
    std::vector<FinishedCopy> batch;
    batch.swap(batch_);
    for (FinishedCopy& finished : batch) Discard(finished.copy);
}

// Sets or clears delete-on-close; whether it took.
bool CopyBatch::Doom(PendingCopy& copy, bool doomed) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(doomed ? TRUE : FALSE)};
    if (!SetFileInformationByHandle(copy.file.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
        return false;
    }
    copy.doomed = doomed;
    return true;
}

// Through the copy's own handle: a file another program puts under the
// same name meanwhile is not touched. A copy already under the target's
// name is the backup now, and stays.
void CopyBatch::Discard(PendingCopy& copy) {
    copy.readBack.reset();
    if (!copy.file) return;
    if (!copy.placed && !copy.doomed) {
        // Read-only cannot be deleted; our own copy gets it only at its stamp.
        FILE_BASIC_INFO basics = {};
        basics.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(copy.file.get(), FileBasicInfo, &basics, sizeof(basics));
        if (!Doom(copy, true)) {
            // A file system that cannot delete through a handle: by name, at once.
            copy.file.reset();
            DeleteFileW(SystemPath(copy.path).c_str());
            return;
        }
    }
    copy.file.reset();
}

}  // namespace merovel::win32
