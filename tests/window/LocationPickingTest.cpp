#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/resource.h"
#include "host/LocationQueries.h"
#include "host/Win32.h"
#include "support/Files.h"
#include "support/ScratchDrive.h"
#include "window/TestHost.h"

#include <commctrl.h>
#include <dbt.h>

namespace merovel::test {
namespace {

std::wstring TextOf(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

void PostKey(HWND target, UINT key) {
    const LPARAM data = MAKELPARAM(1, MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    PostMessageW(target, WM_KEYDOWN, key, data);
    PostMessageW(target, WM_KEYUP, key, data | 0xC0000000);
}

// Mouse messages at the middle of a list item, as a click or a double click makes them.
void PostClicks(HWND list, int index, bool twice) {
    RECT item{};
    SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    if (twice) {
        PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(list, WM_LBUTTONUP, 0, at);
    }
}

bool MakeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The window over a small tree in the temporary folder, which is the current
// folder of the process when the window is made, so the lists start there.
class LocationPickingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_ANIMATE_CLASS};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        root_ = FreshTempPath(L"Merovel-Picking-");
        for (const wchar_t* folder : {L"", L"\\Cartas", L"\\Cartas\\Viejas", L"\\Fotos"})
            ASSERT_TRUE(CreateDirectoryW((root_ + folder).c_str(), nullptr)) << folder;
        for (const wchar_t* file : {L"\\informe.doc", L"\\notas.txt", L"\\presupuesto.xls",
                                    L"\\Cartas\\carta.doc"})
            ASSERT_TRUE(MakeFile(root_ + file)) << file;

        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        previousFolder_ = current;
        ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
    }

    void TearDown() override {
        if (window_.Handle()) DestroyWindow(window_.Handle());
        SetCurrentDirectoryW(previousFolder_.c_str());
        RemoveTree(root_);
        if (!rootFile_.empty()) DeleteFileW(rootFile_.c_str());
    }

    // Makes and shows the window; the source field has the focus.
    void Load() {
        hwnd_ = window_.Create();
        ASSERT_NE(hwnd_, nullptr);
        window_.Form_Load(SW_SHOWNORMAL);
        Pump(hwnd_);
        // The tree as the folder list spells it.
        top_ = window_.Locations().Dir1.Path();
        ASSERT_EQ(lstrcmpiW(top_.c_str(), root_.c_str()), 0) << top_;
    }

    HWND Item(int id) const { return window_.Item(id); }
    std::wstring TreeName() const { return top_.substr(top_.rfind(L'\\') + 1); }

    int DirIndex(const std::wstring& name) const {
        const auto& items = window_.Locations().Dir1.Items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].name == name) return static_cast<int>(i);
        }
        ADD_FAILURE() << "no folder item " << std::string(name.begin(), name.end());
        return 0;
    }

    int FileIndex(const std::wstring& name) const {
        const auto names = window_.Locations().File1.FileNames();
        const auto found = std::find(names.begin(), names.end(), name);
        EXPECT_NE(found, names.end());
        return static_cast<int>(found - names.begin());
    }

    void ClickFile(const std::wstring& name) {
        PostClicks(window_.Locations().File1.Handle(), FileIndex(name), false);
        Pump(hwnd_);
    }

    void DoubleClickFolder(const std::wstring& name) {
        PostClicks(window_.Locations().Dir1.Handle(), DirIndex(name), true);
        Pump(hwnd_);
    }

    // Selects a folder and presses Enter on it.
    void EnterOnFolder(const std::wstring& name) {
        const HWND dirs = window_.Locations().Dir1.Handle();
        SetFocus(dirs);
        SendMessageW(dirs, LB_SETCURSEL, DirIndex(name), 0);
        PostKey(dirs, VK_RETURN);
        Pump(hwnd_);
    }

    void SetPattern(const std::wstring& pattern) {
        SetWindowTextW(Item(IDC_TXTPATTERN), pattern.c_str());
        Pump(hwnd_);
    }

    std::wstring root_, top_, previousFolder_;
    std::wstring rootFile_;  // a file made in C:\, if any
    WindowTestHost host_;
    TestLocations locations_;  // the lists' questions, which a test may stand in for
    MainWindow window_{host_, locations_};
    HWND hwnd_ = nullptr;
};

