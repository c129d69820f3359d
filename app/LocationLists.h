#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/Win32.h"

namespace merovel {

// The system's directory search as the lists call it; a test may put one in
// its place that refuses what an older Windows refuses.
struct DirectorySearch {
    using Find = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID,
                                 DWORD);
    using Volume = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Find find;
    static Volume volume;  // for the drives' labels
};

// What the three location lists share: one child control each, typed keys
// reported to the owner, no input while disabled, and no copies. Failures
// throw HostError.
class LocationList {
public:
    LocationList(const LocationList&) = delete;
    LocationList& operator=(const LocationList&) = delete;

    HWND Handle() const { return hwnd_; }
    int Id() const { return id_; }
    // Places the control in parent client pixels and re-measures it.
    virtual void Move(const RECT& pixels);
    // Called with every character typed in the control (13 for Enter, also
    // when the message loop runs IsDialogMessageW), before the control sees
    // it; the key then goes on unchanged. The handler must not throw.
    void SetOnKeyPress(std::function<void(int keyAscii)> handler) { onKeyPress_ = std::move(handler); }

protected:
    LocationList() = default;
    virtual ~LocationList();

    bool CreateControl(HWND parent, int id, const wchar_t* className, DWORD style,
                       DWORD exStyle, const RECT& pixels, HFONT font);
    // Whether a WM_COMMAND carries the given notification from this control.
    bool IsNotification(WPARAM wParam, LPARAM lParam, WORD code) const;

    int id_ = 0;

private:
    static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR subclassId, DWORD_PTR refData);

    HWND hwnd_ = nullptr;
    std::function<void(int)> onKeyPress_;
};

// The drive list: a drop-down list of the drives, each shown as "c: [label]".
class DriveList : public LocationList {
public:
    DriveList() = default;
    ~DriveList() override = default;

    // Lists the drives and selects the drive of the current folder.
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font);
    void Move(const RECT& pixels) override;

    // The current drive as "c:"; empty when there is none.
    std::wstring Drive() const;
    // Takes the drive letter of text ("d:", "D:\x", "d: [label]"). A letter
    // that is not mapped throws 68 and keeps the current drive. Does not notify.
    void SetDrive(const std::wstring& text);
    // Lists the drives again, keeping the current one when it is still there.
    void Refresh();
    // The user picked another drive (CBN_SELCHANGE in the parent's WM_COMMAND).
    bool IsChange(WPARAM wParam, LPARAM lParam) const;
    // The list is about to drop down (CBN_DROPDOWN).
    bool IsDropDown(WPARAM wParam, LPARAM lParam) const;

private:
    int VisibleHeight(int closedHeight) const;

    std::vector<wchar_t> letters_;  // lower case, in list order
    bool refreshing_ = false;       // the labels are being read
};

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

    DirList() = default;
    ~DirList() override = default;

    // Shows the current folder of the process.
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font);
    void Move(const RECT& pixels) override;

    // "C:\" for a root, "C:\DATOS" otherwise, spelled as the file system has it.
    const std::wstring& Path() const { return path_; }
    // Relative paths and a bare drive ("d:") resolve as the system does. Throws
    // 68 (no such drive), 71 (not ready), 76 (no such folder) or 70 (denied),
    // and then keeps the previous path. Returns whether the path changed.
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

    HWND parent_ = nullptr;
    HFONT font_ = nullptr;
    std::wstring path_;
    std::vector<Item> items_;
    int current_ = -1;  // index of the current folder in items_
    bool busy_ = false;  // a path is being read
};

// The file list: the files of its path that match its pattern, sorted by name.
class FileList : public LocationList {
public:
    FileList() = default;
    ~FileList() override = default;

    // Shows the files of the current folder of the process, pattern "*.*".
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font);

    const std::wstring& Path() const { return path_; }
    // Same rules and errors as DirList::SetPath; keeps the previous path on
    // failure. Called again before it returns (from the message loop that
    // serves the window meanwhile), the newer call is what is shown: this one
    // then changes nothing and throws nothing.
    void SetPath(const std::wstring& path);
    const std::wstring& Pattern() const { return pattern_; }
    // Masks separated by ";" such as "*.doc;*.txt". Throws 380 for a pattern
    // that is not valid and keeps the previous one.
    void SetPattern(const std::wstring& pattern);
    // The selected file name; empty when none is selected.
    std::wstring FileName() const;
    // Lists the path again, keeping the selected name when it is still there.
    // On failure the list is left empty and the error thrown. A pick or
    // refresh made before it returns wins: this one then changes nothing.
    void Refresh();
    // The user selected a file (LBN_SELCHANGE in the parent's WM_COMMAND).
    bool IsClick(WPARAM wParam, LPARAM lParam) const;

    std::vector<std::wstring> FileNames() const;

private:
    void Show(const std::vector<std::wstring>& names, const std::wstring& keepSelected);
    std::vector<std::wstring> ReadFiles(const std::wstring& folder) const;
    std::vector<std::wstring> Matching() const;

    std::wstring path_;
    std::vector<std::wstring> files_;  // every plain file of path_, sorted
    std::wstring pattern_ = L"*.*";
    std::vector<std::wstring> masks_{L"*.*"};
    // Reads end last in, first out: one that ends after a newer pick (for a
    // refresh, after any newer read) began is dropped.
    unsigned picks_ = 0;
    unsigned reads_ = 0;
};

// Whether name matches one mask with "*" and "?", ignoring case; "x.*" also
// matches "x" and "x." only names without an extension, as the host's lists do.
bool MatchesMask(const std::wstring& name, const std::wstring& mask);

}  // namespace merovel
