#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/MainWindow.h"
#include "app/resource.h"
#include "backup/Texts.h"
#include "backup/TimeLeft.h"
#include "host/Win32.h"
#include "host/Win32Host.h"
#include "support/Files.h"
#include "window/TestHost.h"

#include <commctrl.h>

// Whole runs inside the test process: the window, the run and the real host
// on real folders, with the user acting while the pass yields.
namespace merovel::test {
namespace {

// The real host, except that the process goes on when it would end, message
// boxes are only recorded, and the settings file and the clip live in a
// folder of the test's own. Hooks run at the pass's first yield and copy.
class RunHost : public Win32Host {
public:
    explicit RunHost(std::wstring appFolder) : appFolder_(std::move(appFolder)) {}

    std::function<void()> onFirstYield;
    std::function<void()> onFirstCopy;
    std::function<void()> onWindowTick;  // after the pass's texts are delivered
    DWORD copyDelayMs = 0;               // before each copy, so the window sees each step
    DWORD flushDelayMs = 0;              // in each flush, as a slow stick takes
    DWORD compareDelayMs = 0;            // in each look at a copy, as a slow share takes
    std::atomic<int> copies{0};          // begun so far
    std::atomic<bool> finishing{false};  // the copies held are being finished
    bool realBoxes = false;              // boxes shown as the program shows them
    std::vector<std::wstring> messages;
    int endCalls = 0;
    int exitCode = -1;
    int endsDuringThePass = 0;  // ends asked for by what the window served meanwhile

    std::wstring AppFolder() override { return appFolder_; }
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override {
        messages.push_back(text);
        if (realBoxes) return Win32Host::ShowMessage(text, buttons, title);
        return kAnswerOk;
    }
    void YieldEvents() override {
        if (auto hook = std::exchange(onFirstYield, nullptr)) hook();
        BaseYield();
    }
    CopyMade CopyFile(const std::wstring& source, const std::wstring& target) override {
        ++copies;
        if (auto hook = std::exchange(onFirstCopy, nullptr)) hook();
        if (copyDelayMs > 0) Sleep(copyDelayMs);
        return Win32Host::CopyFile(source, target);
    }
    bool Matches(const std::wstring& path, int mask) override {
        if (compareDelayMs > 0) Sleep(compareDelayMs);
        return Win32Host::Matches(path, mask);
    }
    std::vector<FailedCopy> FinishCopies() override {
        finishing = true;
        std::vector<FailedCopy> failed = Win32Host::FinishCopies();
        finishing = false;
        return failed;
    }
    [[noreturn]] void EndProcess(int code) override {
        ++endCalls;
        exitCode = code;
        if (passRunning_) ++endsDuringThePass;
        throw ProcessEnded{};
    }
    void RunOffWindow(const std::function<void()>& work, const std::function<void()>& onWindow) override {
        passRunning_ = true;
        try {
            Win32Host::RunOffWindow(work, [&] {
                onWindow();
                if (onWindowTick) onWindowTick();
            });
        } catch (...) {
            passRunning_ = false;
            throw;
        }
        passRunning_ = false;
    }