TEST_F(LocationPickingTest, FilePickThenFolderPicksFillTheSourceField) {
    Load();
    EXPECT_EQ(window_.Locations().File1.FileNames(),
              (std::vector<std::wstring>{L"informe.doc", L"notas.txt", L"presupuesto.xls"}));
    EXPECT_EQ(window_.FieldText(0), L"");

    ClickFile(L"notas.txt");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\notas.txt");

    // A folder pick replaces the file and ends in one backslash.
    DoubleClickFolder(L"Cartas");
    EXPECT_EQ(window_.Locations().Dir1.Path(), top_ + L"\\Cartas");
    EXPECT_EQ(window_.Locations().File1.Path(), top_ + L"\\Cartas");
    EXPECT_EQ(window_.Locations().File1.FileNames(), std::vector<std::wstring>{L"carta.doc"});
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Cartas\\");

    // By keyboard alone: Down to the sub-folder, Enter opens it.
    const HWND dirs = window_.Locations().Dir1.Handle();
    SetFocus(dirs);
    PostKey(dirs, VK_DOWN);
    PostKey(dirs, VK_RETURN);
    Pump(hwnd_);
    EXPECT_EQ(window_.Locations().Dir1.Path(), top_ + L"\\Cartas\\Viejas");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Cartas\\Viejas\\");
    EXPECT_EQ(GetFocus(), dirs);

    // Up to the tree again; the destination field was never touched.
    EnterOnFolder(TreeName());
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\");
    EXPECT_EQ(window_.FieldText(1), L"");
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.endCalls, 0);
}

TEST_F(LocationPickingTest, RootFolderKeepsItsOneBackslash) {
    rootFile_ = L"C:\\merovel-raiz-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    ASSERT_TRUE(MakeFile(rootFile_));
    Load();

    EnterOnFolder(L"c:\\");
    EXPECT_EQ(window_.Locations().Dir1.Path(), L"C:\\");
    EXPECT_EQ(window_.FieldText(0), L"C:\\");

    ClickFile(rootFile_.substr(3));
    EXPECT_EQ(window_.FieldText(0), rootFile_);
}

TEST_F(LocationPickingTest, PatternNarrowsTheFileListAndFollowsTheFolder) {
    Load();
    const struct {
        const wchar_t* pattern;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"*.DOC", {L"informe.doc"}},
        {L"*.txt;*.xls", {L"notas.txt", L"presupuesto.xls"}},
        {L"*.*", {L"informe.doc", L"notas.txt", L"presupuesto.xls"}},
    };
    for (const auto& c : cases) {
        SetPattern(c.pattern);
        EXPECT_EQ(window_.Locations().File1.FileNames(), c.names) << c.pattern;
    }

    SetPattern(L"*.txt");
    DoubleClickFolder(L"Cartas");
    EXPECT_TRUE(window_.Locations().File1.FileNames().empty());
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(LocationPickingTest, BadPatternIsReportedAndResetToAllFiles) {
    Load();
    SetPattern(L"*.doc");
    SetPattern(L"*.txt|");

    EXPECT_EQ(host_.messages, std::vector<std::wstring>{host_.ErrorText(err::kInvalidProperty)});
    EXPECT_EQ(TextOf(Item(IDC_TXTPATTERN)), L"*.*");
    EXPECT_EQ(window_.Locations().File1.Pattern(), L"*.*");
    EXPECT_EQ(window_.Locations().File1.FileNames(),
              (std::vector<std::wstring>{L"informe.doc", L"notas.txt", L"presupuesto.xls"}));
    EXPECT_EQ(host_.endCalls, 0);
    EXPECT_NO_THROW(window_.RethrowPending());
}

TEST_F(LocationPickingTest, DestinationFieldTakesFoldersOnly) {
    Load();
    const HWND files = window_.Locations().File1.Handle();
    const HWND pattern = Item(IDC_TXTPATTERN);
    ClickFile(L"informe.doc");

    SetFocus(Item(IDC_TXTFIELDS_1));
    EXPECT_FALSE(IsWindowEnabled(files));
    EXPECT_FALSE(IsWindowVisible(pattern));
    // Tab goes from the folder list straight back to the source field.
    EXPECT_EQ(GetNextDlgTabItem(hwnd_, window_.Locations().Dir1.Handle(), FALSE), Item(IDC_TXTFIELDS_0));

    EnterOnFolder(L"Fotos");
    EXPECT_EQ(window_.FieldText(1), top_ + L"\\Fotos\\");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\informe.doc");

    // Back in the source field, files can be picked again, and go there.
    SetFocus(Item(IDC_TXTFIELDS_0));
    EXPECT_TRUE(IsWindowEnabled(files));
    EXPECT_TRUE(IsWindowVisible(pattern));
    EnterOnFolder(TreeName());
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\");
    ClickFile(L"notas.txt");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\notas.txt");
    EXPECT_EQ(window_.FieldText(1), top_ + L"\\Fotos\\");
}

