/*
 * Drives a real MainWindow on the desktop against WindowTestHost, which keeps files and messages
 * in memory and turns the end of the process into a thrown ProcessEnded, while the system answers
 * folder and drive questions. The fixture creates the window in SetUp and leaves Form_Load to
 * Load, so a test can look at the window before or after loading. Load then pumps the queue so
 * focus and painting have settled. Geometry checks compare rectangles in parent client pixels with
 * kDesign at 96 DPI, or with its numbers scaled by 3/2 after a WM_DPICHANGED to 144. Paint checks
 * read pixels back with Capture, and keyboard checks go through IsDialogMessageW as the program's
 * loop does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/MainWindow.h"
#include "app/main.h"
#include "app/resource.h"
#include "host/Win32.h"
#include "window/TestHost.h"

#include <commctrl.h>

namespace merovel::test {
namespace {

// The window's controls at 96 DPI: class, initial text and rectangle in client pixels.
struct DesignedControl {
    // Control ID, which Item turns into the child window.
    int id;
    // Compared without regard to case, as Windows compares class names.
    const wchar_t* className;
    // Null skips the text check, because the drive box's text depends on the machine.
    const wchar_t* text;
    // Left, top, right, bottom in the parent's client pixels; right and bottom lie one past the
    // last pixel.
    RECT rect;
};

// Both the layout test and the DPI test walk this table, and the DPI test scales each rectangle by
// 3/2, so a control added here is checked at both sizes.
const DesignedControl kDesign[] = {
    {IDC_LABEL1_0, L"Static", L"Origen:", {8, 8, 65, 25}},
    {IDC_TXTFIELDS_0, L"Edit", L"", {8, 24, 433, 43}},
    {IDC_LABEL1_1, L"Static", L"Destino:", {8, 48, 57, 65}},
    {IDC_TXTFIELDS_1, L"Edit", L"", {8, 64, 433, 83}},
    {IDC_CMDINICIAR, L"Button", L"&Iniciar", {472, 16, 553, 41}},
    {IDC_CMDCANCELAR, L"Button", L"&Cancelar", {472, 48, 553, 73}},
    {IDC_FRMUBICACION, L"Button", L"Ubicacion", {0, 88, 553, 265}},
    {IDC_DRIVE1, L"ComboBox", nullptr, {8, 104, 289, 125}},  // shows the current drive
    {IDC_DIR1, L"ListBox", L"", {8, 128, 289, 254}},
    {IDC_TXTPATTERN, L"Edit", L"*.*", {296, 104, 545, 123}},
    {IDC_FILE1, L"ListBox", L"", {296, 128, 545, 251}},
    {IDC_FRMINFO, L"Button", L"Información", {8, 264, 553, 321}},
    {IDC_LABEL5, L"Static", L"N°Achivos:", {16, 280, 81, 297}},
    {IDC_LBLNFILES, L"Static", L"0", {96, 280, 169, 297}},
    {IDC_SPANFUENTE, L"Static", L"...", {192, 280, 545, 297}},
    {IDC_LABEL6, L"Static", L"N°Bytes:", {24, 296, 81, 313}},
    {IDC_LBLNBYTES, L"Static", L"0", {96, 296, 169, 313}},
    {IDC_SPANDESTINO, L"Static", L"....", {192, 296, 545, 313}},
    {IDC_ANIMATION1, ANIMATE_CLASSW, L"", {104, 320, 441, 361}},
};

// Reads at most 511 characters; the zeroed buffer makes a failed read an empty string.
std::wstring TextOf(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t buffer[256] = {};
    GetClassNameW(hwnd, buffer, 256);
    return buffer;
}

// Window rectangles come in screen coordinates. Mapping both corners into the parent's client area
// gives the numbers kDesign holds; a RECT is two POINTs, hence the count 2.
RECT RectInParent(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Rectangles are compared as strings so that a failure prints all four edges.
std::string Describe(const RECT& r) {
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}

// GetClientRect always starts at 0,0, so right and bottom are the width and height.
SIZE ClientSize(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return {r.right, r.bottom};
}

// The window rectangle Windows suggests with WM_DPICHANGED from 96 to 144 DPI:
// the client area half as large again.
RECT SuggestedAt144(HWND hwnd) {
    // Only right and bottom move, by half the client size. For the 562 by 324 client, MulDiv gives
    // 843 and 486, so the outer rectangle grows by 281 and 162 and the borders and caption stay as
    // they are.
    RECT outer;
    GetWindowRect(hwnd, &outer);
    const SIZE client = ClientSize(hwnd);
    outer.right += MulDiv(client.cx, 3, 2) - client.cx;
    outer.bottom += MulDiv(client.cy, 3, 2) - client.cy;
    return outer;
}

// HeightTwips is checked against this outer height, caption and borders included, at 15 twips per
// pixel.
int OuterHeight(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return r.bottom - r.top;
}

// If the control has no font, WM_GETFONT gives null, GetObjectW fails, and the zeroed LOGFONTW
// yields 0.
LONG FontHeight(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof(font), &font);
    return font.lfHeight;
}

// A keystroke with Alt held, as the dialog manager receives it.
void AltKey(HWND dialog, wchar_t key) {
    // Bit 29 of lParam is the context code that marks Alt as held. With it, IsDialogMessageW
    // treats the character as a mnemonic and acts on the control whose text underlines it, as with
    // &Iniciar and &Cancelar.
    MSG msg{GetFocus(), WM_SYSCHAR, key, 1 << 29, 0, {}};
    IsDialogMessageW(dialog, &msg);
}

// Each test gets a fresh host, locations and window, and the window is created before the test
// body runs.
class MainWindowTest : public ::testing::Test {
protected:
    // Registers the standard and animation control classes once for the suite; without
    // ICC_ANIMATE_CLASS the animation child could not be created.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_ANIMATE_CLASS};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        hwnd_ = window_.Create();
        ASSERT_NE(hwnd_, nullptr);
    }

    // The command line is set on the host before Form_Load, which reads it. Pump then handles the
    // messages that showing and focusing queue.
    void Load(const std::wstring& commandLine = L"") {
        host_.commandLine = commandLine;
        window_.Form_Load(SW_SHOWNORMAL);
        Pump(hwnd_);
    }

    HWND Item(int id) const { return window_.Item(id); }

    WindowTestHost host_;
    Win32Locations locations_;
    // Declared after host_ and locations_, so both are built before the window takes them and are
    // destroyed after it.
    MainWindow window_{host_, locations_};
    HWND hwnd_ = nullptr;
};

TEST_F(MainWindowTest, ControlsStandAtTheirDesignPlacesWithTheirTexts) {
    // The design numbers hold only at 96 DPI, so on a scaled screen the test stops here rather
    // than report every control.
    ASSERT_EQ(window_.Dpi(), 96u) << "the table below is in pixels at 96 DPI";
    EXPECT_EQ(TextOf(hwnd_), L"Copia de Seguridad");
    const SIZE client = ClientSize(hwnd_);
    // 562 by 324 is the client size the table is laid out for; the animation's bottom at 361 lies
    // below it.
    EXPECT_EQ(client.cx, 562);
    EXPECT_EQ(client.cy, 324);

    // The first field's font is the reference that every text control must share.
    const auto font = SendMessageW(Item(IDC_TXTFIELDS_0), WM_GETFONT, 0, 0);
    EXPECT_NE(font, 0);
    for (const DesignedControl& c : kDesign) {
        const HWND control = Item(c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), c.className), 0) << c.id;
        if (c.text) {
            EXPECT_EQ(TextOf(control), c.text) << c.id;
        }
        EXPECT_EQ(Describe(RectInParent(control)), Describe(c.rect)) << c.id;
        if (c.id != IDC_ANIMATION1) {  // the player shows no text
            EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), font) << c.id;
        }
    }
}

TEST_F(MainWindowTest, DpiChangeScalesEveryControlAndTheFont) {
    ASSERT_EQ(window_.Dpi(), 96u);
    const LONG fontHeight = FontHeight(Item(IDC_TXTFIELDS_0));
    RECT suggested = SuggestedAt144(hwnd_);

    // wParam carries the new DPI twice, and lParam points to the suggested outer rectangle, which
    // the window is expected to take.
    SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

    EXPECT_EQ(window_.Dpi(), 144u);
    EXPECT_EQ(ClientSize(hwnd_).cx, 843);
    EXPECT_EQ(ClientSize(hwnd_).cy, 486);
    // A font of height -12, for instance, must become -18.
    EXPECT_EQ(FontHeight(Item(IDC_TXTFIELDS_0)), MulDiv(fontHeight, 3, 2));
    for (const DesignedControl& c : kDesign) {
        // Each edge is scaled on its own with MulDiv, which rounds to nearest: the first label's
        // bottom 25 becomes 38 and the first field's top 24 becomes 36.
        const RECT scaled = {MulDiv(c.rect.left, 3, 2), MulDiv(c.rect.top, 3, 2),
                             MulDiv(c.rect.right, 3, 2), MulDiv(c.rect.bottom, 3, 2)};
        EXPECT_EQ(Describe(RectInParent(Item(c.id))), Describe(scaled)) << c.id;
    }
}

// Whether a lies above b among their siblings.
bool Above(HWND a, HWND b) {
    // GW_HWNDNEXT steps to the next sibling below in z-order, so meeting b on the way down means a
    // is above it. Reaching null means b is above a or is not a sibling.
    for (HWND w = GetWindow(a, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == b) return true;
    }
    return false;
}

// The field labels overlap the top of their fields a little (a pixel at 96
// DPI, more at 144) and lie above them: on the screen the fields' top borders
// must still show whole, also after the labels alone were painted again.
TEST_F(MainWindowTest, LabelsLeaveTheFieldBordersWhole) {
    Load();
    RECT suggested = SuggestedAt144(hwnd_);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Capture's 32-bit pixels read as 0xXXRRGGBB, while COLORREF is 0x00BBGGRR, so the colour is
    // rebuilt with red in the high byte. The top byte is masked off when comparing.
    const std::uint32_t background =
        (static_cast<std::uint32_t>(GetRValue(face)) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    const int pairs[][2] = {{IDC_TXTFIELDS_0, IDC_LABEL1_0}, {IDC_TXTFIELDS_1, IDC_LABEL1_1}};

    // Runs at 96 first, then sends WM_DPICHANGED once to reach 144; suggested was computed while
    // still at 96.
    for (const UINT dpi : {96u, 144u}) {
        if (dpi != window_.Dpi()) {
            SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        }
        ASSERT_EQ(window_.Dpi(), dpi);
        Pump(hwnd_);
        for (const auto& pair : pairs) {
            // Repainting the labels alone, after the whole window has painted, is the case where a
            // label could draw over the field's border.
            RedrawWindow(Item(pair[1]), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
        const SIZE size = ClientSize(hwnd_);
        // One capture of the whole client area. Rows are size.cx pixels wide, because Capture uses
        // the same client rectangle.
        const std::vector<std::uint32_t> screen = Capture(hwnd_);
        for (const auto& pair : pairs) {
            const RECT field = RectInParent(Item(pair[0]));
            const RECT label = RectInParent(Item(pair[1]));
            // At 96 DPI the label's bottom 25 passes the field's top 24 by one pixel; at 144 it is
            // 38 against 36.
            ASSERT_GT(label.bottom, field.top) << "no overlap left to test";
            ASSERT_TRUE(Above(Item(pair[1]), Item(pair[0])))
                << "the label lies beneath field " << pair[0] << ": nothing to test";
            // The top edge without its corners; the label stands over its left part.
            const std::uint32_t* row = &screen[static_cast<std::size_t>(field.top) * size.cx];
            // Taken three pixels from the right end, far from the label, as the colour the whole
            // edge must have.
            const std::uint32_t edge = row[field.right - 3] & 0xFFFFFF;
            ASSERT_NE(edge, background) << "no top border at all on field " << pair[0];
            int hidden = 0;
            // Skips two pixels at each end, where the border's corners may differ.
            for (int x = field.left + 2; x < field.right - 2; ++x) {
                if ((row[x] & 0xFFFFFF) != edge) ++hidden;
            }
            EXPECT_EQ(hidden, 0) << "pixels of the top border of field " << pair[0] << " at " << dpi
                                 << " DPI";
        }
    }
}

// A screen reader names an edit control by the static text right before it
// among the window's children: each field must come right after its label.
TEST_F(MainWindowTest, EachFieldComesRightAfterItsLabel) {
    Load();
    const struct {
        int field;
        const wchar_t* name;
    } cases[] = {{IDC_TXTFIELDS_0, L"Origen:"}, {IDC_TXTFIELDS_1, L"Destino:"}};
    for (const auto& c : cases) {
        // GW_HWNDPREV gives the sibling just before the field in the child list, the one a screen
        // reader takes as its name.
        const HWND before = GetWindow(Item(c.field), GW_HWNDPREV);
        ASSERT_NE(before, nullptr) << c.field;
        EXPECT_EQ(_wcsicmp(ClassOf(before).c_str(), L"Static"), 0) << c.field;
        EXPECT_EQ(TextOf(before), c.name) << c.field;
    }
}

TEST_F(MainWindowTest, TabOrderFollowsTheDesign) {
    Load();
    // Form_Load is expected to leave focus in the first field, where both walks start.
    ASSERT_EQ(GetFocus(), Item(IDC_TXTFIELDS_0));

    std::vector<int> forward, backward;
    HWND next = Item(IDC_TXTFIELDS_0), previous = next;
    // Eight steps each way. The forward walk ends back at the first field, so the cycle holds
    // exactly these eight stops and skips the labels, frames, info texts and animation.
    for (int i = 0; i < 8; ++i) {
        next = GetNextDlgTabItem(hwnd_, next, FALSE);
        // Walking backward from the first field wraps to the last stop, the pattern field.
        previous = GetNextDlgTabItem(hwnd_, previous, TRUE);
        forward.push_back(GetDlgCtrlID(next));
        backward.push_back(GetDlgCtrlID(previous));
    }
    const std::vector<int> order = {IDC_TXTFIELDS_1, IDC_CMDINICIAR, IDC_CMDCANCELAR, IDC_DRIVE1,
                                    IDC_DIR1, IDC_FILE1, IDC_TXTPATTERN, IDC_TXTFIELDS_0};
    EXPECT_EQ(forward, order);
    const std::vector<int> reverse = {IDC_TXTPATTERN, IDC_FILE1, IDC_DIR1, IDC_DRIVE1,
                                      IDC_CMDCANCELAR, IDC_CMDINICIAR, IDC_TXTFIELDS_1,
                                      IDC_TXTFIELDS_0};
    EXPECT_EQ(backward, reverse);

    // The program's own loop turns a Tab key into the move.
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    // WM_QUIT is only returned once nothing else is queued, so the loop first handles the posted
    // Tab and then returns.
    PostQuitMessage(0);
    RunMessageLoop(window_);
    EXPECT_EQ(GetFocus(), Item(IDC_TXTFIELDS_1));
}

TEST_F(MainWindowTest, LocationFrameFollowsTheActiveField) {
    Load();
    const HWND frame = Item(IDC_FRMUBICACION);
    const HWND files = Item(IDC_FILE1);
    const HWND pattern = Item(IDC_TXTPATTERN);
    EXPECT_EQ(GetFocus(), Item(IDC_TXTFIELDS_0));
    EXPECT_EQ(TextOf(frame), L"Origen");
    // CampoActivo counts from 0: 0 for the source field, 1 for the destination.
    EXPECT_EQ(window_.Locations().CampoActivo, 0);
    EXPECT_TRUE(IsWindowEnabled(files));
    EXPECT_TRUE(IsWindowVisible(pattern));

    SetFocus(Item(IDC_TXTFIELDS_1));
    EXPECT_EQ(TextOf(frame), L"Destino");
    EXPECT_EQ(window_.Locations().CampoActivo, 1);
    // While the destination is active, the file list is expected to be disabled and the pattern
    // field hidden.
    EXPECT_FALSE(IsWindowEnabled(files));
    EXPECT_FALSE(IsWindowVisible(pattern));

    // Lists and buttons leave the active field as it was.
    SetFocus(Item(IDC_DIR1));
    SetFocus(Item(IDC_CMDCANCELAR));
    EXPECT_EQ(TextOf(frame), L"Destino");
    EXPECT_EQ(window_.Locations().CampoActivo, 1);

    SetFocus(Item(IDC_TXTFIELDS_0));
    EXPECT_EQ(TextOf(frame), L"Origen");
    EXPECT_EQ(window_.Locations().CampoActivo, 0);
    EXPECT_TRUE(IsWindowEnabled(files));
    EXPECT_TRUE(IsWindowVisible(pattern));
}

// The folder list draws its own rows through the window's procedure: on the
// screen the current folder shows highlighted.
TEST_F(MainWindowTest, FolderListDrawsThroughTheWindow) {
    Load();
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const std::uint32_t wanted = (static_cast<std::uint32_t>(GetRValue(highlight)) << 16) |
                                 (GetGValue(highlight) << 8) | GetBValue(highlight);
    // Counts the folder list's pixels in the highlight colour; one is enough to show that a
    // selected row was drawn.
    const std::vector<std::uint32_t> pixels = Capture(Item(IDC_DIR1));
    const auto highlighted = std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t pixel) {
        return (pixel & 0xFFFFFF) == wanted;
    });
    EXPECT_GT(highlighted, 0);
}

// Each case builds its own host and window, so the command line and the settings file are in place
// before Form_Load.
TEST(MainWindowLoad, PrefillsTheFieldsFromTheCommandLineAndTheSettingsFile) {
    struct Case {
        const wchar_t* commandLine;
        const wchar_t* settingsLine;  // null: no settings file
        const wchar_t* source;
        const wchar_t* destination;
    };
    // Both paths on the command line win over the settings line. Spaces around the source are
    // dropped, and an empty destination falls back to the trimmed settings line. With no settings
    // file the destination stays empty, and an upper-case /S is not taken at all, leaving both
    // fields empty.
    const Case cases[] = {
        {L"/sC:\\DATOS\\,D:\\COPIAS\\", L"E:\\ULTIMA", L"C:\\DATOS\\", L"D:\\COPIAS\\"},
        {L"/s C:\\MIS DATOS\\ ,", L"  E:\\ULTIMA  ", L"C:\\MIS DATOS\\", L"E:\\ULTIMA"},
        {L"/sC:\\DATOS\\,", nullptr, L"C:\\DATOS\\", L""},
        {L"/SC:\\DATOS\\,D:\\X", L"E:\\ULTIMA", L"", L""},
    };
    for (const Case& c : cases) {
        WindowTestHost host;
        host.commandLine = c.commandLine;
        // The settings file is looked for under the host's application folder.
        if (c.settingsLine) host.files[L"C:\\MEROVEL\\Merovel.ini"] = {c.settingsLine};
        Win32Locations locations;
        MainWindow window(host, locations);
        ASSERT_NE(window.Create(), nullptr);
        window.Form_Load(SW_SHOWNORMAL);
        Pump(window.Handle());
        EXPECT_EQ(window.FieldText(0), c.source) << c.commandLine;
        EXPECT_EQ(window.FieldText(1), c.destination) << c.commandLine;
        EXPECT_TRUE(IsWindowVisible(window.Handle()));
        EXPECT_EQ(GetFocus(), window.Item(IDC_TXTFIELDS_0));
    }
}

// The pass runs on a thread of its own: the error mode must hold for the
// whole process, not only for the thread that started it.
TEST(ProcessStart, SystemDiskBoxesAreOffForEveryThread) {
    // SetErrorMode returns the old mode and clears it, so any flags seen after StartProcess must
    // come from it.
    const UINT before = SetErrorMode(0);
    StartProcess();
    UINT seen = 0;
    // A thread started afterwards reads the mode too, so the check covers the whole process and
    // not only this thread.
    std::thread([&] { seen = GetErrorMode(); }).join();
    const UINT after = GetErrorMode();
    // Restored before the checks, so a failing expectation does not leave the mode changed for
    // later tests.
    SetErrorMode(before);
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    EXPECT_EQ(after & wanted, wanted);
    EXPECT_EQ(seen & wanted, wanted);
}

TEST_F(MainWindowTest, GrowingForTheAnimationAndShrinkingBackRoundTrips) {
    Load();
    const int height = OuterHeight(hwnd_);
    // At 96 DPI a pixel is 15 twips (1440 / 96).
    EXPECT_EQ(window_.HeightTwips(), height * 15);
    // 615 twips is 41 pixels, the animation's height from 320 to 361.
    EXPECT_EQ(window_.AnimationHeightTwips(), 615);
    const RECT animation = RectInParent(Item(IDC_ANIMATION1));
    EXPECT_LT(ClientSize(hwnd_).cy, animation.bottom);

    // 615 + 200 = 815 twips, or 54.3 pixels. The outer height grows by 54, and the client reaches
    // 378, past the animation's bottom at 361.
    window_.SetHeightTwips(window_.HeightTwips() + window_.AnimationHeightTwips() + 200);
    EXPECT_EQ(OuterHeight(hwnd_), height + 54);
    EXPECT_GE(ClientSize(hwnd_).cy, animation.bottom);

    // Subtracting the same twips must land exactly on the first height, with the client back at
    // 324, so rounding may not drift.
    window_.SetHeightTwips(window_.HeightTwips() - window_.AnimationHeightTwips() - 200);
    EXPECT_EQ(OuterHeight(hwnd_), height);
    EXPECT_EQ(ClientSize(hwnd_).cy, 324);
}

// The run's row lies in the area the run adds, below the animation, from the
// frames' left edge to their right one, in the labels' font; hidden before.
TEST_F(MainWindowTest, TheRunRowFillsTheGrownAreaBelowTheAnimation) {
    Load();
    const RECT animation = RectInParent(Item(IDC_ANIMATION1));
    const RECT frame = RectInParent(Item(IDC_FRMINFO));
    const RECT bar = RectInParent(Item(IDC_RUNBAR));
    const RECT percent = RectInParent(Item(IDC_RUNPERCENT));
    const RECT left = RectInParent(Item(IDC_RUNTIMELEFT));
    // The three run controls exist from the start, but they stay hidden and lie below the client
    // area.
    for (int id : {IDC_RUNBAR, IDC_RUNPERCENT, IDC_RUNTIMELEFT}) EXPECT_FALSE(IsWindowVisible(Item(id))) << id;
    EXPECT_LT(ClientSize(hwnd_).cy, bar.top) << "the row shows before a run";

    EXPECT_EQ(bar.left, frame.left);
    EXPECT_EQ(left.right, frame.right);
    EXPECT_GT(bar.top, animation.bottom);
    EXPECT_LT(bar.right, percent.left);
    EXPECT_LT(percent.right, left.left);
    for (const RECT& r : {percent, left}) {
        EXPECT_EQ(r.top, bar.top);
        EXPECT_EQ(r.bottom, bar.bottom);
    }
    EXPECT_EQ(FontHeight(Item(IDC_RUNPERCENT)), FontHeight(Item(IDC_LBLNBYTES)));
    EXPECT_EQ(FontHeight(Item(IDC_RUNTIMELEFT)), FontHeight(Item(IDC_LBLNBYTES)));

    const int height = OuterHeight(hwnd_);
    // Grows by the animation, the run bar and a 200-twip gap, as the run does.
    const int growth = window_.AnimationHeightTwips() + window_.RunBarHeightTwips() + 200;
    window_.SetHeightTwips(window_.HeightTwips() + growth);
    EXPECT_GT(ClientSize(hwnd_).cy, bar.bottom);
    // The space left below the bar must be smaller than the gap above it plus 20 pixels, so the
    // growth just fits the row.
    EXPECT_LT(ClientSize(hwnd_).cy - bar.bottom, bar.top - animation.bottom + 20) << "an empty strip below";
    window_.SetHeightTwips(window_.HeightTwips() - growth);
    EXPECT_EQ(OuterHeight(hwnd_), height);
}

// Run as administrator, the window hears from the shell (whose messages
// the system filters for an elevated window) once it lets that one in.
TEST(MainWindowShell, TheTaskbarsMessageIsLetInAsTheWindowIsMade) {
    WindowTestHost host;
    Win32Locations locations;
    MainWindow window(host, locations);
    std::vector<std::pair<HWND, UINT>> opened;
    // Set before Create so that the opener sees the call made while the window is made.
    window.Progress().SetMessageOpener([&](HWND hwnd, UINT message) { opened.push_back({hwnd, message}); });
    ASSERT_NE(window.Create(), nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, window.Handle());
    // RegisterWindowMessageW returns the same number for the same name throughout the session, so
    // the expected message can be computed here.
    EXPECT_EQ(opened[0].second, RegisterWindowMessageW(L"TaskbarButtonCreated"));
}

// Cancel, closing the window and Alt+C end the process through the host, at once.
TEST(MainWindowEnd, CancelAndCloseEndTheProcessThroughTheHost) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
    };
    const Case cases[] = {
        {"cancel button",
         [](MainWindow& w) { SendMessageW(w.Item(IDC_CMDCANCELAR), BM_CLICK, 0, 0); }},
        {"close", [](MainWindow& w) { SendMessageW(w.Handle(), WM_CLOSE, 0, 0); }},
        {"Alt+C", [](MainWindow& w) { AltKey(w.Handle(), L'c'); }},
    };
    // Each case gets a fresh host and window, because each case ends the process and leaves the
    // window holding a ProcessEnded.
    for (const Case& c : cases) {
        WindowTestHost host;
        Win32Locations locations;
        MainWindow window(host, locations);
        ASSERT_NE(window.Create(), nullptr);
        window.Form_Load(SW_SHOWNORMAL);
        Pump(window.Handle());

        c.act(window);
        // EndProcess ran once; its throw was held by the window and comes back from
        // RethrowPending.
        EXPECT_EQ(host.endCalls, 1) << c.name;
        EXPECT_THROW(window.RethrowPending(), ProcessEnded) << c.name;
        // Ending shows no message first.
        EXPECT_TRUE(host.messages.empty()) << c.name;
    }
}

// The start button hands over to the run, which grows the window first and,
// with empty fields, ends after one message.
TEST(MainWindowStart, StartButtonAndAltIRunTheBackup) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
    };
    const Case cases[] = {
        {"start button",
         [](MainWindow& w) { SendMessageW(w.Item(IDC_CMDINICIAR), BM_CLICK, 0, 0); }},
        {"Alt+I", [](MainWindow& w) { AltKey(w.Handle(), L'i'); }},
    };
    for (const Case& c : cases) {
        WindowTestHost host;
        Win32Locations locations;
        MainWindow window(host, locations);
        ASSERT_NE(window.Create(), nullptr);
        window.Form_Load(SW_SHOWNORMAL);
        Pump(window.Handle());
        // Taken after loading, so the growth the run adds can be measured: 615 + 360 + 200 = 1175
        // twips, 78 pixels at 15 twips each.
        const int height = OuterHeight(window.Handle());

        c.act(window);
        EXPECT_EQ(host.endCalls, 1) << c.name;
        EXPECT_THROW(window.RethrowPending(), ProcessEnded) << c.name;
        // With both fields empty, the run shows one message and then ends.
        EXPECT_EQ(host.messages.size(), 1u) << c.name;
        // The animation, the run's bar below it and a gap: 615 + 360 + 200 twips.
        EXPECT_EQ(OuterHeight(window.Handle()), height + 78) << c.name;
    }
}

TEST_F(MainWindowTest, ProgressTextsAreTheFourLabels) {
    Load();
    struct Case {
        ProgressLabel label;
        int id;
        const wchar_t* initial;
    };
    // Each ProgressLabel is paired with its control and the text that control starts with in the
    // design.
    const Case cases[] = {
        {ProgressLabel::spanFuente, IDC_SPANFUENTE, L"..."},
        {ProgressLabel::SpanDestino, IDC_SPANDESTINO, L"...."},
        {ProgressLabel::lblnfiles, IDC_LBLNFILES, L"0"},
        {ProgressLabel::lblnbytes, IDC_LBLNBYTES, L"0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_.Progress().Text(c.label), c.initial) << c.id;
        // A path with a backslash and an ampersand, different for each label, must come back
        // unchanged both from Text and from the control.
        const std::wstring text = L"C:\\A&B\\" + std::to_wstring(c.id);
        window_.Progress().SetText(c.label, text);
        EXPECT_EQ(window_.Progress().Text(c.label), text);
        // SetText alone may hold the text back; ShowNow makes the control show it before the
        // check.
        window_.Progress().ShowNow();
        EXPECT_EQ(TextOf(Item(c.id)), text);
    }

    // After a quiet moment, painted before returning, not at the next idle moment.
    const HWND destino = Item(IDC_SPANDESTINO);
    Sleep(100);
    window_.Progress().SetText(ProgressLabel::SpanDestino, L"D:\\COPIAS\\CARTA.DOC");
    InvalidateRect(destino, nullptr, TRUE);
    // The invalidation guarantees a pending paint, so the next check shows that RepaintDestino
    // painted before returning.
    ASSERT_TRUE(GetUpdateRect(destino, nullptr, FALSE));
    window_.Progress().RepaintDestino();
    EXPECT_FALSE(GetUpdateRect(destino, nullptr, FALSE));
    EXPECT_EQ(TextOf(destino), L"D:\\COPIAS\\CARTA.DOC");
}

// Subclass procedure that counts WM_SETTEXT. The reference data carries a pointer to the counter,
// and every message goes on to the control.
LRESULT CALLBACK CountSetText(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR count) {
    if (msg == WM_SETTEXT) ++*reinterpret_cast<int*>(count);
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// The copy pass writes the labels for every file, thousands of times a second
// when nothing changed: the controls change at the pace of the eye, and end
// with the last text once the messages are served.
TEST_F(MainWindowTest, ProgressTextsReachTheControlAtThePaceOfTheEye) {
    Load();
    int sent = 0;
    const HWND label = Item(IDC_LBLNFILES);
    // Subclass ID 1 and the counter's address; RemoveWindowSubclass at the end needs the same
    // procedure and ID.
    ASSERT_TRUE(SetWindowSubclass(label, CountSetText, 1, reinterpret_cast<DWORD_PTR>(&sent)));
    const ULONGLONG start = GetTickCount64();
    int given = 0;
    // 20000 new values, each set twice; given counts them for the failure message.
    for (int i = 1; i <= 20000; ++i, ++given) {
        window_.Progress().SetText(ProgressLabel::lblnfiles, std::to_wstring(i));
        window_.Progress().SetText(ProgressLabel::lblnfiles, std::to_wstring(i));  // unchanged: nothing sent
    }
    // If the loop takes 300 ms, at most 300 / 50 + 2 = 8 texts may have reached the control.
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(window_.Progress().Text(ProgressLabel::lblnfiles), L"20000");
    // At most one change per 50 ms, and one more for the start.
    EXPECT_LE(sent, static_cast<int>(elapsed / 50) + 2) << given << " texts in " << elapsed << " ms";
    // The last value may still be waiting, so the queue is pumped for up to 5 seconds to let it
    // arrive.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (TextOf(label) != L"20000" && GetTickCount64() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
    EXPECT_EQ(TextOf(label), L"20000");
    RemoveWindowSubclass(label, CountSetText, 1);
}

TEST_F(MainWindowTest, RunWindowReadsAndDrivesTheControls) {
    Load();
    // Text set straight on the controls must come back through FieldText unchanged, spaces and
    // case included.
    SetWindowTextW(Item(IDC_TXTFIELDS_0), L"C:\\MIS DATOS\\");
    SetWindowTextW(Item(IDC_TXTFIELDS_1), L" d:\\copias ");
    EXPECT_EQ(window_.FieldText(0), L"C:\\MIS DATOS\\");
    EXPECT_EQ(window_.FieldText(1), L" d:\\copias ");

    // GuardaDatos replaces the settings file with the given text as its single line, untrimmed.
    window_.GuardaDatos(L" d:\\copias ");
    const std::vector<std::wstring> stored = {L" d:\\copias "};
    EXPECT_EQ(host_.files[L"C:\\MEROVEL\\Merovel.ini"], stored);

    window_.SetCaption(L"Copia de Seguridad 2");
    EXPECT_EQ(TextOf(hwnd_), L"Copia de Seguridad 2");

    const HWND start = Item(IDC_CMDINICIAR);
    SetFocus(start);
    // Disabling the focused start button is expected to move focus to the cancel button.
    window_.DisableStart();
    EXPECT_FALSE(IsWindowEnabled(start));
    EXPECT_EQ(GetFocus(), Item(IDC_CMDCANCELAR));
}

TEST_F(MainWindowTest, PlayClipPlaysTheClipOrFailsAsFileNotFound) {
    const HWND animation = Item(IDC_ANIMATION1);
    // Even before Load, a missing clip must fail with a HostError carrying kFileNotFound.
    try {
        window_.PlayClip(L"C:\\no existe\\filecopy.avi");
        ADD_FAILURE() << "a missing clip must fail";
    } catch (const HostError& error) {
        EXPECT_EQ(error.number(), err::kFileNotFound);
    }

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring clip = exe;
    // The clip is expected next to the test executable.
    clip = clip.substr(0, clip.rfind(L'\\')) + L"\\filecopy.avi";
    ASSERT_NE(GetFileAttributesW(clip.c_str()), INVALID_FILE_ATTRIBUTES) << "clip not built";

    Load();
    // Grows the window so that the animation lies inside the client area and can be captured.
    window_.SetHeightTwips(window_.HeightTwips() + window_.AnimationHeightTwips() + 200);
    Pump(hwnd_);
    // The picture before playing, used to tell a shown frame from an empty control.
    const std::vector<std::uint32_t> blank = Capture(animation);
    window_.PlayClip(clip);
    EXPECT_NE(GetWindowLongPtrW(animation, GWL_STYLE) & ACS_AUTOPLAY, 0);

    // Playing: the picture leaves the empty area, and then moves on.
    std::vector<std::uint32_t> first;
    // Captures until the control differs from blank, pumping between tries so the control can
    // paint; first keeps the frame that was seen.
    EXPECT_TRUE(WaitUntil([&] { return (first = Capture(animation)) != blank; }, [&] { Pump(hwnd_); }))
        << "no frame shown";
    // A second picture, different from first and not blank, proves that the clip advances.
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::uint32_t> now = Capture(animation);
        return now != first && now != blank;
    }, [&] { Pump(hwnd_); })) << "the picture does not move";
}

}  // namespace
}  // namespace merovel::test