    void BaseYield() { Win32Host::YieldEvents(); }

protected:
    unsigned long FlushToDisk(void* file) override {
        if (flushDelayMs > 0) Sleep(flushDelayMs);
        return Win32Host::FlushToDisk(file);
    }

private:
    std::wstring appFolder_;
    bool passRunning_ = false;
};

void PostKey(HWND target, UINT key) {
    const LPARAM data = MAKELPARAM(1, MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    PostMessageW(target, WM_KEYDOWN, key, data);
    PostMessageW(target, WM_KEYUP, key, data | 0xC0000000);
}

void PostChars(HWND target, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(target, WM_CHAR, c, 1);
}

// A press and release of the left button at a point of the control (twice
// for a double click, as the mouse makes it).
void PostClicks(HWND control, POINT at, bool twice) {
    const LPARAM point = MAKELPARAM(at.x, at.y);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(control, WM_LBUTTONUP, 0, point);
    if (twice) {
        PostMessageW(control, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
        PostMessageW(control, WM_LBUTTONUP, 0, point);
    }
}

POINT ItemCentre(HWND list, int index) {
    RECT item{};
    SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    return {(item.left + item.right) / 2, (item.top + item.bottom) / 2};
}

POINT Centre(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    return {r.right / 2, r.bottom / 2};
}

// A key pressed with Alt held, as the keyboard delivers it to the control
// with the focus; translating it into a character is the receiver's part.
void PostAltKey(HWND target, UINT key) {
    const LPARAM data = MAKELPARAM(1, MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) | (1 << 29);
    PostMessageW(target, WM_SYSKEYDOWN, key, data);
    PostMessageW(target, WM_SYSKEYUP, key, data | 0xC0000000);
}

// Folders of the test's own: the program's folder with the clip, a tree the
// lists start in (the current folder when the window is made), a source of
// two files and an existing destination.
class WindowRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_ANIMATE_CLASS};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        root_ = FreshTempPath(L"Merovel-WindowRun-");
        for (const wchar_t* folder : {L"", L"\\app", L"\\arbol", L"\\arbol\\Otra", L"\\origen"})
            ASSERT_TRUE(CreateDirectoryW((root_ + folder).c_str(), nullptr)) << folder;
        for (const wchar_t* file : {L"\\arbol\\nota.txt", L"\\origen\\uno.txt", L"\\origen\\dos.txt"})
            WriteFile(root_ + file, "contenido");

        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring clip = exe;
        clip = clip.substr(0, clip.rfind(L'\\')) + L"\\filecopy.avi";
        ASSERT_TRUE(CopyFileW(clip.c_str(), (root_ + L"\\app\\filecopy.avi").c_str(), FALSE))
            << "clip not built";

        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        previousFolder_ = current;
        ASSERT_TRUE(SetCurrentDirectoryW((root_ + L"\\arbol").c_str()));
    }

    void TearDown() override {
        window_.reset();
        host_.reset();
        SetCurrentDirectoryW(previousFolder_.c_str());
        RemoveTree(root_);
    }

    static void WriteFile(const std::wstring& path, const std::string& content) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }

    // A fresh window and host, the fields filled, the given one active.
    void Open(int activeField) {
        window_.reset();
        host_ = std::make_unique<RunHost>(root_ + L"\\app");
        window_ = std::make_unique<MainWindow>(*host_, locations_);
        hwnd_ = window_->Create();
        ASSERT_NE(hwnd_, nullptr);
        host_->SetMainWindow(hwnd_);
        window_->Form_Load(SW_SHOWNORMAL);
        SetWindowTextW(Item(IDC_TXTFIELDS_0), Source().c_str());
        SetWindowTextW(Item(IDC_TXTFIELDS_1), Typed().c_str());
        SetFocus(Item(activeField == 0 ? IDC_TXTFIELDS_0 : IDC_TXTFIELDS_1));
        Pump(hwnd_);
        RemoveTree(Destination());
        ASSERT_TRUE(CreateDirectoryW(Destination().c_str(), nullptr));
        DeleteFileW(Ini().c_str());
    }

    // Presses Iniciar; the whole run happens before this returns.
    void Start() {
        SendMessageW(Item(IDC_CMDINICIAR), BM_CLICK, 0, 0);
        EXPECT_THROW(window_->RethrowPending(), ProcessEnded);
    }

    HWND Item(int id) const { return window_->Item(id); }
    std::wstring Source() const { return root_ + L"\\origen\\"; }
    std::wstring Destination() const { return root_ + L"\\copia"; }
    // Typed in lower case without the final backslash: stored just so.
    std::wstring Typed() const {
        std::wstring typed = Destination();
        CharLowerBuffW(typed.data(), static_cast<DWORD>(typed.size()));
        return typed;
    }
    std::wstring Ini() const { return root_ + L"\\app\\Merovel.ini"; }

    std::wstring root_, previousFolder_;
    std::unique_ptr<RunHost> host_;
    Win32Locations locations_;
    std::unique_ptr<MainWindow> window_;
    HWND hwnd_ = nullptr;
};