// With the keys only. Tab forwards passes the destination field, which then
// takes the picks; a source is picked going backwards from the source field.
TEST_F(LocationPickingTest, WholePickWorksByKeyboardAlone) {
    Load();
    const auto press = [&](UINT key, bool shift = false) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(keys);
        PostKey(GetFocus(), key);
        Pump(hwnd_);
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
    };

    // The pattern field takes every keystroke as a change.
    press(VK_TAB, true);
    ASSERT_EQ(GetFocus(), Item(IDC_TXTPATTERN));
    for (wchar_t c : std::wstring(L"*.doc")) PostMessageW(GetFocus(), WM_CHAR, c, 1);
    Pump(hwnd_);
    EXPECT_EQ(TextOf(Item(IDC_TXTPATTERN)), L"*.doc");
    EXPECT_EQ(window_.Locations().File1.FileNames(), std::vector<std::wstring>{L"informe.doc"});

    press(VK_TAB, true);
    ASSERT_EQ(GetFocus(), window_.Locations().File1.Handle());
    press(VK_DOWN);
    ASSERT_EQ(window_.Locations().File1.FileName(), L"informe.doc");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\informe.doc");

    press(VK_TAB, true);
    ASSERT_EQ(GetFocus(), window_.Locations().Dir1.Handle());
    press(VK_DOWN);  // from the current folder to its first sub-folder
    press(VK_RETURN);
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Cartas\\");
    EXPECT_EQ(window_.Locations().File1.FileNames(), std::vector<std::wstring>{L"carta.doc"});

    // Forwards past the source field to the destination field, the buttons, the lists.
    for (int i = 0; i < 4; ++i) press(VK_TAB);
    ASSERT_EQ(GetFocus(), Item(IDC_TXTFIELDS_1));
    for (int i = 0; i < 4; ++i) press(VK_TAB);
    ASSERT_EQ(GetFocus(), window_.Locations().Dir1.Handle());
    press(VK_DOWN);
    press(VK_RETURN);
    EXPECT_EQ(window_.FieldText(1), top_ + L"\\Cartas\\Viejas\\");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Cartas\\");

    // The file list and the pattern are out of the way now.
    press(VK_TAB);
    EXPECT_EQ(GetFocus(), Item(IDC_TXTFIELDS_0));
    EXPECT_TRUE(host_.messages.empty());
}

// A drive letter that is listed but cannot be opened, like an empty drive.
class DeadDrive {
public:
    DeadDrive() {
        const DWORD drives = GetLogicalDrives();
        for (int i = 16; i < 26 && !letter_; ++i) {
            if (!(drives & (1u << i))) letter_ = static_cast<wchar_t>(L'a' + i);
        }
        if (letter_) defined_ = DefineDosDeviceW(DDD_RAW_TARGET_PATH, Name().c_str(), kTarget) != 0;
    }
    ~DeadDrive() {
        if (defined_) {
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                             Name().c_str(), kTarget);
        }
    }
    DeadDrive(const DeadDrive&) = delete;
    DeadDrive& operator=(const DeadDrive&) = delete;

    bool Defined() const { return defined_; }
    wchar_t Letter() const { return letter_; }

private:
    static constexpr const wchar_t* kTarget = L"\\Device\\MerovelNoSuchDevice";
    std::wstring Name() const { return {static_cast<wchar_t>(std::towupper(letter_)), L':'}; }

    wchar_t letter_ = L'\0';
    bool defined_ = false;
};

