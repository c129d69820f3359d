#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "app/DirList.h"
#include "app/DriveList.h"
#include "app/FileList.h"
#include "app/Taskbar.h"
#include "backup/RunControl.h"
#include "backup/TimeLeft.h"
#include "host/Win32.h"

namespace merovel {

class LocationQueries;

// The program's only window (frmbackup): location fields, buttons, location
// lists, progress texts and the animation area.
class MainWindow : public RunWindow, public ProgressView {
public:
    MainWindow(HostServices& host, LocationQueries& locations);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, hidden; null on failure.
    HWND Create();
    HWND Handle() const { return hwnd_; }
    HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
    UINT Dpi() const { return dpi_; }

    // Prefills the fields from the command line and shows the window.
    void Form_Load(int showCommand = SW_SHOWNORMAL);

    // A handler's exception is held at the window procedure (it must not
    // unwind through system code) and rethrown here by whoever pumped the
    // message.
    void RethrowPending();

    std::int16_t CampoActivo = 0;  // the location field that last had the focus
    std::wstring Linea;            // line read from the settings file

    // The location lists. Their own setters raise no events: the handlers
    // below call one another as the lists' changes would.
    DriveList Drive1;
    DirList Dir1;
    FileList File1;

    // RunWindow
    std::wstring FieldText(int index) override;
    void SetCaption(const std::wstring& caption) override;
    int HeightTwips() override;
    void SetHeightTwips(int twips) override;
    int AnimationHeightTwips() override;
    int RunBarHeightTwips() override;
    void DisableStart() override;
    FileNameHolder& CommonDialog1() override { return commonDialog1_; }
    void PlayClip(const std::wstring& path) override;
    ProgressView& Progress() override { return *this; }
    RunTotals& Totals() override { return totals_; }
    Lista& Parametros() override { return parametros_; }
    void LockLocations() override;
    void GuardaDatos(const std::wstring& destination) override;

    // ProgressView
    void SetText(ProgressLabel label, const std::wstring& text) override;
    std::wstring Text(ProgressLabel label) override;
    void RepaintDestino() override;
    void ShowNow() override;
    void SetProgress(const ByteProgress& progress) override;

    // The bar's range: bytes are mapped onto it, so any total fits.
    static constexpr int kBarRange = 10000;

    // Where the taskbar button's progress comes from once the shell has made
    // the button; the system's own unless replaced before the window is made.
    using TaskbarMaker = std::function<std::unique_ptr<TaskbarProgress>(HWND)>;
    void SetTaskbarMaker(TaskbarMaker maker) { makeTaskbar_ = std::move(maker); }
    // What lets the shell's message through to the window when it runs
    // elevated; the system's own unless replaced before the window is made.
    using MessageOpener = std::function<void(HWND, UINT)>;
    void SetMessageOpener(MessageOpener opener) { letMessageIn_ = std::move(opener); }

private:
    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Unhandled(int number);

    template <class Body>
    void WithoutPolicy(Body&& body);
    template <class Body>
    void HoldFailure(Body&& body) noexcept;

    void CreateControls();
    LocationList* ListOf(int id);
    void Layout();
    void OnCommand(WPARAM wParam, LPARAM lParam);
    void OnDpiChanged(UINT dpi, const RECT& suggested);

    void CmdCancelar_Click();
    void Form_Unload();
    void TxtFields_GotFocus(int Index);
    void Drive1_Change();
    void Drive1_KeyPress(int KeyAscii);
    void Dir1_Change();
    void Dir1_KeyPress(int KeyAscii);
    void Dir1_DblClick();
    void File1_Click();
    void TxtPattern_Change();

    HWND TxtFields(int index) const;

    // A progress label's control and the text last given to it.
    // A progress label's control, the text last given to it and the text it shows.
    struct ProgressText {
        HWND control = nullptr;
        std::wstring text;
        std::wstring shown;
    };
    bool ShowLabels(bool now);
    bool ShowRunProgress();
    std::int64_t RunMs(ULONGLONG tick) const;
    bool ComparingShown(ULONGLONG tick) const;
    void ShowMarquee(bool on);
    std::wstring StatusText() const;
    void OnBoxWaiting(int buttons, bool waiting);
    void ShowTaskbarState();
    ProgressText& ProgressOf(ProgressLabel label);

    HostServices& host_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    FontHandle font_;
    HWND lastFocus_ = nullptr;
    std::exception_ptr pending_;
    bool inPatternChange_ = false;
    bool locationsLocked_ = false;  // a run has started: only Cancel is served
    std::array<ProgressText, 4> progress_;
    unsigned long long labelsShownAt_ = 0;  // tick of the last change of the labels
    bool labelTimer_ = false;

    // The run's bar, percentage and time left, below the animation.
    ByteProgress runBytes_;
    bool runShown_ = false;  // the first bytes have come
    bool rowVisible_ = false;
    ULONGLONG runStartedAt_ = 0;
    bool marquee_ = false;
    int barShown_ = 0;
    std::wstring percentShown_, timeLeftShown_;
    TimeLeft timeLeft_;

    TaskbarMaker makeTaskbar_ = MakeSystemTaskbar;
    MessageOpener letMessageIn_ = LetShellMessageIn;
    std::unique_ptr<TaskbarProgress> taskbar_;
    TaskbarProgress::State taskbarShown_ = TaskbarProgress::State::none;
    int boxButtons_ = -1;  // the buttons of the box waiting for the user, if any

    RunTotals totals_;  // TotalArchivos and TotalBytes
    Lista parametros_;
    FileNameHolder commonDialog1_;
};

// What the whole process needs before any window or drive is touched.
void StartProcess();

// Pumps messages for the window, dialog keys included, until WM_QUIT.
int RunMessageLoop(MainWindow& window);

}  // namespace merovel