// Whatever the user does to the locations during the pass, the fields and
// lists stay as they were, and the destination stored is the one the run used.
TEST_F(WindowRun, LocationsHoldStillDuringThePass) {
    struct Case {
        const char* name;
        int activeField;
        std::function<void(MainWindow&)> act;
    };
    const Case cases[] = {
        {"typing in the destination field", 1,
         [](MainWindow& w) { PostChars(w.Item(IDC_TXTFIELDS_1), L"\\otra"); }},
        {"typing in the source field", 0,
         [](MainWindow& w) { PostChars(w.Item(IDC_TXTFIELDS_0), L"x"); }},
        {"double click on a folder", 1,
         [](MainWindow& w) {
             const HWND dirs = w.Locations().Dir1.Handle();
             const auto& items = w.Locations().Dir1.Items();
             for (std::size_t i = 0; i < items.size(); ++i) {
                 if (items[i].name == L"Otra") PostClicks(dirs, ItemCentre(dirs, static_cast<int>(i)), true);
             }
         }},
        {"Enter on a folder", 1,
         [](MainWindow& w) {
             PostKey(w.Locations().Dir1.Handle(), VK_DOWN);
             PostKey(w.Locations().Dir1.Handle(), VK_RETURN);
         }},
        {"another drive", 1, [](MainWindow& w) { PostKey(w.Locations().Drive1.Handle(), 'Z'); }},
        {"click on a file", 0,
         [](MainWindow& w) {
             const HWND files = w.Locations().File1.Handle();
             PostClicks(files, ItemCentre(files, 0), false);
         }},
        {"typing a pattern", 0, [](MainWindow& w) { PostChars(w.Item(IDC_TXTPATTERN), L"x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.activeField);
        const std::wstring folder = window_->Locations().Dir1.Path();
        const std::wstring drive = window_->Locations().Drive1.Drive();
        ASSERT_EQ(window_->Locations().File1.FileNames(), std::vector<std::wstring>{L"nota.txt"});
        host_->onFirstYield = [&] { c.act(*window_); };

        Start();

        EXPECT_FALSE(host_->onFirstYield) << "the pass never yielded";
        EXPECT_EQ(window_->FieldText(0), Source());
        EXPECT_EQ(window_->FieldText(1), Typed());
        EXPECT_EQ(window_->Locations().Dir1.Path(), folder);
        EXPECT_EQ(window_->Locations().Drive1.Drive(), drive);
        EXPECT_EQ(window_->Locations().File1.Pattern(), L"*.*");
        EXPECT_EQ(ReadAll(Ini()), InCodePage(Typed()) + "\r\n");
        EXPECT_EQ(ReadAll(Destination() + L"\\uno.txt"), "contenido");
        EXPECT_EQ(ReadAll(Destination() + L"\\dos.txt"), "contenido");
        EXPECT_EQ(host_->endCalls, 1) << "only the run's own end";
        EXPECT_TRUE(host_->messages.empty());
    }
}

// Cancelar, Alt+C and the close box still end the process during the pass:
// the window is served while the pass runs away from it.
TEST_F(WindowRun, CancelStaysLiveDuringThePass) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
    };
    const Case cases[] = {
        {"Cancelar clicked",
         [](MainWindow& w) {
             PostClicks(w.Item(IDC_CMDCANCELAR), Centre(w.Item(IDC_CMDCANCELAR)), false);
         }},
        {"Alt+C", [](MainWindow& w) { PostAltKey(GetFocus() ? GetFocus() : w.Handle(), 'C'); }},
        {"window closed",
         [](MainWindow& w) { PostMessageW(w.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(1);
        host_->onFirstYield = [&] { c.act(*window_); };

        Start();

        EXPECT_EQ(host_->endsDuringThePass, 1);
        EXPECT_TRUE(host_->messages.empty());
    }
}

// A device that holds a call for a second (a flush on a slow stick, a share
// that stalls) holds the pass, never the window: asked from another thread
// meanwhile, the window answers each time within 200 ms.
TEST_F(WindowRun, TheWindowAnswersWhileACopyStalls) {
    Open(1);
    const HWND window = hwnd_;
    int asked = 0, answered = 0;
    DWORD slowest = 0;
    host_->onFirstCopy = [&] {
        std::thread pinger([&] {
            const ULONGLONG until = GetTickCount64() + 1000;
            while (GetTickCount64() < until) {
                const ULONGLONG sent = GetTickCount64();
                DWORD_PTR result = 0;
                ++asked;
                if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result)) ++answered;
                slowest = std::max(slowest, static_cast<DWORD>(GetTickCount64() - sent));
                Sleep(20);
            }
        });
        pinger.join();  // the copy stalls for as long as the window is asked
    };

    Start();

    EXPECT_FALSE(host_->onFirstCopy) << "nothing was copied";
    EXPECT_GT(asked, 10);
    EXPECT_EQ(answered, asked) << "the window did not answer while the copy stalled";
    EXPECT_LE(slowest, 200u);
    EXPECT_EQ(ReadAll(Destination() + L"\\uno.txt"), "contenido");
}

// The clip plays during the pass itself: seen from inside the first copy.
TEST_F(WindowRun, ClipPlaysDuringThePass) {
    Open(1);
    const HWND animation = Item(IDC_ANIMATION1);
    std::set<std::vector<std::uint32_t>> pictures;
    host_->onFirstCopy = [&] {
        // Three different pictures: frames of the clip, not only the empty area.
        WaitUntil([&] { return pictures.size() >= 3; }, [&] {
            host_->BaseYield();
            pictures.insert(Capture(animation));
        });
    };

    Start();

    EXPECT_FALSE(host_->onFirstCopy) << "nothing was copied";
    EXPECT_GE(pictures.size(), 3u) << "the picture does not move during the pass";
    EXPECT_EQ(ReadAll(Destination() + L"\\uno.txt"), "contenido");
}

// The bytes label as a number: the digits of the locale's grouping.
std::int64_t LabelBytes(HWND label) {
    wchar_t text[64] = {};
    GetWindowTextW(label, text, 64);
    std::int64_t value = 0;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        if (*c >= L'0' && *c <= L'9') value = value * 10 + (*c - L'0');
    }
    return value;
}

std::wstring ControlText(HWND control) {
    wchar_t text[128] = {};
    GetWindowTextW(control, text, 128);
    return text;
}

// The bar is sampled every tick of a real run whose copies come slowly
// enough to be watched. The bytes label counts a file as soon as its copy
// begins, the bar as its bytes are written and read back (each of these
// small files also once more at the end): the bar lies within the file
// under way of the label, never goes back, and is full at the end.
TEST_F(WindowRun, TheBarFollowsTheBytesCopied) {
    constexpr int kFiles = 6;
    constexpr std::int64_t kSize = 300000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(root_ + L"\\origen\\grande" + std::to_wstring(i) + L".bin", std::string(kSize, 'x'));
    const std::int64_t planned = kFiles * kSize + 2 * 9;  // and uno.txt, dos.txt
    Open(1);
    const HWND bar = Item(IDC_RUNBAR);
    EXPECT_FALSE(IsWindowVisible(bar)) << "the bar belongs to the run";
    EXPECT_FALSE(IsWindowVisible(Item(IDC_RUNPERCENT)));
    EXPECT_FALSE(IsWindowVisible(Item(IDC_RUNTIMELEFT)));

    struct Sample {
        int low, high, position;
        std::int64_t labelBytes;
        std::wstring percent;
    };
    std::vector<Sample> samples;
    host_->copyDelayMs = 120;
    host_->onWindowTick = [&] {
        if (!IsWindowVisible(bar)) return;
        PBRANGE range{};
        SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
        samples.push_back({range.iLow, range.iHigh, position, LabelBytes(Item(IDC_LBLNBYTES)),
                           ControlText(Item(IDC_RUNPERCENT))});
    };

    Start();

    ASSERT_GE(samples.size(), 5u) << "the run was not seen";
    int last = 0;
    std::set<int> positions;
    for (const Sample& sample : samples) {
        SCOPED_TRACE("position " + std::to_string(sample.position) + ", label " +
                     std::to_string(sample.labelBytes));
        EXPECT_EQ(sample.low, 0);
        EXPECT_EQ(sample.high, WindowProgress::kBarRange);
        EXPECT_GE(sample.position, last) << "the bar went back";
        last = sample.position;
        positions.insert(sample.position);
        // A file under 1 MiB takes three times its bytes through the run:
        // written, read back, read back once more.
        const std::int64_t range = WindowProgress::kBarRange;
        const std::int64_t work = 3 * planned;
        EXPECT_LE(sample.position * work, 3 * sample.labelBytes * range + work);
        EXPECT_GE(sample.position * work, 2 * (sample.labelBytes - kSize) * range - work);
        EXPECT_EQ(sample.percent, std::to_wstring(sample.position / 100) + L"\u00a0%");
    }
    EXPECT_GE(positions.size(), 4u) << "the bar did not move by steps";
    EXPECT_LT(*positions.begin(), WindowProgress::kBarRange / 2);

    // The run is over: full, 100 %, and no time left to tell.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), WindowProgress::kBarRange);
    EXPECT_EQ(LabelBytes(Item(IDC_LBLNBYTES)), planned);
    EXPECT_EQ(ControlText(Item(IDC_RUNPERCENT)), L"100\u00a0%");
    EXPECT_EQ(ControlText(Item(IDC_RUNTIMELEFT)), L"");
    EXPECT_TRUE(host_->messages.empty());
}

// Records what the window tells its taskbar button; read from the thread
// that answers the boxes while the window's thread waits in one.
class TaskbarRecorder : public TaskbarProgress {
public:
    struct Call {
        bool isState;
        State state;
        std::uint64_t done, total;
    };
    void SetState(State state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({true, state, 0, 0});
        state_ = state;
    }
    void SetValue(std::uint64_t done, std::uint64_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({false, state_, done, total});
    }
    State Now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
    State state_ = State::none;
};

struct FoundBox {
    DWORD thread;
    HWND box;
};

BOOL CALLBACK TakeBox(HWND hwnd, LPARAM data) {
    auto* f = reinterpret_cast<FoundBox*>(data);
    wchar_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
        f->box = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A message box of the given thread, if one is up.
HWND BoxOf(DWORD thread) {
    FoundBox found{thread, nullptr};
    EnumThreadWindows(thread, TakeBox, reinterpret_cast<LPARAM>(&found));
    return found.box;
}

// A run's tail: the copies the host held are flushed, stamped and put in
// place after the last byte is written. Until every one is, the bar is short
// of full, the percentage short of 100, the time-left area says the run is
// finishing and the taskbar button still shows the run.
TEST_F(WindowRun, TheRunIsNotFullUntilEveryCopyIsInPlace) {
    for (int i = 0; i < 6; ++i)
        WriteFile(root_ + L"\\origen\\parte" + std::to_wstring(i) + L".bin", std::string(200000, 'p'));
    Open(1);
    host_->BatchCopies(Win32Host::kCopyBatch);
    host_->flushDelayMs = 800;
    auto* recorder = new TaskbarRecorder;
    std::unique_ptr<TaskbarProgress> owned(recorder);
    window_->Progress().SetTaskbarMaker([&](HWND) { return std::move(owned); });
    SendMessageW(hwnd_, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);

    struct Sample {
        bool finishing;
        int position;
        std::wstring percent, status;
        TaskbarProgress::State taskbar;
    };
    std::vector<Sample> samples;
    host_->onWindowTick = [&] {
        const bool finishing = host_->finishing;
        samples.push_back({finishing, static_cast<int>(SendMessageW(Item(IDC_RUNBAR), PBM_GETPOS, 0, 0)),
                           ControlText(Item(IDC_RUNPERCENT)), ControlText(Item(IDC_RUNTIMELEFT)),
                           recorder->Now()});
    };

    Start();

    int saidSo = 0;
    for (const Sample& sample : samples) {
        if (!sample.finishing) continue;
        EXPECT_LT(sample.position, WindowProgress::kBarRange);
        EXPECT_NE(sample.percent, L"100\u00a0%");
        // The button changes with the row, which a short run may not have
        // shown yet: never the end of the run while it finishes.
        EXPECT_EQ(sample.taskbar, sample.status.empty() ? TaskbarProgress::State::none
                                                        : TaskbarProgress::State::normal);
        // The labels change at the eye's pace: the first ticks may still
        // show what came before; once said, it stays said.
        if (sample.status == texts::kFinishing) {
            ++saidSo;
        } else {
            EXPECT_EQ(saidSo, 0) << "what came after: " << sample.status.size() << " characters";
        }
    }
    EXPECT_GE(saidSo, 5) << "the run's tail was not seen";
    EXPECT_EQ(SendMessageW(Item(IDC_RUNBAR), PBM_GETPOS, 0, 0), WindowProgress::kBarRange);
    EXPECT_EQ(ControlText(Item(IDC_RUNPERCENT)), L"100\u00a0%");
    EXPECT_EQ(recorder->Now(), TaskbarProgress::State::none);
    EXPECT_EQ(ReadAll(Destination() + L"\\parte5.bin"), std::string(200000, 'p'));
}

// A plan that takes a while (a large folder on a slow share) shows that it
// is comparing: a bar that moves to and fro, the files compared so far, and
// the taskbar button busy; then the bar of the bytes.
TEST_F(WindowRun, ALongPlanShowsItIsComparing) {
    for (int i = 0; i < 40; ++i) WriteFile(root_ + L"\\origen\\f" + std::to_wstring(i) + L".txt", "f");
    Open(1);
    host_->compareDelayMs = 50;
    auto* recorder = new TaskbarRecorder;
    std::unique_ptr<TaskbarProgress> owned(recorder);
    window_->Progress().SetTaskbarMaker([&](HWND) { return std::move(owned); });
    SendMessageW(hwnd_, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    struct Sample {
        bool marquee, visible;
        std::wstring percent, status;
        TaskbarProgress::State taskbar;
    };
    std::vector<Sample> beforeCopies;
    host_->onWindowTick = [&] {
        if (host_->copies > 0) return;
        const HWND bar = Item(IDC_RUNBAR);
        beforeCopies.push_back({(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0,
                                IsWindowVisible(bar) != FALSE, ControlText(Item(IDC_RUNPERCENT)),
                                ControlText(Item(IDC_RUNTIMELEFT)), recorder->Now()});
    };

    Start();

    std::set<std::wstring> counts;
    for (const Sample& sample : beforeCopies) {
        if (!sample.visible) continue;
        EXPECT_TRUE(sample.marquee);
        EXPECT_EQ(sample.percent, L"");
        EXPECT_EQ(sample.status.rfind(L"Comparando\u2026", 0), 0u) << sample.status.size();
        EXPECT_EQ(sample.taskbar, TaskbarProgress::State::indeterminate);
        counts.insert(sample.status);
    }
    EXPECT_GE(counts.size(), 3u) << "the count compared did not move";
    EXPECT_FALSE(GetWindowLongPtrW(Item(IDC_RUNBAR), GWL_STYLE) & PBS_MARQUEE);
    EXPECT_EQ(SendMessageW(Item(IDC_RUNBAR), PBM_GETPOS, 0, 0), WindowProgress::kBarRange);
    EXPECT_EQ(ReadAll(Destination() + L"\\f39.txt"), "f");
}

// Moving the window runs a loop of the system's own on the window's
// thread: the run's texts still come, and its boxes too.
TEST_F(WindowRun, TheRunIsShownWhileTheWindowIsMoved) {
    for (int i = 0; i < 8; ++i) WriteFile(root_ + L"\\origen\\m" + std::to_wstring(i) + L".txt", "m");
    Open(1);
    host_->copyDelayMs = 150;
    const DWORD windowThread = GetCurrentThreadId();
    const HWND window = hwnd_;
    const HWND destino = Item(IDC_SPANDESTINO);
    std::set<std::wstring> seenWhileMoving;
    std::atomic<bool> moved{false};
    std::thread watcher;
    host_->onFirstCopy = [&] {
        PostMessageW(window, WM_SYSCOMMAND, SC_MOVE, 0);
        watcher = std::thread([&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            const ULONGLONG until = GetTickCount64() + 3000;
            while (GetTickCount64() < until) {
                if (GetGUIThreadInfo(windowThread, &info) && (info.flags & GUI_INMOVESIZE) != 0) {
                    moved = true;
                    break;
                }
                Sleep(10);
            }
            for (int i = 0; moved && i < 40; ++i) {
                wchar_t text[MAX_PATH] = {};
                DWORD_PTR got = 0;
                if (SendMessageTimeoutW(destino, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(text),
                                        SMTO_ABORTIFHUNG, 500, &got)) {
                    seenWhileMoving.insert(text);
                }
                Sleep(25);
            }
            PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageW(window, WM_KEYUP, VK_ESCAPE, 0xC0000000);
        });
    };

    Start();
    if (watcher.joinable()) watcher.join();

    if (!moved) GTEST_SKIP() << "no move loop here";
    EXPECT_GE(seenWhileMoving.size(), 3u) << "the labels froze while the window was moved";
    EXPECT_EQ(ReadAll(Destination() + L"\\m7.txt"), "m");
}

// The taskbar button, where Windows shows one: paused while the program asks
// whether to make the destination, moving with the bytes, red while the
// failure notice waits, and no progress once the run is over. The boxes are
// the real ones, answered from another thread.
TEST_F(WindowRun, TheTaskbarButtonShowsTheRunAndItsBoxes) {
    WriteFile(root_ + L"\\origen\\grande.bin", std::string(400000, 'x'));
    Open(1);
    RemoveTree(Destination());  // "Desea Crearlo?"
    // A source held open by a writer is not copied: the notice at the end.
    const HANDLE held = CreateFileW((Source() + L"dos.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto* recorder = new TaskbarRecorder;
    std::unique_ptr<TaskbarProgress> owned(recorder);
    window_->Progress().SetTaskbarMaker([&](HWND) { return std::move(owned); });
    SendMessageW(hwnd_, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    ASSERT_FALSE(owned) << "the window did not take its taskbar";

    host_->realBoxes = true;
    host_->copyDelayMs = 100;
    struct Asked {
        bool question;
        TaskbarProgress::State state;
    };
    std::vector<Asked> asked;
    std::atomic<bool> done{false};
    const DWORD windowThread = GetCurrentThreadId();
    std::thread answerer([&] {
        while (!done) {
            const HWND box = BoxOf(windowThread);
            if (!box) {
                Sleep(20);
                continue;
            }
            Sleep(100);  // the box has been up a while: the button shows it
            const bool question = GetDlgItem(box, IDYES) != nullptr;
            asked.push_back({question, recorder->Now()});
            PostMessageW(box, WM_COMMAND, question ? IDYES : IDOK, 0);
            while (!done && IsWindow(box) && IsWindowVisible(box)) Sleep(10);
        }
    });

    Start();
    done = true;
    answerer.join();
    CloseHandle(held);

    using State = TaskbarProgress::State;
    ASSERT_EQ(asked.size(), 2u) << "the question and the notice";
    EXPECT_TRUE(asked[0].question);
    EXPECT_EQ(asked[0].state, State::paused);
    EXPECT_FALSE(asked[1].question);
    EXPECT_EQ(asked[1].state, State::error);

    const std::vector<TaskbarRecorder::Call> calls = recorder->Calls();
    ASSERT_FALSE(calls.empty());
    std::uint64_t last = 0;
    std::set<std::uint64_t> normalValues;
    for (const TaskbarRecorder::Call& call : calls) {
        if (call.isState) continue;
        EXPECT_EQ(call.total, static_cast<std::uint64_t>(WindowProgress::kBarRange));
        EXPECT_GE(call.done, last) << "the button's progress went back";
        last = call.done;
        EXPECT_NE(call.state, State::none) << "a value would bring the progress back";
        if (call.state == State::normal) normalValues.insert(call.done);
    }
    EXPECT_GE(normalValues.size(), 2u) << "the button did not follow the run";
    EXPECT_TRUE(calls.back().isState);
    EXPECT_EQ(calls.back().state, State::none) << "progress left on the button";
}

}  // namespace
}  // namespace merovel::test
