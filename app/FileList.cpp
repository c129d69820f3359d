#include "app/FileList.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "helpers/Pattern.h"
#include "host/HostServices.h"
#include "host/LocationQueries.h"

namespace merovel {

namespace {

std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

bool MatchesMask(const std::wstring& name, const std::wstring& mask) {
    return MatchesUpperMask(Upper(name), Upper(mask));
}

bool FileList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    if (!CreateControl(parent, id, WC_LISTBOXW, WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                       WS_EX_CLIENTEDGE, pixels, font))
        return false;
    StartInCurrentFolder([this](const std::wstring& path) { SetPath(path); });
    return true;
}

std::vector<std::wstring> FileList::PlainFiles(const std::vector<FolderEntry>& entries) {
    std::vector<std::wstring> names;
    for (const auto& entry : entries) {
        if (!(entry.attributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(), LessIgnoringCase);
    return names;
}

std::vector<std::wstring> FileList::Matching() const {
    std::vector<std::wstring> names;
    for (const auto& name : files_) {
        for (const auto& mask : masks_) {
            if (MatchesMask(name, mask)) {
                names.push_back(name);
                break;
            }
        }
    }
    return names;
}

void FileList::Show(const std::vector<std::wstring>& names, const std::wstring& keepSelected) {
    FillListBox(Handle(), names);
    if (keepSelected.empty()) return;
    const auto found = std::find(names.begin(), names.end(), keepSelected);
    if (found != names.end()) SendMessageW(Handle(), LB_SETCURSEL, found - names.begin(), 0);
}

// The reader gets a copy of path: a newer pick served meanwhile may replace
// what path refers to (the folder list's path).
void FileList::SetPath(const std::wstring& path) {
    const std::wstring wanted = path;
    std::wstring resolved;
    std::vector<FolderEntry> entries;
    if (!Read(ReadFor::pick, [&] {
            resolved = locations_.ResolveFolder(wanted);
            entries = locations_.ListFolder(resolved);
        }))
        return;
    path_ = resolved;
    files_ = PlainFiles(entries);
    Show(Matching(), {});
}

// Only an invalid pattern fails here. The files read with the folder are
// filtered again, without asking the drive: every keystroke is a change,
// and a slow drive would answer each one late, out of order.
void FileList::SetPattern(const std::wstring& pattern) {
    masks_ = ParsePattern(pattern);
    pattern_ = pattern;
    Show(Matching(), FileName());
}

// The folder is a copy: a pick made meanwhile changes path_ while the
// reading thread still has it.
void FileList::Refresh() {
    const std::wstring selected = FileName();
    const std::wstring folder = path_;
    if (folder.empty()) return;
    std::vector<FolderEntry> entries;
    try {
        if (!Read(ReadFor::refresh, [&] { entries = locations_.ListFolder(folder); })) return;
    } catch (const HostError&) {
        files_.clear();
        Show({}, {});
        throw;
    }
    files_ = PlainFiles(entries);
    Show(Matching(), selected);
}

std::wstring FileList::FileName() const {
    const auto index = SendMessageW(Handle(), LB_GETCURSEL, 0, 0);
    if (index < 0) return {};
    const auto length = SendMessageW(Handle(), LB_GETTEXTLEN, index, 0);
    if (length <= 0) return {};
    std::wstring name(static_cast<size_t>(length) + 1, L'\0');
    name.resize(SendMessageW(Handle(), LB_GETTEXT, index, reinterpret_cast<LPARAM>(&name[0])));
    return name;
}

std::vector<std::wstring> FileList::FileNames() const {
    std::vector<std::wstring> names;
    const auto count = SendMessageW(Handle(), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring name(static_cast<size_t>(SendMessageW(Handle(), LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        name.resize(SendMessageW(Handle(), LB_GETTEXT, i, reinterpret_cast<LPARAM>(&name[0])));
        names.push_back(name);
    }
    return names;
}

bool FileList::IsClick(WPARAM wParam, LPARAM lParam) const {
    return IsNotification(wParam, lParam, LBN_SELCHANGE);
}

}  // namespace merovel
