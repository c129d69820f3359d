/*
 * Shows a folder as an owner-drawn list box: the path from the root down to the current folder as
 * open folders, each indented one step deeper, then the visible sub-folders of the current folder
 * as closed ones. SetPath reads the folder through LocationList::Read and rebuilds items_. Fill
 * then copies the names into the control and selects the current folder. The parent forwards
 * WM_MEASUREITEM and WM_DRAWITEM to OnMeasureItem and OnDrawItem, which size each row from font
 * and DPI and draw a folder glyph before its name. OpenSelected makes the selected item the new
 * path.
 */
#include "app/DirList.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "app/Dpi.h"
#include "host/HostServices.h"
#include "host/LocationQueries.h"

namespace merovel {

namespace {

// Reads the line height of font, or of the default GUI font when font is null, from hwnd's DC,
// restoring the DC's previous font before releasing it.
int TextHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return metrics.tmHeight;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    // Adds a separator only when folder lacks one, so "C:\" + "x" gives "C:\x" and "C:\DATOS" +
    // "x" gives "C:\DATOS\x"; folder must not be empty.
    return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// Folder glyphs on a 16-unit grid, scaled to the item.
void DrawFolder(HDC dc, int x, int y, int size, bool open) {
    // Maps a grid point to pixels: with size 32, grid (8,4) lands at (x+16, y+8).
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
        // The back brush is selected again before front is deleted, so the DC never holds a
        // deleted brush.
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
    // The DC gets its own pen and brush back before the created ones are deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(back);
    DeleteObject(outline);
}

}  // namespace

bool DirList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    // The list measures its items while it is being created, before its
    // handle is known here: WM_MEASUREITEM is matched by id, at the parent's
    // DPI and with the font given.
    parent_ = parent;
    // Kept because ItemHeight needs a font while Handle() is still null, during creation.
    font_ = font;
    id_ = id;
    if (!CreateControl(parent, id, WC_LISTBOXW,
                       WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                           LBS_NOINTEGRALHEIGHT,
                       WS_EX_CLIENTEDGE, pixels, font))
        return false;
    // A current folder that cannot be read leaves the list empty, since StartInCurrentFolder
    // swallows HostError.
    StartInCurrentFolder([this](const std::wstring& path) { SetPath(path); });
    return true;
}

void DirList::Move(const RECT& pixels) {
    LocationList::Move(pixels);
    // The DPI or the font may have changed since the items were measured.
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, ItemHeight());
    InvalidateRect(Handle(), nullptr, TRUE);
}

// The reader gets a copy of path: a newer pick served meanwhile may replace
// what path refers to (an item of this list).
bool DirList::SetPath(const std::wstring& path) {
    const std::wstring wanted = path;
    std::wstring resolved;
    std::vector<FolderEntry> entries;
    // A stale read returns false and a failing one throws; both happen before any member changes,
    // so the previous path stays shown.
    if (!Read(ReadFor::pick, [&] {
            resolved = locations_.ResolveFolder(wanted);
            entries = locations_.ListFolder(resolved);
        }))
        return false;
    std::vector<std::wstring> children;
    for (const auto& entry : entries) {
        // Only folders that are neither hidden nor system become children.
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            children.push_back(entry.name);
    }
    std::sort(children.begin(), children.end(), LessIgnoringCase);

    std::vector<Item> items;
    const size_t rootLength = RootLength(resolved);
    std::wstring root = resolved.substr(0, rootLength);
    std::wstring shown = root;
    // A drive root shows its letter in lower case, so "C:\" is listed as "c:\".
    if (shown[1] == L':') shown[0] = std::towlower(shown[0]);
    items.push_back({root, shown, 0, true});
    size_t start = rootLength;
    // For "C:\DATOS\SUB" with a 3-character root: start 3 finds end 8, adding "DATOS" at level 1;
    // start 9 finds no separator, adding "SUB" at level 2; start 13 ends the loop.
    while (start < resolved.size()) {
        size_t end = resolved.find(L'\\', start);
        if (end == std::wstring::npos) end = resolved.size();
        items.push_back({resolved.substr(0, end), resolved.substr(start, end - start),
                         static_cast<int>(items.size()), true});
        start = end + 1;
    }
    // The last path item is the current folder; its children sit one level deeper.
    const int current = static_cast<int>(items.size()) - 1;
    for (const auto& name : children)
        items.push_back({JoinPath(resolved, name), name, current + 1, false});

    // Compared before path_ is replaced; re-reading the same folder still refills the list but
    // returns false.
    const bool changed = resolved != path_;
    path_ = resolved;
    items_ = std::move(items);
    current_ = current;
    Fill();
    return changed;
}

bool DirList::OpenSelected() {
    const auto index = SendMessageW(Handle(), LB_GETCURSEL, 0, 0);
    // LB_ERR (no selection) and the current folder itself change nothing.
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
    // DrawItem looks items up in items_ by list index, so the list must hold them in the same
    // order.
    SendMessageW(Handle(), LB_SETCURSEL, current_, 0);
}

int DirList::ItemHeight() const {
    // While WM_MEASUREITEM arrives during Create, there is no handle yet, so the parent's window
    // and the font given to Create are used.
    const HWND window = Handle() ? Handle() : parent_;
    const HFONT font = Handle() ? reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)) : font_;
    const int dpi = static_cast<int>(WindowDpi(window));
    // At 144 DPI with a 20-pixel font: max(20, 24) + 3 = 27.
    return std::max(TextHeight(window, font), MulDiv(16, dpi, 96)) + MulDiv(2, dpi, 96);
}

void DirList::DrawItem(const DRAWITEMSTRUCT& draw) const {
    const HDC dc = draw.hDC;
    const RECT& box = draw.rcItem;
    // An empty list that gets focus draws with itemID -1: only the focus rectangle is drawn.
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
    // At 96 DPI, a level-2 item's glyph starts 2 + 2·10 = 22 pixels from the left edge.
    const int glyphLeft = box.left + margin + item.level * step;
    DrawFolder(dc, glyphLeft, box.top + (box.bottom - box.top - glyph) / 2, glyph, item.open);

    SIZE extent{};
    GetTextExtentPoint32W(dc, item.name.c_str(), static_cast<int>(item.name.size()), &extent);
    RECT label{glyphLeft + glyph + margin, box.top, 0, box.bottom};
    // The highlight covers only the name plus margins, never past the item's right edge.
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
    // Matched by id, because the list's handle is not yet known when the first measure arrives; a
    // null parent_ means Create has not run.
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

}  // namespace merovel