// A stick plugged in, or a letter mapped, after the window opened shows in
// the drive list: at the system's announcement (Wine makes none, so the test
// sends it as Windows does), and, for a drive nobody announced, as soon as
// the list drops down. The current drive stays.
TEST_F(LocationPickingTest, DriveMappedWhileTheWindowIsOpenShowsInTheDriveList) {
    Load();
    const HWND drives = window_.Locations().Drive1.Handle();
    const auto listed = [&](const std::wstring& root) {
        const auto count = SendMessageW(drives, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[MAX_PATH + 8] = {};
            SendMessageW(drives, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            if (std::towlower(text[0]) == std::towlower(root[0])) return true;
        }
        return false;
    };
    const auto announce = [&](const std::wstring& root, WPARAM event) {
        DEV_BROADCAST_VOLUME volume = {};
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1u << (std::towupper(root[0]) - L'A');
        SendMessageW(hwnd_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
    };
    const std::wstring before = window_.Locations().Drive1.Drive();
    std::wstring gone;
    {
        test::ScratchDrive stick(root_, DRIVE_REMOVABLE);
        ASSERT_FALSE(stick.Root().empty());
        gone = stick.Root();
        Pump(hwnd_);
        EXPECT_FALSE(listed(stick.Root())) << "the list was not made before the drive came";
        announce(stick.Root(), DBT_DEVICEARRIVAL);
        EXPECT_TRUE(listed(stick.Root())) << "the arrival did not refresh the list";
    }
    announce(gone, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_FALSE(listed(gone)) << "the removal did not refresh the list";

    test::ScratchDrive mapped(root_, DRIVE_REMOTE);
    ASSERT_FALSE(mapped.Root().empty());
    Pump(hwnd_);
    EXPECT_FALSE(listed(mapped.Root()));
    SendMessageW(drives, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(listed(mapped.Root())) << "dropping the list down did not refresh it";
    SendMessageW(drives, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(window_.Locations().Drive1.Drive(), before);
}

// The window keeps answering while a picked folder, or a drive whose label
// the drive list reads, makes it wait; what was asked for is done once the
// drive answers.
TEST_F(LocationPickingTest, TheWindowAnswersWhileADriveMakesItWait) {
    Load();
    const auto answersDuring = [&](const std::function<void()>& action) {
        std::atomic<bool> answered{false};
        std::thread user([&] {
            Sleep(500);
            wchar_t text[64] = {};
            DWORD_PTR result = 0;
            answered = SendMessageTimeoutW(hwnd_, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text),
                                           SMTO_ABORTIFHUNG, 1000, &result) != 0;
        });
        action();
        user.join();
        return answered.load();
    };

    // A mapped drive whose server is gone, or a disk that spins up, answers
    // nothing for seconds.
    locations_.listFolder = [&](const std::wstring& folder) {
        if (folder.find(L"\\Fotos") != std::wstring::npos) Sleep(2000);
        return locations_.system.ListFolder(folder);
    };
    const bool duringPick = answersDuring([&] { DoubleClickFolder(L"Fotos"); });
    locations_.listFolder = nullptr;
    EXPECT_TRUE(duringPick) << "the window did not answer while the folder was read";
    EXPECT_EQ(window_.Locations().Dir1.Path(), top_ + L"\\Fotos");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Fotos\\");

    locations_.listDrives = [&] {
        Sleep(2000);
        return locations_.system.ListDrives();
    };
    const std::wstring drive = window_.Locations().Drive1.Drive();
    const bool duringLabels = answersDuring([&] {
        DEV_BROADCAST_VOLUME volume = {};
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1u << 2;
        SendMessageW(hwnd_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    });
    locations_.listDrives = nullptr;
    EXPECT_TRUE(duringLabels) << "the window did not answer while the drives' labels were read";
    EXPECT_EQ(window_.Locations().Drive1.Drive(), drive);
}

// A folder picked while a read of the one picked before is still under way
// (the folder list's read of it, or the file list's) is what the folder
// list, the file list and the field show; the late read, or its failure, is
// not. The read waits until the user's second pick has been read: nested
// message loops unwind last in, first out, so it ends last.
TEST_F(LocationPickingTest, TheFolderPickedLastIsShownWhenAnEarlierReadEndsLate) {
    ASSERT_TRUE(MakeFile(root_ + L"\\Fotos\\playa.jpg"));
    Load();
    const HWND dirs = window_.Locations().Dir1.Handle();
    const std::vector<std::wstring> treeFiles{L"informe.doc", L"notas.txt", L"presupuesto.xls"};
    const struct {
        const char* held;
        int listing;           // of Fotos: the folder list reads it first, then the file list
        const wchar_t* then;   // the folder double-clicked meanwhile
        std::vector<std::wstring> files;  // what the file list then shows
    } cases[] = {
        {"the folder list's read", 1, L"Cartas", {L"carta.doc"}},
        {"the file list's read", 2, nullptr, treeFiles},  // back up to the tree
    };
    const HANDLE picked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(picked, nullptr);
    for (const auto& c : cases) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.held) + (fail ? ", failing" : ""));
            if (window_.Locations().Dir1.Path() != top_) DoubleClickFolder(TreeName());
            ASSERT_EQ(window_.Locations().Dir1.Path(), top_);
            const std::wstring then = c.then ? c.then : TreeName();
            // The item to click is where it will stand while the read waits.
            const int thenIndex = DirIndex(then);
            const std::wstring thenPath = c.then ? top_ + L"\\" + c.then : top_;
            std::atomic<int> fotosListings{0};
            std::atomic<bool> holding{false}, sawPick{false};
            ResetEvent(picked);
            locations_.listFolder = [&](const std::wstring& folder) {
                if (holding && lstrcmpiW(folder.c_str(), thenPath.c_str()) == 0) SetEvent(picked);
                if (lstrcmpiW(folder.c_str(), (top_ + L"\\Fotos").c_str()) == 0 &&
                    ++fotosListings == c.listing) {
                    holding = true;
                    PostClicks(dirs, thenIndex, true);
                    sawPick = WaitForSingleObject(picked, 10000) == WAIT_OBJECT_0;
                    if (fail) throw HostError(err::kPathNotFound);
                }
                return locations_.system.ListFolder(folder);
            };
            DoubleClickFolder(L"Fotos");
            locations_.listFolder = nullptr;
            ASSERT_TRUE(sawPick) << "nothing was picked while Fotos was read";

            EXPECT_EQ(window_.Locations().Dir1.Path(), thenPath);
            EXPECT_EQ(window_.Locations().File1.Path(), thenPath);
            EXPECT_EQ(window_.Locations().File1.FileNames(), c.files);
            EXPECT_EQ(window_.FieldText(0), thenPath + L"\\");
            EXPECT_TRUE(host_.messages.empty());
            ClickFile(c.files.front());
            EXPECT_EQ(window_.FieldText(0), thenPath + L"\\" + c.files.front());
        }
    }
    CloseHandle(picked);
}

TEST_F(LocationPickingTest, DriveThatCannotBeOpenedKeepsTheFolderSilently) {
    DeadDrive dead;
    ASSERT_TRUE(dead.Defined());
    Load();
    const HWND drives = window_.Locations().Drive1.Handle();
    SetFocus(drives);

    // A drive that opens: the lists and the field follow it.
    PostKey(drives, 'Z');
    Pump(hwnd_);
    EXPECT_EQ(window_.Locations().Drive1.Drive(), L"z:");
    EXPECT_EQ(window_.Locations().Dir1.Path(), L"Z:\\");
    EXPECT_EQ(window_.FieldText(0), L"Z:\\");

    // One that does not: nothing moves and nothing is said, also when Enter tries again.
    PostKey(drives, static_cast<UINT>(std::towupper(dead.Letter())));
    Pump(hwnd_);
    EXPECT_EQ(window_.Locations().Drive1.Drive(), std::wstring({dead.Letter(), L':'}));
    PostKey(drives, VK_RETURN);
    Pump(hwnd_);
    EXPECT_EQ(window_.Locations().Dir1.Path(), L"Z:\\");
    EXPECT_EQ(window_.Locations().File1.Path(), L"Z:\\");
    EXPECT_EQ(window_.FieldText(0), L"Z:\\");
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.endCalls, 0);
    EXPECT_NO_THROW(window_.RethrowPending());

    // Back on C:, the folder list returns to that drive's current folder.
    PostKey(drives, 'C');
    Pump(hwnd_);
    EXPECT_EQ(window_.Locations().Dir1.Path(), top_);
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\");
}

