#include "app/LocationList.h"

#include <commctrl.h>

#include "host/HostServices.h"
#include "host/LocationQueries.h"
#include "host/WindowThread.h"

namespace merovel {

namespace {

constexpr UINT_PTR kSubclassId = 0x4D4C;  // any value unique to this file

}  // namespace

void LocationList::StartInCurrentFolder(const std::function<void(const std::wstring&)>& setPath) {
    try {
        setPath(locations_.CurrentFolder());
    } catch (const HostError&) {
    }
}

LocationList::~LocationList() {
    if (hwnd_) DestroyWindow(hwnd_);
}

bool LocationList::CreateControl(HWND parent, int id, const wchar_t* className, DWORD style,
                                 DWORD exStyle, const RECT& pixels, HFONT font) {
    parent_ = parent;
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

// A pick made while a read is under way is served inside that read's wait,
// so the newer read ends first and the older one last: the newest pick
// wins, and the older read changes nothing, its failure included. A refresh
// only reads again what the list shows: any read begun after it makes it
// stale, and one begun during a pick's read leaves that pick standing.
// Without a thread to spare the read runs here, the window waiting for it.
bool LocationList::Read(ReadFor purpose, const std::function<void()>& read) {
    const unsigned pick = purpose == ReadFor::pick ? ++picks_ : picks_;
    const unsigned begun = ++reads_;
    const auto current = [&] { return purpose == ReadFor::pick ? pick == picks_ : begun == reads_; };
    WindowWait wait;
    const HWND window = hwnd_ != nullptr ? hwnd_ : parent_;
    wait.dialog = window != nullptr ? GetAncestor(window, GA_ROOT) : nullptr;
    try {
        if (!RunServingWindow(read, wait)) read();
    } catch (const HostError&) {
        if (!current()) return false;
        throw;
    }
    return current();
}

bool LocationList::LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(),
                                     static_cast<int>(a.size()), b.c_str(),
                                     static_cast<int>(b.size()));
    return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
}

void LocationList::FillListBox(HWND list, const std::vector<std::wstring>& texts) {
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

}  // namespace merovel
