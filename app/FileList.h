#pragma once

#include <string>
#include <vector>

#include "app/LocationList.h"

namespace merovel {

struct FolderEntry;

// The file list: the files of its path that match its pattern, sorted by name.
class FileList : public LocationList {
public:
    explicit FileList(LocationQueries& locations) : LocationList(locations) {}
    ~FileList() override = default;

    // Shows the files of the current folder of the process, pattern "*.*".
    bool Create(HWND parent, int id, const RECT& pixels, HFONT font) override;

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
    // Every plain file among entries, sorted.
    static std::vector<std::wstring> PlainFiles(const std::vector<FolderEntry>& entries);
    void Show(const std::vector<std::wstring>& names, const std::wstring& keepSelected);
    std::vector<std::wstring> Matching() const;

    std::wstring path_;
    std::vector<std::wstring> files_;  // every plain file of path_, sorted
    std::wstring pattern_ = L"*.*";
    std::vector<std::wstring> masks_{L"*.*"};
};

// Whether name matches one mask with "*" and "?", ignoring case; "x.*" also
// matches "x" and "x." only names without an extension, as the host's lists do.
bool MatchesMask(const std::wstring& name, const std::wstring& mask);

}  // namespace merovel