// A folder that went away after it was listed: the error is shown, and the
// window stays and works, by mouse and by keyboard.
TEST_F(LocationPickingTest, FailedFolderPickIsShownAndTheWindowGoesOn) {
    const struct {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"double click", [this] { DoubleClickFolder(L"Fotos"); }},
        {"Enter", [this] { EnterOnFolder(L"Fotos"); }},
    };
    Load();
    ClickFile(L"notas.txt");
    ASSERT_TRUE(RemoveDirectoryW((root_ + L"\\Fotos").c_str()));
    std::size_t shown = 0;
    for (const auto& c : cases) {
        c.open();
        ASSERT_EQ(host_.messages.size(), ++shown) << c.name;
        EXPECT_EQ(host_.messages.back(), host_.ErrorText(err::kPathNotFound)) << c.name;
        EXPECT_EQ(host_.endCalls, 0) << c.name;
        EXPECT_NO_THROW(window_.RethrowPending()) << c.name;
        EXPECT_EQ(window_.Locations().Dir1.Path(), top_) << c.name;
        EXPECT_EQ(window_.FieldText(0), top_ + L"\\notas.txt") << c.name;
    }
    DoubleClickFolder(L"Cartas");
    EXPECT_EQ(window_.FieldText(0), top_ + L"\\Cartas\\");
}

}  // namespace
}  // namespace merovel::test
