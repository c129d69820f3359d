#pragma once

#include <string>
#include <vector>

#include "app/LocationList.h"

namespace merovel {

// The drive list: a drop-down list of the drives, each shown as "c: [label]".
class DriveList : public LocationList {
public:
    explicit DriveList(LocationQueries& locations) : LocationList(locations) {}
    ~DriveList() override = default;

    // Lists the drives and selects the drive of the current folder.
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font) override;
    // pixels is the closed box; the opened list hangs below it.
    void Move(const RECT& pixels) override;

    // The current drive as "c:"; empty when there is none.
    std::wstring Drive() const;
    // Takes the drive letter of text ("d:", "D:\x", "d: [label]"). A letter
    // that is not mapped throws 68 and keeps the current drive. Does not notify.
    void SetDrive(const std::wstring& text);
    // Lists the drives again, keeping the current one when it is still there.
    // Asked again before it returns, the newer list is what is shown.
    void Refresh();
    // The user picked another drive (CBN_SELCHANGE in the parent's WM_COMMAND).
    bool IsChange(WPARAM wParam, LPARAM lParam) const;
    // The list is about to drop down (CBN_DROPDOWN).
    bool IsDropDown(WPARAM wParam, LPARAM lParam) const;

private:
    int VisibleHeight(int closedHeight) const;

    std::vector<wchar_t> letters_;  // lower case, in list order
};

}  // namespace merovel
