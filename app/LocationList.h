#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/Win32.h"

namespace merovel {

class LocationQueries;

// What the three location lists (DriveList.h, DirList.h, FileList.h) share:
// one child control each, the questions they ask of the file system, typed
// keys reported to the owner, no input while disabled, no copies, and one
// rule for a pick made while a read is under way: the newest pick wins.
// Failures throw HostError.
class LocationList {
public:
    LocationList(const LocationList&) = delete;
    LocationList& operator=(const LocationList&) = delete;

    // Makes the control in parent client pixels and shows what the list
    // starts with.
    virtual bool Create(HWND parent, int id, const RECT& pixels, HFONT font) = 0;
    HWND Handle() const { return hwnd_; }
    int Id() const { return id_; }
    // Places the control in parent client pixels and re-measures it.
    virtual void Move(const RECT& pixels);
    // Called with every character typed in the control (13 for Enter, also
    // when the message loop runs IsDialogMessageW), before the control sees
    // it; the key then goes on unchanged. The handler must not throw.
    void SetOnKeyPress(std::function<void(int keyAscii)> handler) { onKeyPress_ = std::move(handler); }

protected:
    explicit LocationList(LocationQueries& locations) : locations_(locations) {}
    virtual ~LocationList();

    // A pick replaces what the list shows; a refresh reads it again.
    enum class ReadFor { pick, refresh };
    // Runs read, which only asks locations_, on a thread of its own while
    // the window is served, its keys included: a drive that stalls stalls
    // the read, never the window. True when the list is to show what read
    // found; false, and read's failure dropped, when it is stale.
    bool Read(ReadFor purpose, const std::function<void()>& read);

    bool CreateControl(HWND parent, int id, const wchar_t* className, DWORD style,
                       DWORD exStyle, const RECT& pixels, HFONT font);
    // Whether a WM_COMMAND carries the given notification from this control.
    bool IsNotification(WPARAM wParam, LPARAM lParam, WORD code) const;
    // Whether a goes before b in a list, ignoring case as the user's locale does.
    static bool LessIgnoringCase(const std::wstring& a, const std::wstring& b);
    static void FillListBox(HWND list, const std::vector<std::wstring>& texts);
    // Shows the process's current folder when it can be read; else the list
    // stays empty until its owner sets a path.
    void StartInCurrentFolder(const std::function<void(const std::wstring&)>& setPath);

    LocationQueries& locations_;
    HWND parent_ = nullptr;
    int id_ = 0;

private:
    static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR subclassId, DWORD_PTR refData);

    HWND hwnd_ = nullptr;
    std::function<void(int)> onKeyPress_;
    unsigned picks_ = 0;  // picks begun
    unsigned reads_ = 0;  // reads begun, picks and refreshes
};

}  // namespace merovel
