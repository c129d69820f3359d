#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "app/DirList.h"
#include "app/DriveList.h"
#include "app/FileList.h"
#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel {

// The window's locations: the two location fields, and the drive, folder
// and file lists with the pattern, whose picks fill the field that last had
// the focus. The window makes the controls and passes on their notifications.
class LocationPicker {
public:
    LocationPicker(HostServices& host, LocationQueries& locations);
    LocationPicker(const LocationPicker&) = delete;
    LocationPicker& operator=(const LocationPicker&) = delete;

    // The list a control id of the window stands for; null for the others.
    LocationList* ListOf(int id);
    // Serves the window's fields and lists once they are made. A failure
    // other than a host error in a list's key handler goes to hold.
    void Attach(HWND window, std::function<void(std::exception_ptr)> hold);
    // A WM_COMMAND of a location field, a list or the pattern; false for
    // any other control.
    bool OnCommand(WPARAM wParam, LPARAM lParam);
    // The fields stay readable, the lists go grey; the focus leaves a list
    // for next.
    void Lock(HWND next);

    std::wstring FieldText(int index) const;
    HWND TxtFields(int index) const;

    std::int16_t CampoActivo = 0;  // the location field that last had the focus

    // Their own setters raise no events: the handlers below call one another
    // as the lists' changes would.
    DriveList Drive1;
    DirList Dir1;
    FileList File1;

private:
    template <class Body>
    void WithoutPolicy(Body&& body);
    template <class Body>
    void HoldFailure(Body&& body) noexcept;
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    void TxtFields_GotFocus(int Index);
    void Drive1_Change();
    void Drive1_KeyPress(int KeyAscii);
    void Dir1_Change();
    void Dir1_KeyPress(int KeyAscii);
    void Dir1_DblClick();
    void File1_Click();
    void TxtPattern_Change();

    HostServices& host_;
    HWND window_ = nullptr;
    std::function<void(std::exception_ptr)> hold_;
    bool inPatternChange_ = false;
};

}  // namespace merovel
