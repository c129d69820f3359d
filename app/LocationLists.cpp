#include "app/LocationLists.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <functional>

#include "app/Dpi.h"
#include "helpers/Pattern.h"
#include "host/HostServices.h"
#include "host/Win32Host.h"

namespace merovel {

namespace {

constexpr UINT_PTR kSubclassId = 0x4D4C;  // any value unique to this file
constexpr int kDropDownItems = 8;         // drives visible when the drive list opens

int TextHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return metrics.tmHeight;
}

bool LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(),
                                     static_cast<int>(a.size()), b.c_str(),
                                     static_cast<int>(b.size()));
    return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
}

std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

int ListingError(DWORD code) {
    switch (code) {
    case ERROR_NOT_READY:
        return err::kDiskNotReady;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return err::kDeviceUnavailable;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return err::kPermissionDenied;
    default:
        return err::kPathNotFound;
    }
}

// Keeps "insert a disk" boxes away while an empty drive is looked at.
class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_); }
    ~QuietErrors() { SetThreadErrorMode(previous_, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD previous_ = 0;
};

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A folder deeper than MAX_PATH is searched through the \\?\ form: Windows 7
// refuses a plain path that long.
HANDLE FindFirst(const std::wstring& spec, WIN32_FIND_DATAW& data, DWORD flags) {
    return DirectorySearch::find(Win32Host::SystemPath(spec).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, flags);
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// Every entry of folder but "." and "..".
std::vector<Entry> ListFolder(const std::wstring& folder) {
    QuietErrors quiet;
    std::wstring spec = folder;
    if (spec.back() != L'\\') spec += L'\\';
    spec += L'*';
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirst(spec, data, FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) {
        const DWORD code = GetLastError();
        // An empty root has no "." or "..", so nothing at all is found there.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
            const DWORD attributes = GetFileAttributesW(Win32Host::SystemPath(folder).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return {};
        }
        throw HostError(ListingError(code));
    }
    std::vector<Entry> entries;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({name, data.dwFileAttributes});
    } while (FindNextFileW(find.get(), &data));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) throw HostError(ListingError(code));
    return entries;
}

// Length of the root of a full path: "C:\" or "\\server\share\"; 0 for none.
size_t RootLength(const std::wstring& full) {
    if (full.size() >= 3 && std::iswalpha(full[0]) && full[1] == L':' && full[2] == L'\\')
        return 3;
    if (full.compare(0, 2, L"\\\\") == 0) {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2) return 0;
        const size_t share = full.find(L'\\', server + 1);
        if (share == server + 1) return 0;
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    return 0;
}

// The full path of an existing folder, each name spelled as the file system
// has it, without a trailing backslash but for a root.
std::wstring ResolveFolder(const std::wstring& path) {
    if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos)
        throw HostError(err::kPathNotFound);
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) throw HostError(err::kPathNotFound);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, &full[0], nullptr));

    const size_t rootLength = RootLength(full);
    if (rootLength == 0) throw HostError(err::kPathNotFound);
    std::wstring resolved = full.substr(0, rootLength);
    if (resolved.back() != L'\\') resolved += L'\\';
    if (resolved[1] == L':') resolved[0] = std::towupper(resolved[0]);
    if (GetDriveTypeW(resolved.c_str()) == DRIVE_NO_ROOT_DIR)
        throw HostError(err::kDeviceUnavailable);

    QuietErrors quiet;
    size_t start = rootLength;
    while (start < full.size()) {
        size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos) end = full.size();
        if (end > start) {
            WIN32_FIND_DATAW data;
            const std::wstring candidate = resolved + full.substr(start, end - start);
            FindHandle find(FindFirst(candidate, data, 0));
            if (!find.valid()) throw HostError(ListingError(GetLastError()));
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                throw HostError(err::kPathNotFound);
            resolved += data.cFileName;
            resolved += L'\\';
        }
        start = end + 1;
    }
    if (resolved.size() > RootLength(resolved)) resolved.pop_back();
    return resolved;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

struct AwayJob {
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
};

DWORD WINAPI AwayMain(LPVOID job) {
    auto* away = static_cast<AwayJob*>(job);
    try {
        (*away->work)();
    } catch (...) {
        away->failure = std::current_exception();
    }
    return 0;
}

