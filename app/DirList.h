#pragma once

#include <string>
#include <vector>

#include "app/LocationList.h"

namespace merovel {

// The folder list: the current path as a chain of open folders, then the
// sub-folders of the current folder as closed ones. Draws its own items: the
// parent's window procedure passes it WM_MEASUREITEM (already while Create
// runs) and WM_DRAWITEM.
class DirList : public LocationList {
public:
    struct Item {
        std::wstring path;  // full path, as Path() would give it
        std::wstring name;  // text shown
        int level = 0;      // indentation steps
        bool open = false;  // the current folder or one of its ancestors
    };

    explicit DirList(LocationQueries& locations) : LocationList(locations) {}
    ~DirList() override = default;

    // Shows the current folder of the process.
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font) override;
    void Move(const RECT& pixels) override;

    // "C:\" for a root, "C:\DATOS" otherwise, spelled as the file system has it.
    const std::wstring& Path() const { return path_; }
    // Relative paths and a bare drive ("d:") resolve as the system does. Throws
    // 68 (no such drive), 71 (not ready), 76 (no such folder) or 70 (denied),
    // and then keeps the previous path. Returns whether the path changed.
    // Called again before it returns, the newer call is what is shown: this
    // one then changes nothing and throws nothing.
    bool SetPath(const std::wstring& path);
    // Makes the selected item the current path (double click, Enter). Returns
    // whether the path changed; throws as SetPath.
    bool OpenSelected();
    // The user double-clicked an item (LBN_DBLCLK in the parent's WM_COMMAND).
    bool IsDoubleClick(WPARAM wParam, LPARAM lParam) const;

    const std::vector<Item>& Items() const { return items_; }

    // The parent's WM_MEASUREITEM and WM_DRAWITEM; false when the message is
    // for another control.
    bool OnMeasureItem(MEASUREITEMSTRUCT* measure) const;
    bool OnDrawItem(const DRAWITEMSTRUCT* draw) const;

private:
    int ItemHeight() const;
    void DrawItem(const DRAWITEMSTRUCT& draw) const;
    void Fill();

    HFONT font_ = nullptr;
    std::wstring path_;
    std::vector<Item> items_;
    int current_ = -1;  // index of the current folder in items_
};

}  // namespace merovel
