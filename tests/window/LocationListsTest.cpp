/*
 * Tests for the drive, folder and file list controls against a real temporary tree, hosted in a
 * plain parent window. Each fixture test builds the tree, creates the lists it needs, and drives
 * them through calls and posted messages. TestLocations lets a test replace the folder and drive
 * listings, so a read can be made to wait while a timer performs a newer pick from the message
 * loop that the waiting call serves. The checks cover the stored spelling, the order of items,
 * errors that keep the earlier state, patterns, keys and drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/DirList.h"
#include "app/DriveList.h"
#include "app/FileList.h"
#include "host/LocationQueries.h"
#include "host/HostServices.h"
#include "support/Files.h"
#include "support/ScratchDrive.h"
#include "window/TestHost.h"

namespace merovel {
namespace {

using test::Pump;
using test::FreshTempPath;
using test::RemoveTree;
using test::TestLocations;

// Rectangles of the three controls in the parent window's client area, as left, top, right and
// bottom in pixels.
const RECT kDriveBox{8, 8, 288, 29};
const RECT kDirBox{8, 36, 288, 162};
const RECT kFileBox{296, 36, 545, 159};

// Passes the folder list kept in the window's user data its drawing messages,
// as the program's window does.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The user data stays null until CreateDirList stores a list, so earlier messages go to
    // DefWindowProcW. A message the list declines also goes on to the default handling.
    const auto* dirs = reinterpret_cast<const DirList*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (dirs && msg == WM_MEASUREITEM && dirs->OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)))
        return TRUE;
    if (dirs && msg == WM_DRAWITEM && dirs->OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)))
        return TRUE;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The class is registered once per process. If registration fails, registered stays false, so the
// next call tries again, and CreateWindowExW returns null, which SetUp asserts against.
HWND MakeParent() {
    static const wchar_t kClass[] = L"MerovelListsTestParent";
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        registered = RegisterClassW(&wc) != 0;
    }
    return CreateWindowExW(0, kClass, L"Listas", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 240,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void PostKey(HWND target, UINT key) {
    // Repeat count 1 in the low word and the scan code in bits 16 to 23. The key-up message also
    // sets bits 30 and 31, the previous-state and transition bits.
    const LPARAM data = MAKELPARAM(1, MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    // Posted rather than sent, so the keys go through the message queue as typed keys do.
    PostMessageW(target, WM_KEYDOWN, key, data);
    PostMessageW(target, WM_KEYUP, key, data | 0xC0000000);
}

// The error number an action throws; 0 when it runs through.
template <class Action>
int ErrorNumber(Action&& action) {
    // Only HostError is turned into a number; any other exception reaches gtest.
    try {
        action();
    } catch (const HostError& e) {
        return e.number();
    }
    return 0;
}

// A parent window and, in the temporary folder, a tree with visible, hidden
// and system entries and names outside the ANSI code page.
class LocationListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FreshTempPath has already removed anything a crashed earlier run left at this path.
        root_ = FreshTempPath(L"Merovel-Listas-");
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        for (const wchar_t* folder : {L"Alfa", L"Alfa\\Interior", L"beta", L"\u0394\u03ad\u03bb\u03c4\u03b1",
                                      L"Oculta", L"Sistema"})
            ASSERT_TRUE(CreateDirectoryW(Under(folder).c_str(), nullptr));
        for (const wchar_t* file : {L"a.txt", L"B.DOC", L"c.bin", L"noext", L"\u03a9mega.txt",
                                    L"oculto.txt", L"sistema.txt", L"Alfa\\dentro.txt"})
            WriteFile(file);
        // The marks are set after the files are written, because WriteFile creates every file with
        // FILE_ATTRIBUTE_NORMAL.
        Mark(L"Oculta", FILE_ATTRIBUTE_HIDDEN);
        Mark(L"oculto.txt", FILE_ATTRIBUTE_HIDDEN);
        Mark(L"Sistema", FILE_ATTRIBUTE_SYSTEM);
        Mark(L"sistema.txt", FILE_ATTRIBUTE_SYSTEM);

        parent_ = MakeParent();
        ASSERT_NE(parent_, nullptr);
        // A stock object, so it is never deleted.
        font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }

    void TearDown() override {
        // Destroying the parent destroys the lists created on it before the tree is removed.
        if (parent_) DestroyWindow(parent_);
        RemoveTree(root_);
    }

    std::wstring Under(const std::wstring& relative) const { return root_ + L"\\" + relative; }

    // The parent forwards to dirs from here on; dirs outlives every message
    // of the test, and the parent gets none for it after the test.
    bool CreateDirList(DirList& dirs) {
        // Stored before Create, because the row height is measured through the parent's
        // WM_MEASUREITEM while the list is being created.
        SetWindowLongPtrW(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dirs));
        return dirs.Create(parent_, 101, kDirBox, font_);
    }

    void WriteFile(const std::wstring& relative) {
        HANDLE file = CreateFileW(Under(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }

    void Mark(const std::wstring& relative, DWORD attribute) {
        const std::wstring path = Under(relative);
        // The new attribute is ORed into the existing ones so that the others are kept.
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | attribute));
        // A file system that drops the attribute would make the hidden and system cases
        // meaningless, so setup stops here.
        ASSERT_TRUE(GetFileAttributesW(path.c_str()) & attribute) << "attribute not kept";
    }

    static wchar_t UnmappedLetter() {
        const DWORD drives = GetLogicalDrives();
        // Searches from bit 16 to bit 25, the letters q through z, returned in lower case. When
        // all of them are mapped the result is '\0', which the callers assert against.
        for (int i = 16; i < 26; ++i) {
            if (!(drives & (1u << i))) return static_cast<wchar_t>(L'a' + i);
        }
        return L'\0';
    }

    std::wstring root_;
    HWND parent_ = nullptr;
    HFONT font_ = nullptr;
    TestLocations locations_;  // the lists' questions, which a test may stand in for
};

// With open true this gives the chain from the root to the current folder; with open false it
// gives the subfolders listed under it.
std::vector<std::wstring> Names(const std::vector<DirList::Item>& items, bool open) {
    std::vector<std::wstring> names;
    for (const auto& item : items) {
        if (item.open == open) names.push_back(item.name);
    }
    return names;
}

TEST_F(LocationListsTest, DirListShowsAncestorsThenVisibleSubfoldersInRealCase) {
    DirList dirs(locations_);
    ASSERT_TRUE(CreateDirList(dirs));
    std::wstring lower = root_;
    // The whole path is lowered so that the list has to recover the stored spelling on its own.
    CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
    EXPECT_TRUE(dirs.SetPath(lower + L"\\"));

    const std::wstring path = dirs.Path();
    EXPECT_EQ(lstrcmpiW(path.c_str(), root_.c_str()), 0) << path;
    EXPECT_EQ(path.substr(path.rfind(L'\\') + 1), root_.substr(root_.rfind(L'\\') + 1));
    // The drive letter comes back in upper case although it was asked in lower case.
    EXPECT_EQ(path[0], L'C');

    const auto& items = dirs.Items();
    ASSERT_GE(items.size(), 2u);
    // The root item's name keeps the lower-case form while its path is upper case.
    EXPECT_EQ(items[0].name, L"c:\\");
    EXPECT_EQ(items[0].path, L"C:\\");
    size_t current = 0;
    while (current + 1 < items.size() && items[current + 1].open) ++current;
    for (size_t i = 0; i <= current; ++i) {
        EXPECT_EQ(items[i].level, static_cast<int>(i)) << i;
        if (i > 0) {
            // The root path already ends in a backslash, so item 1 joins without a separator. For
            // example, item 1 is "C:\" + name and item 2 is item 1's path + "\" + name.
            EXPECT_EQ(items[i].path, items[i - 1].path + (i > 1 ? L"\\" : L"") + items[i].name);
        }
    }
    EXPECT_EQ(items[current].path, path);
    // The hidden folder Oculta and the system folder Sistema are left out, and Interior, which
    // lies inside Alfa, is not listed here.
    EXPECT_EQ(Names(items, false),
              (std::vector<std::wstring>{L"Alfa", L"beta", L"\u0394\u03ad\u03bb\u03c4\u03b1"}));
    for (size_t i = current + 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i].level, static_cast<int>(current) + 1);
        EXPECT_EQ(items[i].path, path + L"\\" + items[i].name);
    }
    EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCURSEL, 0, 0), static_cast<LRESULT>(current));
    EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(items.size()));

    // Asking again for the same folder, in other letter case, is no change.
    EXPECT_FALSE(dirs.SetPath(lower));
    // A different folder, so the call reports a change, and both names take their stored spelling.
    EXPECT_TRUE(dirs.SetPath(lower + L"\\alfa\\INTERIOR"));
    EXPECT_EQ(dirs.Path(), path + L"\\Alfa\\Interior");
}

TEST_F(LocationListsTest, DirListAtRootHasOneOpenItem) {
    DirList dirs(locations_);
    ASSERT_TRUE(CreateDirList(dirs));
    dirs.SetPath(L"c:\\");
    EXPECT_EQ(dirs.Path(), L"C:\\");
    ASSERT_GE(dirs.Items().size(), 2u);
    // At the root, the root itself is the only open item and its subfolders start at level 1.
    EXPECT_EQ(Names(dirs.Items(), true), std::vector<std::wstring>{L"c:\\"});
    EXPECT_EQ(dirs.Items()[1].level, 1);
    EXPECT_EQ(dirs.Items()[1].path, L"C:\\" + dirs.Items()[1].name);
}

TEST_F(LocationListsTest, DirListOpenSelectedMovesDownAndUp) {
    DirList dirs(locations_);
    ASSERT_TRUE(CreateDirList(dirs));
    dirs.SetPath(root_);
    const std::wstring top = dirs.Path();
    const auto indexOf = [&](const std::wstring& name) {
        for (size_t i = 0; i < dirs.Items().size(); ++i) {
            if (dirs.Items()[i].name == name) return static_cast<WPARAM>(i);
        }
        // Not found gives -1, which makes LB_SETCURSEL clear the selection.
        return static_cast<WPARAM>(-1);
    };

    // This folder has no subfolders, so no closed items remain after it is opened.
    SendMessageW(dirs.Handle(), LB_SETCURSEL, indexOf(L"\u0394\u03ad\u03bb\u03c4\u03b1"), 0);
    EXPECT_TRUE(dirs.OpenSelected());
    EXPECT_EQ(dirs.Path(), top + L"\\\u0394\u03ad\u03bb\u03c4\u03b1");
    EXPECT_TRUE(Names(dirs.Items(), false).empty());

    // The current folder selected again changes nothing.
    EXPECT_FALSE(dirs.OpenSelected());

    // Selecting an ancestor's item and opening it moves back up to that folder.
    SendMessageW(dirs.Handle(), LB_SETCURSEL, indexOf(top.substr(top.rfind(L'\\') + 1)), 0);
    EXPECT_TRUE(dirs.OpenSelected());
    EXPECT_EQ(dirs.Path(), top);
    SendMessageW(dirs.Handle(), LB_SETCURSEL, indexOf(L"Alfa"), 0);
    EXPECT_TRUE(dirs.OpenSelected());
    EXPECT_EQ(dirs.Path(), top + L"\\Alfa");
    EXPECT_EQ(Names(dirs.Items(), false), std::vector<std::wstring>{L"Interior"});
    // After opening Alfa, the selection rests on the new current folder.
    EXPECT_EQ(static_cast<size_t>(SendMessageW(dirs.Handle(), LB_GETCURSEL, 0, 0)),
              indexOf(L"Alfa"));
}

TEST_F(LocationListsTest, SetPathFailuresKeepThePreviousPath) {
    DirList dirs(locations_);
    FileList files(locations_);
    ASSERT_TRUE(CreateDirList(dirs));
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    dirs.SetPath(Under(L"Alfa"));
    files.SetPath(Under(L"Alfa"));
    const std::wstring dirPath = dirs.Path();
    const auto dirItems = dirs.Items().size();
    const auto fileNames = files.FileNames();
    ASSERT_EQ(fileNames, std::vector<std::wstring>{L"dentro.txt"});

    const wchar_t unmapped = UnmappedLetter();
    ASSERT_NE(unmapped, L'\0');
    const struct {
        std::wstring path;
        int error;
    } cases[] = {
        {Under(L"NoExiste"), err::kPathNotFound},
        {Under(L"NoExiste\\Tampoco"), err::kPathNotFound},
        {Under(L"a.txt"), err::kPathNotFound},
        {Under(L"*"), err::kPathNotFound},
        {L"", err::kPathNotFound},
        {std::wstring{unmapped, L':', L'\\'}, err::kDeviceUnavailable},
        {std::wstring{unmapped, L':'}, err::kDeviceUnavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorNumber([&] { dirs.SetPath(c.path); }), c.error) << c.path;
        EXPECT_EQ(ErrorNumber([&] { files.SetPath(c.path); }), c.error) << c.path;
        // Neither list moves. The file list's path equals the folder list's because both were set
        // to Alfa and both hold the stored spelling.
        EXPECT_EQ(dirs.Path(), dirPath);
        EXPECT_EQ(dirs.Items().size(), dirItems);
        EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(dirItems));
        EXPECT_EQ(files.Path(), dirPath);
        EXPECT_EQ(files.FileNames(), fileNames);
    }
}

// The system's questions as Windows 7 answers them: it refuses a plain path
// of MAX_PATH or more (Wine does not).
class AsWindows7 : public Win32Locations {
protected:
    HANDLE FindFirst(LPCWSTR path, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                     LPVOID filter, DWORD flags) override {
        if (std::wstring(path).rfind(L"\\\\?\\", 0) != 0 && lstrlenW(path) >= MAX_PATH) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return Win32Locations::FindFirst(path, level, data, search, filter, flags);
    }
};

// A folder deeper than MAX_PATH is browsed, and its files listed, on
// Windows 7 too.
TEST_F(LocationListsTest, FoldersDeeperThanMaxPathAreBrowsed) {
    AsWindows7 asWindows7;
    std::wstring deep = root_;
    const std::wstring step(60, L'p');
    // Steps of 60 characters are added until the path exceeds MAX_PATH + 20, which is 280. A
    // 40-character root, for example, needs five steps and reaches 345 characters.
    while (deep.size() <= MAX_PATH + 20) {
        deep += L"\\" + step;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << deep.size();
    }
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep + L"\\Hondo").c_str(), nullptr));
    HANDLE file = CreateFileW((L"\\\\?\\" + deep + L"\\hondo.txt").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    DirList dirs(asWindows7);
    FileList files(asWindows7);
    ASSERT_TRUE(CreateDirList(dirs));
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    EXPECT_EQ(ErrorNumber([&] { dirs.SetPath(deep); }), 0);
    // Compared without regard to case, because the list may spell the path as it is stored.
    EXPECT_EQ(lstrcmpiW(dirs.Path().c_str(), deep.c_str()), 0);
    EXPECT_EQ(Names(dirs.Items(), false), std::vector<std::wstring>{L"Hondo"});
    EXPECT_EQ(ErrorNumber([&] { files.SetPath(deep); }), 0);
    EXPECT_EQ(files.FileNames(), std::vector<std::wstring>{L"hondo.txt"});
}

TEST_F(LocationListsTest, FileListPatternsNarrowTheVisibleFiles) {
    FileList files(locations_);
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    files.SetPath(root_);
    const struct {
        const wchar_t* pattern;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"*.*", {L"a.txt", L"B.DOC", L"c.bin", L"noext", L"\u03a9mega.txt"}},
        {L"*", {L"a.txt", L"B.DOC", L"c.bin", L"noext", L"\u03a9mega.txt"}},
        {L"*.txt;*.doc", {L"a.txt", L"B.DOC", L"\u03a9mega.txt"}},
        {L" *.BIN ; ; b.* ", {L"B.DOC", L"c.bin"}},
        {L"?.*", {L"a.txt", L"B.DOC", L"c.bin"}},
        {L"*.", {L"noext"}},
        {L"\u03c9*", {L"\u03a9mega.txt"}},
        {L"*.xls", {}},
    };
    for (const auto& c : cases) {
        files.SetPattern(c.pattern);
        // Pattern() returns the text exactly as it was set, blanks included.
        EXPECT_EQ(files.Pattern(), c.pattern);
        EXPECT_EQ(files.FileNames(), c.names) << c.pattern;
    }
}

TEST_F(LocationListsTest, InvalidPatternThrows380AndKeepsThePrevious) {
    FileList files(locations_);
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    files.SetPath(root_);
    files.SetPattern(L"*.txt");
    const auto shown = files.FileNames();
    // Each of these throws kInvalidProperty. A tab is rejected although blanks around a part are
    // accepted, and so are separators with nothing between them, path parts, a drive, and the
    // characters < > " |.
    for (const wchar_t* pattern : {L"", L"   ", L";", L"*.txt|", L"a/b", L"c:*.txt", L"..\\*.*",
                                   L"<*>", L"\"a\"", L"*.txt;\t*.doc"}) {
        EXPECT_EQ(ErrorNumber([&] { files.SetPattern(pattern); }), err::kInvalidProperty) << pattern;
        EXPECT_EQ(files.Pattern(), L"*.txt");
        EXPECT_EQ(files.FileNames(), shown);
    }
}

TEST_F(LocationListsTest, FileNameFollowsSelectionAndRefreshKeepsIt) {
    FileList files(locations_);
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    files.SetPath(root_);
    EXPECT_EQ(files.FileName(), L"");
    // Index 1 is B.DOC, because the visible files are a.txt, B.DOC, c.bin and so on.
    SendMessageW(files.Handle(), LB_SETCURSEL, 1, 0);
    EXPECT_EQ(files.FileName(), L"B.DOC");

    WriteFile(L"0primero.txt");
    files.Refresh();
    // The new file sorts first and moves B.DOC down, yet the selection follows the name rather
    // than the index.
    EXPECT_EQ(files.FileNames().front(), L"0primero.txt");
    EXPECT_EQ(files.FileName(), L"B.DOC");

    files.SetPath(Under(L"Alfa"));
    // A new folder clears the selection.
    EXPECT_EQ(files.FileName(), L"");
}

// The refresh's listing of the tree waits until the folder picked meanwhile
// (from a timer the refresh's own message loop serves) is listed.
struct PickDuringRefresh {
    FileList* files = nullptr;
    std::wstring tree, picked;  // the folders listed
    // A manual-reset event set once the picked folder has been listed.
    HANDLE listed = nullptr;
    // Set only if the listing of the tree saw that event within 10 seconds.
    std::atomic<bool> sawPick{false};
};
// The timer callback carries no user pointer, so the test reaches its state through this pointer.
PickDuringRefresh* pickDuringRefresh = nullptr;

void CALLBACK PickAlfa(HWND, UINT, UINT_PTR timer, DWORD) {
    // A thread timer, which has no window, is killed by its id first so that it fires only once.
    KillTimer(nullptr, timer);
    try {
        // Runs inside the message loop that Refresh serves, before the refresh has finished
        // listing the tree.
        pickDuringRefresh->files->SetPath(pickDuringRefresh->picked);
    } catch (const HostError&) {
        // Not through the system's dispatch: the test sees the old path.
    }
}

// A folder picked while the list is refreshed is what it shows: the refresh
// ends later, with the old folder's files, and is dropped.
TEST_F(LocationListsTest, FolderPickedDuringARefreshIsWhatTheFileListShows) {
    FileList files(locations_);
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    files.SetPath(root_);
    PickDuringRefresh pick;
    pick.files = &files;
    pick.tree = files.Path();
    pick.picked = files.Path() + L"\\Alfa";
    pick.listed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(pick.listed, nullptr);
    pickDuringRefresh = &pick;
    // The listing of the tree waits up to 10 seconds for the listing of the picked folder, so the
    // refresh's result is the older of the two.
    locations_.listFolder = [&](const std::wstring& folder) {
        if (lstrcmpiW(folder.c_str(), pick.picked.c_str()) == 0) SetEvent(pick.listed);
        if (lstrcmpiW(folder.c_str(), pick.tree.c_str()) == 0)
            pick.sawPick = WaitForSingleObject(pick.listed, 10000) == WAIT_OBJECT_0;
        return locations_.system.ListFolder(folder);
    };

    // A delay of 0 makes the timer fire on the first pass of a message loop, which is the one the
    // refresh runs.
    ASSERT_NE(SetTimer(nullptr, 0, 0, PickAlfa), 0u);
    EXPECT_EQ(ErrorNumber([&] { files.Refresh(); }), 0);
    // The hook is cleared so that no later listing reaches the locals it captures.
    locations_.listFolder = nullptr;
    CloseHandle(pick.listed);
    ASSERT_TRUE(pick.sawPick) << "Alfa was not picked while the tree was read";
    // The newer pick stands and the refresh's stale listing is dropped.
    EXPECT_EQ(files.Path(), pick.picked);
    EXPECT_EQ(files.FileNames(), std::vector<std::wstring>{L"dentro.txt"});
}

// The first listing of folders or drives asked once armed keeps the answer
// it got, and waits with it until a newer one has been answered; then it
// gives that answer, or fails.
struct StalledRead {
    HANDLE newerAnswered = nullptr;
    bool armed = false;
    bool fail = false;
    std::atomic<int> asked{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> sawNewer{false};

    template <class Answer>
    auto Ask(Answer answer) -> decltype(answer()) {
        // The real answer is always fetched first, so a stalled call still returns what the system
        // said when it was asked.
        auto answered = answer();
        if (!armed) return answered;
        // The first armed call waits; each later one signals and returns at once. For example, the
        // older read sets asked to 1 and waits, the newer pick sets it to 2 and sets the event,
        // and the older read wakes with sawNewer true.
        if (++asked > 1) {
            SetEvent(newerAnswered);
            return answered;
        }
        waiting = true;
        sawNewer = WaitForSingleObject(newerAnswered, 10000) == WAIT_OBJECT_0;
        // When fail is set, the wait ends in kDiskNotReady in place of the stale answer.
        if (fail) throw HostError(err::kDiskNotReady);
        return answered;
    }
};

// What the user does while the older read waits: run once from the message
// loop that serves the window meanwhile, once the read is waiting.
StalledRead* stalledRead = nullptr;
// A one-shot action. std::exchange empties it as it runs, so the test can check afterwards that it
// ran.
std::function<void()> meanwhile;

void CALLBACK RunMeanwhile(HWND, UINT, UINT_PTR timer, DWORD) {
    // The timer repeats every 10 ms and returns without being killed until the older read is
    // waiting, so the newer action happens only during the stall.
    if (!stalledRead->waiting) return;
    KillTimer(nullptr, timer);
    if (auto action = std::exchange(meanwhile, nullptr)) action();
}

// In each list the newest pick wins: a pick (for the drive list, a refresh)
// made while an older read stalls is what the list shows, and the older
// read, which ends later, changes nothing, its failure included.
TEST_F(LocationListsTest, TheNewestPickWinsWhileAnOlderReadStalls) {
    DriveList drives(locations_);
    DirList dirs(locations_);
    FileList files(locations_);
    ASSERT_TRUE(drives.Create(parent_, 100, kDriveBox, font_));
    ASSERT_TRUE(CreateDirList(dirs));
    ASSERT_TRUE(files.Create(parent_, 102, kFileBox, font_));
    StalledRead stall;
    stall.newerAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stall.newerAnswered, nullptr);
    stalledRead = &stall;
    locations_.listFolder = [&](const std::wstring& folder) {
        return stall.Ask([&] { return locations_.system.ListFolder(folder); });
    };
    locations_.listDrives = [&] { return stall.Ask([&] { return locations_.system.ListDrives(); }); };
    // Optional, so that each round starts with no drive mapped; reset unmaps the drive.
    std::optional<test::ScratchDrive> stick;  // mapped while the older drive list is read
    const auto listed = [&](const std::wstring& root) {
        const auto count = SendMessageW(drives.Handle(), CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[300] = L"";
            SendMessageW(drives.Handle(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            // A combo entry is matched on its first letter, without regard to case.
            if (std::towlower(text[0]) == std::towlower(root[0])) return true;
        }
        return false;
    };
    const auto leaf = [](const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); };

    struct Case {
        const char* list;
        std::function<void()> older;  // stalls
        std::function<void()> newer;  // made meanwhile
        std::function<void()> check;
    };
    const Case cases[] = {
        {"folder list", [&] { EXPECT_FALSE(dirs.SetPath(root_)); },
         [&] { EXPECT_TRUE(dirs.SetPath(Under(L"Alfa"))); },
         [&] {
             EXPECT_EQ(leaf(dirs.Path()), L"Alfa");
             EXPECT_EQ(Names(dirs.Items(), false), std::vector<std::wstring>{L"Interior"});
             EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCOUNT, 0, 0),
                       static_cast<LRESULT>(dirs.Items().size()));
         }},
        {"file list", [&] { files.SetPath(root_); }, [&] { files.SetPath(Under(L"Alfa")); },
         [&] {
             EXPECT_EQ(leaf(files.Path()), L"Alfa");
             EXPECT_EQ(files.FileNames(), std::vector<std::wstring>{L"dentro.txt"});
         }},
        {"drive list", [&] { drives.Refresh(); },
         [&] {
             stick.emplace(root_, DRIVE_REMOVABLE);
             drives.Refresh();
         },
         [&] {
             ASSERT_TRUE(stick && !stick->Root().empty()) << "no drive could be mapped";
             EXPECT_TRUE(listed(stick->Root())) << "the older list of drives was shown";
             // The refresh keeps the drive that was selected before it.
             EXPECT_EQ(drives.Drive(), L"c:");
         }},
    };
    // Every case runs twice, first with the stale read succeeding and then with it failing. In
    // both runs the older call must end without an error.
    for (const bool fail : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.list) + (fail ? ", the older read failing" : ""));
            // Each round starts from the same state: no stick, drive c:, and both lists on beta.
            stick.reset();
            drives.Refresh();
            drives.SetDrive(L"c:");
            dirs.SetPath(Under(L"beta"));
            files.SetPath(Under(L"beta"));
            ResetEvent(stall.newerAnswered);
            stall.asked = 0;
            stall.waiting = false;
            stall.sawNewer = false;
            stall.fail = fail;
            // Armed last, so that the resets above are read without stalling.
            stall.armed = true;
            meanwhile = c.newer;
            ASSERT_NE(SetTimer(nullptr, 0, 10, RunMeanwhile), 0u);

            // The older action stalls in Ask while the timer performs the newer one from the same
            // message loop.
            EXPECT_EQ(ErrorNumber(c.older), 0);
            stall.armed = false;
            EXPECT_TRUE(stall.sawNewer) << "nothing newer was read while the older read waited";
            EXPECT_FALSE(meanwhile) << "the older read did not wait";
            c.check();
        }
    }
    CloseHandle(stall.newerAnswered);
}

TEST_F(LocationListsTest, DriveListHasCAndZAndRoundTrips) {
    DriveList drives(locations_);
    ASSERT_TRUE(drives.Create(parent_, 100, kDriveBox, font_));
    std::vector<std::wstring> shown;
    const auto count = SendMessageW(drives.Handle(), CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[300] = L"";
        SendMessageW(drives.Handle(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        // The first two characters of each entry are the letter and its colon.
        shown.push_back(std::wstring(text).substr(0, 2));
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), L"c:"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), L"z:"), shown.end());
    EXPECT_FALSE(drives.Drive().empty());

    const struct {
        const wchar_t* text;
        const wchar_t* drive;
    } cases[] = {{L"z:", L"z:"}, {L"C:\\Windows", L"c:"}, {L"Z", L"z:"}, {L"c: [Etiqueta]", L"c:"}};
    for (const auto& c : cases) {
        drives.SetDrive(c.text);
        EXPECT_EQ(drives.Drive(), c.drive) << c.text;
    }

    const wchar_t unmapped[] = {UnmappedLetter(), L':', L'\0'};
    ASSERT_NE(unmapped[0], L'\0');
    // The empty string and a digit also count as unavailable devices, and the last valid drive,
    // c:, is kept.
    for (const wchar_t* text : {unmapped, L"", L"1:"}) {
        EXPECT_EQ(ErrorNumber([&] { drives.SetDrive(text); }), err::kDeviceUnavailable) << text;
        EXPECT_EQ(drives.Drive(), L"c:");
    }
}

TEST_F(LocationListsTest, KeysReachTheCallbackThroughIsDialogMessage) {
    DriveList drives(locations_);
    DirList dirs(locations_);
    ASSERT_TRUE(drives.Create(parent_, 100, kDriveBox, font_));
    ASSERT_TRUE(CreateDirList(dirs));
    dirs.SetPath(root_);
    const std::wstring path = dirs.Path();
    std::vector<int> driveKeys, dirKeys;
    drives.SetOnKeyPress([&](int key) { driveKeys.push_back(key); });
    dirs.SetOnKeyPress([&](int key) { dirKeys.push_back(key); });

    PostKey(drives.Handle(), VK_RETURN);
    PostKey(dirs.Handle(), VK_RETURN);
    Pump(parent_);
    // The Return key reaches the callbacks as 13.
    EXPECT_EQ(driveKeys, std::vector<int>{13});
    EXPECT_EQ(dirKeys, std::vector<int>{13});

    // Other keys still do what they do in a list: "b" goes to the folder "beta".
    PostKey(dirs.Handle(), 'B');
    Pump(parent_);
    // The B key reaches the callback as 'b'.
    EXPECT_EQ(dirKeys, (std::vector<int>{13, 'b'}));
    const auto selected = SendMessageW(dirs.Handle(), LB_GETCURSEL, 0, 0);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(dirs.Items()[selected].name, L"beta");
    // Typing selects beta without opening it, so the current folder is unchanged.
    EXPECT_EQ(dirs.Path(), path);
}

TEST_F(LocationListsTest, DirListDrawsIndentedGlyphsAndHighlightsTheCurrentFolder) {
    DirList dirs(locations_);
    ASSERT_TRUE(CreateDirList(dirs));
    dirs.SetPath(Under(L"Alfa"));
    // Scrolled to the top, so that visible row i shows item i.
    SendMessageW(dirs.Handle(), LB_SETTOPINDEX, 0, 0);
    RECT client;
    GetClientRect(dirs.Handle(), &client);
    HDC screen = GetDC(dirs.Handle());
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The list paints its client area into the memory bitmap, so its pixels can be read without
    // depending on the screen.
    SendMessageW(dirs.Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);

    const auto height = static_cast<int>(SendMessageW(dirs.Handle(), LB_GETITEMHEIGHT, 0, 0));
    // Measured while the list was created: a row holds the glyph and its margin.
    EXPECT_GE(height, MulDiv(16 + 2, GetDeviceCaps(screen, LOGPIXELSY), 96));
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const auto& items = dirs.Items();
    // Only full rows that fit in the client area are sampled, and only the middle line of each.
    const int visible = std::min<int>(static_cast<int>(items.size()), client.bottom / height);
    ASSERT_GE(visible, 3);
    // Per row: the leftmost pixel that is not background, and whether any is highlighted.
    std::vector<int> left(visible, -1);
    std::vector<bool> highlighted(visible, false);
    for (int row = 0; row < visible; ++row) {
        const int y = row * height + height / 2;
        for (int x = 0; x < client.right; ++x) {
            const COLORREF pixel = GetPixel(dc, x, y);
            if (pixel != background && left[row] < 0) left[row] = x;
            if (pixel == highlight) highlighted[row] = true;
        }
    }
    // The old bitmap is selected back before the new one is deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(dirs.Handle(), screen);

    for (int row = 0; row < visible; ++row) {
        ASSERT_GE(left[row], 0) << "row " << row << " left blank";
        if (row > 0) {
            // A deeper row starts further right; every other row starts where the row above it
            // starts.
            const int step = items[row].level - items[row - 1].level;
            if (step > 0) {
                EXPECT_GT(left[row], left[row - 1]) << row;
            } else {
                EXPECT_EQ(left[row], left[row - 1]) << row;
            }
        }
        const bool current = items[row].path == dirs.Path();
        // The highlight colour appears in exactly the row whose path is the current folder.
        EXPECT_EQ(highlighted[row], current) << row;
    }
}

TEST(MatchesMask, FollowsTheHostsWildcards) {
    const struct {
        const wchar_t* name;
        const wchar_t* mask;
        bool matches;
    } cases[] = {
        {L"Carta.DOC", L"*.doc", true},      {L"carta.docx", L"*.doc", false},
        {L"carta.doc", L"c?rta.*", true},    {L"carta", L"carta.*", true},
        {L"carta", L"*.*", true},            {L"carta.doc", L"*.", false},
        {L"a.b.c", L"*.c", true},            {L"abc", L"a*b*c*", true},
        {L"ab", L"a?b", false},              {L"\u00d1and\u00fa.txt", L"\u00f1*", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

}  // namespace
}  // namespace merovel