// Runs work, which only asks the file system, on a thread of its own while
// this one serves the windows: a mapped drive whose server is gone, or a
// disk that spins up, stalls the work for seconds, never the window.
void AwayFromWindow(HWND control, const std::function<void()>& work) {
    AwayJob job;
    job.work = &work;
    const HANDLE thread = CreateThread(nullptr, 0, AwayMain, &job, 0, nullptr);
    if (thread == nullptr) {
        work();
        return;
    }
    const HWND top = control != nullptr ? GetAncestor(control, GA_ROOT) : nullptr;
    bool quit = false;
    WPARAM quitCode = 0;
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            if (top != nullptr && IsDialogMessageW(top, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    CloseHandle(thread);
    // Not ours to take: the message loop outside must still see it.
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    if (job.failure) std::rethrow_exception(job.failure);
}

std::wstring CurrentFolder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    folder.resize(GetCurrentDirectoryW(size, &folder[0]));
    return folder;
}

void FillListBox(HWND list, const std::vector<std::wstring>& texts) {
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    size_t chars = 0;
    for (const auto& text : texts) chars += text.size() + 1;
    SendMessageW(list, LB_INITSTORAGE, texts.size(), chars * sizeof(wchar_t));
    for (const auto& text : texts)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

// Folder glyphs on a 16-unit grid, scaled to the item.
void DrawFolder(HDC dc, int x, int y, int size, bool open) {
    auto at = [&](int gx, int gy) { return POINT{x + MulDiv(gx, size, 16), y + MulDiv(gy, size, 16)}; };
    HPEN outline = CreatePen(PS_SOLID, std::max(1, size / 16), RGB(128, 96, 0));
    HGDIOBJ oldPen = SelectObject(dc, outline);
    HBRUSH back = CreateSolidBrush(open ? RGB(214, 168, 52) : RGB(246, 206, 86));
    HGDIOBJ oldBrush = SelectObject(dc, back);
    if (open) {
        const POINT rear[] = {at(1, 14), at(1, 3), at(2, 2), at(6, 2), at(8, 4),
                              at(13, 4), at(13, 7)};
        Polygon(dc, rear, 7);
        HBRUSH front = CreateSolidBrush(RGB(255, 228, 128));
        SelectObject(dc, front);
        const POINT flap[] = {at(1, 14), at(3, 7), at(15, 7), at(13, 14)};
        Polygon(dc, flap, 4);
        SelectObject(dc, back);
        DeleteObject(front);
    } else {
        const POINT body[] = {at(1, 14), at(1, 3), at(2, 2), at(6, 2), at(8, 4),
                              at(14, 4), at(14, 14)};
        Polygon(dc, body, 7);
        HPEN shine = CreatePen(PS_SOLID, std::max(1, size / 16), RGB(255, 240, 176));
        SelectObject(dc, shine);
        const POINT from = at(2, 6), to = at(13, 6);
        MoveToEx(dc, from.x, from.y, nullptr);
        LineTo(dc, to.x, to.y);
        SelectObject(dc, outline);
        DeleteObject(shine);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(back);
    DeleteObject(outline);
}

}  // namespace

DirectorySearch::Find DirectorySearch::find = FindFirstFileExW;
DirectorySearch::Volume DirectorySearch::volume = GetVolumeInformationW;

bool MatchesMask(const std::wstring& name, const std::wstring& mask) {
    return MatchesUpperMask(Upper(name), Upper(mask));
}


LocationList::~LocationList() {
    if (hwnd_) DestroyWindow(hwnd_);
}

bool LocationList::CreateControl(HWND parent, int id, const wchar_t* className, DWORD style,
                                 DWORD exStyle, const RECT& pixels, HFONT font) {
    id_ = id;
    // Each list starts a group of its own; otherwise it would join the group of
    // the control before it, and arrow keys there would walk into the list.
    hwnd_ = CreateWindowExW(exStyle, className, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | style,
                            pixels.left, pixels.top, pixels.right - pixels.left,
                            pixels.bottom - pixels.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return false;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowSubclass(hwnd_, ControlProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    return true;
}

void LocationList::Move(const RECT& pixels) {
    MoveWindow(hwnd_, pixels.left, pixels.top, pixels.right - pixels.left,
               pixels.bottom - pixels.top, TRUE);
}

bool LocationList::IsNotification(WPARAM wParam, LPARAM lParam, WORD code) const {
    return hwnd_ && reinterpret_cast<HWND>(lParam) == hwnd_ && LOWORD(wParam) == id_ &&
           HIWORD(wParam) == code;
}

LRESULT CALLBACK LocationList::ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR subclassId, DWORD_PTR refData) {
    auto* self = reinterpret_cast<LocationList*>(refData);
    // A disabled list takes no input, not even keys or clicks posted to it.
    const bool input = (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
                       (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST);
    if (input && !IsWindowEnabled(hwnd)) return 0;
    switch (msg) {
    case WM_GETDLGCODE: {
        // IsDialogMessageW would turn Enter into the default button's command.
        LRESULT code = DefSubclassProc(hwnd, msg, wParam, lParam);
        const auto* pending = reinterpret_cast<const MSG*>(lParam);
        if (pending && (pending->message == WM_KEYDOWN || pending->message == WM_CHAR) &&
            pending->wParam == VK_RETURN)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_CHAR:
        if (self->onKeyPress_) self->onKeyPress_(static_cast<int>(wParam));
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, ControlProc, subclassId);
        self->hwnd_ = nullptr;
        break;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}


bool DriveList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    if (!CreateControl(parent, id, WC_COMBOBOXW, WS_VSCROLL | CBS_DROPDOWNLIST, 0, pixels, font))
        return false;
    Refresh();
    const std::wstring folder = CurrentFolder();
    try {
        if (!folder.empty()) SetDrive(folder);
    } catch (const HostError&) {
        // A current folder on a network share has no drive letter: none selected.
    }
    Move(pixels);
    return true;
}

int DriveList::VisibleHeight(int closedHeight) const {
    const auto item = static_cast<int>(SendMessageW(Handle(), CB_GETITEMHEIGHT, 0, 0));
    return closedHeight + std::max(item, 1) * kDropDownItems + 2;
}

// The height a combo box is given includes its opened list.
void DriveList::Move(const RECT& pixels) {
    RECT opened = pixels;
    opened.bottom = pixels.top + VisibleHeight(pixels.bottom - pixels.top);
    LocationList::Move(opened);
}

std::wstring DriveList::Drive() const {
    const auto index = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
    if (index < 0 || static_cast<size_t>(index) >= letters_.size()) return {};
    return std::wstring{letters_[index], L':'};
}

void DriveList::SetDrive(const std::wstring& text) {
    const wchar_t letter = text.empty() ? L'\0' : static_cast<wchar_t>(std::towlower(text[0]));
    if (letter < L'a' || letter > L'z') throw HostError(err::kDeviceUnavailable);
    auto found = std::find(letters_.begin(), letters_.end(), letter);
    if (found == letters_.end()) {
        Refresh();  // the drive may have been mapped since the list was made
        found = std::find(letters_.begin(), letters_.end(), letter);
        if (found == letters_.end()) throw HostError(err::kDeviceUnavailable);
    }
    SendMessageW(Handle(), CB_SETCURSEL, found - letters_.begin(), 0);
}

// Labels are read from fixed and RAM drives only: asking a removable, optical
// or network drive can spin a disk up or wait on the network. Even so a
// fixed disk on USB may be spinning up: they are read away from the window.
void DriveList::Refresh() {
    // Asked again while the labels are read (a drive announced meanwhile):
    // the reading under way sees it.
    if (refreshing_) return;
    std::vector<std::wstring> texts;
    std::vector<wchar_t> letters;
    refreshing_ = true;
    try {
        AwayFromWindow(Handle(), [&] {
            QuietErrors quiet;
            const DWORD drives = GetLogicalDrives();
            for (int i = 0; i < 26; ++i) {
                if (!(drives & (1u << i))) continue;
                const wchar_t letter = static_cast<wchar_t>(L'a' + i);
                const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
                std::wstring text{letter, L':'};
                const UINT type = GetDriveTypeW(root);
                wchar_t label[MAX_PATH + 1] = L"";
                if ((type == DRIVE_FIXED || type == DRIVE_RAMDISK) &&
                    DirectorySearch::volume(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                            nullptr, 0) &&
                    label[0])
                    text += L" [" + std::wstring(label) + L"]";
                letters.push_back(letter);
                texts.push_back(text);
            }
        });
    } catch (...) {
        refreshing_ = false;
        throw;
    }
    refreshing_ = false;
    const std::wstring current = Drive();
    letters_ = std::move(letters);
    SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
    for (const std::wstring& text : texts)
        SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (!current.empty()) {
        const auto found = std::find(letters_.begin(), letters_.end(), current[0]);
        if (found != letters_.end()) SendMessageW(Handle(), CB_SETCURSEL, found - letters_.begin(), 0);
    }
}

bool DriveList::IsChange(WPARAM wParam, LPARAM lParam) const {
    return IsNotification(wParam, lParam, CBN_SELCHANGE);
}

bool DriveList::IsDropDown(WPARAM wParam, LPARAM lParam) const {
    return IsNotification(wParam, lParam, CBN_DROPDOWN);
}


bool DirList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    // The list measures its items while it is being created, before its
    // handle is known here: WM_MEASUREITEM is matched by id, at the parent's
    // DPI and with the font given.
    parent_ = parent;
    font_ = font;
    id_ = id;
    if (!CreateControl(parent, id, WC_LISTBOXW,
                       WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                           LBS_NOINTEGRALHEIGHT,
                       WS_EX_CLIENTEDGE, pixels, font))
        return false;
    try {
        SetPath(CurrentFolder());
    } catch (const HostError&) {
        // Left empty; the owner sets a path.
    }
    return true;
}

void DirList::Move(const RECT& pixels) {
    LocationList::Move(pixels);
    // The DPI or the font may have changed since the items were measured.
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, ItemHeight());
    InvalidateRect(Handle(), nullptr, TRUE);
}

bool DirList::SetPath(const std::wstring& path) {
    // A pick made while another one waits for its drive is not taken.
    if (busy_) return false;
    std::wstring resolved;
    std::vector<Entry> entries;
    busy_ = true;
    try {
        AwayFromWindow(Handle() ? Handle() : parent_, [&] {
            resolved = ResolveFolder(path);
            entries = ListFolder(resolved);
        });
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
    std::vector<std::wstring> children;
    for (const auto& entry : entries) {
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            children.push_back(entry.name);
    }
    std::sort(children.begin(), children.end(), LessIgnoringCase);

    std::vector<Item> items;
    const size_t rootLength = RootLength(resolved);
    std::wstring root = resolved.substr(0, rootLength);
    std::wstring shown = root;
    if (shown[1] == L':') shown[0] = std::towlower(shown[0]);
    items.push_back({root, shown, 0, true});
    size_t start = rootLength;
    while (start < resolved.size()) {
        size_t end = resolved.find(L'\\', start);
        if (end == std::wstring::npos) end = resolved.size();
        items.push_back({resolved.substr(0, end), resolved.substr(start, end - start),
                         static_cast<int>(items.size()), true});
        start = end + 1;
    }
    const int current = static_cast<int>(items.size()) - 1;
    for (const auto& name : children)
        items.push_back({JoinPath(resolved, name), name, current + 1, false});

    const bool changed = resolved != path_;
    path_ = resolved;
    items_ = std::move(items);
    current_ = current;
    Fill();
    return changed;
}

bool DirList::OpenSelected() {
    const auto index = SendMessageW(Handle(), LB_GETCURSEL, 0, 0);
    if (index < 0 || static_cast<size_t>(index) >= items_.size() || index == current_) return false;
    return SetPath(items_[index].path);
}

bool DirList::IsDoubleClick(WPARAM wParam, LPARAM lParam) const {
    return IsNotification(wParam, lParam, LBN_DBLCLK);
}

void DirList::Fill() {
    std::vector<std::wstring> names;
    names.reserve(items_.size());
    for (const auto& item : items_) names.push_back(item.name);
    FillListBox(Handle(), names);
    SendMessageW(Handle(), LB_SETCURSEL, current_, 0);
}

int DirList::ItemHeight() const {
    const HWND window = Handle() ? Handle() : parent_;
    const HFONT font = Handle() ? reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)) : font_;
    const int dpi = static_cast<int>(WindowDpi(window));
    return std::max(TextHeight(window, font), MulDiv(16, dpi, 96)) + MulDiv(2, dpi, 96);
}

void DirList::DrawItem(const DRAWITEMSTRUCT& draw) const {
    const HDC dc = draw.hDC;
    const RECT& box = draw.rcItem;
    if (draw.itemID == static_cast<UINT>(-1) || draw.itemID >= items_.size()) {
        if (draw.itemState & ODS_FOCUS) DrawFocusRect(dc, &box);
        return;
    }
    const Item& item = items_[draw.itemID];
    const int dpi = static_cast<int>(WindowDpi(draw.hwndItem));
    const int glyph = MulDiv(16, dpi, 96);
    const int step = MulDiv(10, dpi, 96);
    const int margin = MulDiv(2, dpi, 96);

    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    const int glyphLeft = box.left + margin + item.level * step;
    DrawFolder(dc, glyphLeft, box.top + (box.bottom - box.top - glyph) / 2, glyph, item.open);

    SIZE extent{};
    GetTextExtentPoint32W(dc, item.name.c_str(), static_cast<int>(item.name.size()), &extent);
    RECT label{glyphLeft + glyph + margin, box.top, 0, box.bottom};
    label.right = std::min<LONG>(box.right, label.left + extent.cx + 2 * margin);
    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    if (selected) FillRect(dc, &label, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor((draw.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT
                                 : selected                      ? COLOR_HIGHLIGHTTEXT
                                                                 : COLOR_WINDOWTEXT));
    RECT text = label;
    text.left += margin;
    DrawTextW(dc, item.name.c_str(), static_cast<int>(item.name.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (draw.itemState & ODS_FOCUS) DrawFocusRect(dc, &label);
}

// The parent's own procedure passes these on. A subclass of the parent would
// cost every message it gets (each label update of a run) a few property
// lookups, which under Wine are round trips to the server.
bool DirList::OnMeasureItem(MEASUREITEMSTRUCT* measure) const {
    if (!parent_ || measure->CtlType != ODT_LISTBOX || static_cast<int>(measure->CtlID) != id_)
        return false;
    measure->itemHeight = ItemHeight();
    return true;
}

bool DirList::OnDrawItem(const DRAWITEMSTRUCT* draw) const {
    if (!Handle() || draw->CtlType != ODT_LISTBOX || draw->hwndItem != Handle()) return false;
    DrawItem(*draw);
    return true;
}


bool FileList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    if (!CreateControl(parent, id, WC_LISTBOXW, WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                       WS_EX_CLIENTEDGE, pixels, font))
        return false;
    try {
        SetPath(CurrentFolder());
    } catch (const HostError&) {
        // Left empty; the owner sets a path.
    }
    return true;
}

// Every plain file of folder, sorted; read away from the window.
std::vector<std::wstring> FileList::ReadFiles(const std::wstring& folder) const {
    std::vector<Entry> entries;
    AwayFromWindow(Handle(), [&] { entries = ListFolder(folder); });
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

// A folder picked while another is read is asked for in the message loop
// nested in that read, so it is answered first and the older read returns
// last: that one is dropped, its failure too, and the newest pick stays.
void FileList::SetPath(const std::wstring& path) {
    const unsigned pick = ++picks_;
    ++reads_;
    std::wstring resolved;
    std::vector<std::wstring> files;
    try {
        AwayFromWindow(Handle(), [&] { resolved = ResolveFolder(path); });
        files = ReadFiles(resolved);
    } catch (const HostError&) {
        if (pick != picks_) return;
        throw;
    }
    if (pick != picks_) return;
    path_ = resolved;
    files_ = std::move(files);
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

// A refresh done while a pick is read does not hold that pick back; any read
// begun after it makes it stale. The folder is a copy: a pick made meanwhile
// changes path_ while the reading thread still has it.
void FileList::Refresh() {
    const std::wstring selected = FileName();
    const std::wstring folder = path_;
    if (folder.empty()) return;
    const unsigned read = ++reads_;
    try {
        std::vector<std::wstring> files = ReadFiles(folder);
        if (read != reads_) return;
        files_ = std::move(files);
    } catch (const HostError&) {
        if (read != reads_) return;
        files_.clear();
        Show({}, {});
        throw;
    }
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
