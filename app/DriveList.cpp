#include "app/DriveList.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "host/HostServices.h"
#include "host/LocationQueries.h"

namespace merovel {

namespace {

constexpr int kDropDownItems = 8;  // drives visible when the drive list opens

}  // namespace

bool DriveList::Create(HWND parent, int id, const RECT& pixels, HFONT font) {
    if (!CreateControl(parent, id, WC_COMBOBOXW, WS_VSCROLL | CBS_DROPDOWNLIST, 0, pixels, font))
        return false;
    Refresh();
    try {
        const std::wstring folder = locations_.CurrentFolder();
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

// The height a combo box is given includes its opened list. The closed box
// takes its height from the item height, not from the rectangle; the height
// read back need not be the one that was set (Wine differs by two), so the
// item height is steered by what the box measures.
void DriveList::Move(const RECT& pixels) {
    RECT opened = pixels;
    opened.bottom = pixels.top + VisibleHeight(pixels.bottom - pixels.top);
    LocationList::Move(opened);
    auto item = static_cast<int>(SendMessageW(Handle(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    for (int attempt = 0; attempt < 3; ++attempt) {
        RECT closed;
        GetWindowRect(Handle(), &closed);
        const int error = (pixels.bottom - pixels.top) - (closed.bottom - closed.top);
        if (error == 0 || item + error <= 0) break;
        item += error;
        SendMessageW(Handle(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item);
    }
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

// Even a fixed disk may be spinning up (one on USB): the labels are read
// away from the window.
void DriveList::Refresh() {
    std::vector<DriveEntry> drives;
    if (!Read(ReadFor::refresh, [&] { drives = locations_.ListDrives(); })) return;
    std::vector<std::wstring> texts;
    std::vector<wchar_t> letters;
    for (const DriveEntry& drive : drives) {
        std::wstring text{drive.letter, L':'};
        if (!drive.label.empty()) text += L" [" + drive.label + L"]";
        letters.push_back(drive.letter);
        texts.push_back(text);
    }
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

}  // namespace merovel
