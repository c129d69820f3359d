#include "app/LocationPicker.h"

#include <utility>

#include "app/resource.h"
#include "backup/Texts.h"

namespace merovel {

namespace {

const wchar_t* const kFieldTags[2] = {texts::kSourceTag, texts::kDestinationTag};

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A folder path meant as a folder: exactly one trailing backslash.
std::wstring AsFolder(const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path : path + L'\\';
}

}  // namespace

LocationPicker::LocationPicker(HostServices& host, LocationQueries& locations)
    : Drive1(locations), Dir1(locations), File1(locations), host_(host) {}

LocationList* LocationPicker::ListOf(int id) {
    switch (id) {
    case IDC_DRIVE1: return &Drive1;
    case IDC_DIR1: return &Dir1;
    case IDC_FILE1: return &File1;
    default: return nullptr;
    }
}

void LocationPicker::Attach(HWND window, std::function<void(std::exception_ptr)> hold) {
    window_ = window;
    hold_ = std::move(hold);
    Drive1.SetOnKeyPress([this](int key) { HoldFailure([&] { Drive1_KeyPress(key); }); });
    Dir1.SetOnKeyPress([this](int key) { HoldFailure([&] { Dir1_KeyPress(key); }); });
}

// For the location handlers, which have no policy of their own: a failed
// pick is no reason to lose the window, so the error is shown and the user
// goes on.
template <class Body>
void LocationPicker::WithoutPolicy(Body&& body) {
    try {
        body();
    } catch (const HostError& error) {
        host_.ShowMessage(host_.ErrorText(error.number()), kButtonsOk);
    }
}

// The lists' key callbacks run inside their subclass procedure, outside the
// window procedure: whatever escapes is held for the message loop, as there.
template <class Body>
void LocationPicker::HoldFailure(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        if (hold_) hold_(std::current_exception());
    }
}

bool LocationPicker::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (Drive1.IsChange(wParam, lParam)) {
        Drive1_Change();
        return true;
    }
    // A drive the system did not announce (a letter mapped by a script, a
    // share connected meanwhile) shows when the user looks for it.
    if (Drive1.IsDropDown(wParam, lParam)) {
        Drive1.Refresh();
        return true;
    }
    if (Dir1.IsDoubleClick(wParam, lParam)) {
        Dir1_DblClick();
        return true;
    }
    if (File1.IsClick(wParam, lParam)) {
        File1_Click();
        return true;
    }
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if ((id == IDC_TXTFIELDS_0 || id == IDC_TXTFIELDS_1) && code == EN_SETFOCUS) {
        TxtFields_GotFocus(id == IDC_TXTFIELDS_0 ? 0 : 1);
        return true;
    }
    if (id == IDC_TXTPATTERN && code == EN_CHANGE) {
        TxtPattern_Change();
        return true;
    }
    return false;
}

// The fields' text can still be scrolled and copied.
void LocationPicker::Lock(HWND next) {
    for (int id : {IDC_TXTFIELDS_0, IDC_TXTFIELDS_1, IDC_TXTPATTERN}) {
        SendMessageW(Item(id), EM_SETREADONLY, TRUE, 0);
    }
    const HWND focus = GetFocus();
    for (HWND list : {Drive1.Handle(), Dir1.Handle(), File1.Handle()}) {
        if (focus && (focus == list || IsChild(list, focus))) SetFocus(next);
        EnableWindow(list, FALSE);
    }
}

HWND LocationPicker::TxtFields(int index) const {
    return Item(index == 0 ? IDC_TXTFIELDS_0 : IDC_TXTFIELDS_1);
}

std::wstring LocationPicker::FieldText(int index) const { return WindowText(TxtFields(index)); }

// The frame names the role of the active field; only a source can be a file.
void LocationPicker::TxtFields_GotFocus(int Index) {
    WithoutPolicy([&] {
        CampoActivo = static_cast<std::int16_t>(Index);
        const HWND frame = Item(IDC_FRMUBICACION);
        SetWindowTextW(frame, kFieldTags[Index]);
        if (WindowText(frame) != texts::kSourceTag) {
            EnableWindow(File1.Handle(), FALSE);
            ShowWindow(Item(IDC_TXTPATTERN), SW_HIDE);
        } else {
            EnableWindow(File1.Handle(), TRUE);
            ShowWindow(Item(IDC_TXTPATTERN), SW_SHOW);
        }
    });
}

// Leave policy: a drive that is not ready leaves the folder list where it
// was, without a word. Enter in the drive list tries again.
void LocationPicker::Drive1_Change() {
    bool changed = false;
    if (!Skip([&] { changed = Dir1.SetPath(Drive1.Drive()); })) return;
    if (changed) Dir1_Change();
}

void LocationPicker::Drive1_KeyPress(int KeyAscii) {
    WithoutPolicy([&] {
        if (KeyAscii == 13) Drive1_Change();
    });
}

// A folder pick always ends in a backslash: the copy pass takes it whole.
void LocationPicker::Dir1_Change() {
    WithoutPolicy([&] {
        File1.SetPath(Dir1.Path());
        std::wstring text = Dir1.Path();
        if (File1.Path().empty() || File1.Path().back() != L'\\') text += L'\\';
        SetWindowTextW(TxtFields(CampoActivo), text.c_str());
    });
}

void LocationPicker::Dir1_KeyPress(int KeyAscii) {
    WithoutPolicy([&] {
        if (KeyAscii != 13) return;
        Dir1.OpenSelected();
        Dir1_Change();
    });
}

// Opening a folder with the mouse picks it, as Enter does.
void LocationPicker::Dir1_DblClick() {
    WithoutPolicy([&] {
        Dir1.OpenSelected();
        Dir1_Change();
    });
}

// A file pick has no trailing backslash: the copy pass takes that one file.
void LocationPicker::File1_Click() {
    WithoutPolicy([&] {
        const std::wstring text = AsFolder(File1.Path()) + File1.FileName();
        SetWindowTextW(TxtFields(CampoActivo), text.c_str());
    });
}

// Report and reset: an invalid pattern is shown, replaced by "*.*" and the
// assignment tried again. Setting "*.*" fires a change of its own, which the
// flag swallows; the loop retries instead.
void LocationPicker::TxtPattern_Change() {
    if (inPatternChange_) return;
    inPatternChange_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{inPatternChange_};

    const HWND pattern = Item(IDC_TXTPATTERN);
    for (;;) {
        try {
            File1.SetPattern(WindowText(pattern));
            return;
        } catch (const HostError& error) {
            host_.ShowMessage(host_.ErrorText(error.number()), kButtonsOk);
            SetWindowTextW(pattern, L"*.*");
        }
    }
}

}  // namespace merovel
