#include "app/MainWindow.h"

#include <commctrl.h>
#include <dbt.h>

#include <utility>

#include "app/Dpi.h"
#include "app/Settings.h"
#include "app/resource.h"
#include "backup/Texts.h"
#include "host/WindowThread.h"

namespace merovel {

namespace {

const wchar_t kClassName[] = L"frmbackup";

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
constexpr int kClientWidthTwips = 8430;
constexpr int kClientHeightTwips = 4860;
constexpr int kAnimationHeightTwips = 615;
// The bar's row, below the animation: a label's height and the gap above it.
constexpr int kRunBarTopTwips = 5520;
constexpr int kRunBarHeightTwips = 360;
constexpr int kTwipsPerInch = 1440;

// One control of the window. Positions are twips relative to the container:
// the window itself, or one of the two frames.
struct ControlSpec {
    int id;
    const wchar_t* className;  // null: made by its location-list wrapper
    DWORD style;
    DWORD exStyle;
    const wchar_t* text;
    int container;  // 0 for the window, else the frame's id
    int left, top, width, height;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTabStop = WS_TABSTOP | WS_GROUP;
constexpr DWORD kLabel = kChild | WS_CLIPSIBLINGS | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kPathLabel = kLabel | SS_PATHELLIPSIS;
constexpr DWORD kField = kChild | kTabStop | ES_AUTOHSCROLL;
constexpr DWORD kFrame = kChild | WS_CLIPSIBLINGS | BS_GROUPBOX;
// Shown once a run has bytes to tell.
constexpr DWORD kRunLabel = WS_CHILD | WS_CLIPSIBLINGS | SS_NOPREFIX | SS_CENTERIMAGE;

// Created in this order, which is the keyboard order of the tab stops. Each
// field's label comes right before it: that is where a screen reader looks
// for the name of an edit control.
const ControlSpec kControls[] = {
    {IDC_LABEL1_0, L"Static", kLabel, 0, texts::kSourceLabel, 0, 120, 120, 855, 255},
    {IDC_TXTFIELDS_0, L"Edit", kField, WS_EX_CLIENTEDGE, L"", 0, 120, 360, 6375, 285},
    {IDC_LABEL1_1, L"Static", kLabel, 0, texts::kDestinationLabel, 0, 120, 720, 735, 255},
    {IDC_TXTFIELDS_1, L"Edit", kField, WS_EX_CLIENTEDGE, L"", 0, 120, 960, 6375, 285},
    {IDC_CMDINICIAR, L"Button", kChild | kTabStop | BS_PUSHBUTTON, 0, texts::kStart, 0,
     7080, 240, 1215, 375},
    {IDC_CMDCANCELAR, L"Button", kChild | kTabStop | BS_PUSHBUTTON, 0, texts::kCancel, 0,
     7080, 720, 1215, 375},
    {IDC_DRIVE1, nullptr, 0, 0, nullptr, IDC_FRMUBICACION, 120, 240, 4215, 315},
    {IDC_DIR1, nullptr, 0, 0, nullptr, IDC_FRMUBICACION, 120, 600, 4215, 1890},
    {IDC_FILE1, nullptr, 0, 0, nullptr, IDC_FRMUBICACION, 4440, 600, 3735, 1845},
    {IDC_ANIMATION1, ANIMATE_CLASSW, kChild | WS_CLIPSIBLINGS | ACS_TRANSPARENT | ACS_CENTER, 0,
     nullptr, 0,
     1560, 4800, 5055, kAnimationHeightTwips},
    {IDC_FRMINFO, L"Button", kFrame, 0, texts::kInformation, 0, 120, 3960, 8175, 855},
    {IDC_LBLNBYTES, L"Static", kLabel, 0, L"0", IDC_FRMINFO, 1320, 480, 1095, 255},
    {IDC_LABEL6, L"Static", kLabel, 0, texts::kBytesLabel, IDC_FRMINFO, 240, 480, 855, 255},
    {IDC_LBLNFILES, L"Static", kLabel, 0, L"0", IDC_FRMINFO, 1320, 240, 1095, 255},
    {IDC_LABEL5, L"Static", kLabel, 0, texts::kFilesLabel, IDC_FRMINFO, 120, 240, 975, 255},
    {IDC_FRMUBICACION, L"Button", kFrame, 0, texts::kLocation, 0, 0, 1320, 8295, 2655},
    {IDC_TXTPATTERN, L"Edit", kField, WS_EX_CLIENTEDGE, L"*.*", IDC_FRMUBICACION,
     4440, 240, 3735, 285},
    {IDC_SPANFUENTE, L"Static", kPathLabel, 0, L"...", IDC_FRMINFO, 2760, 240, 5295, 255},
    {IDC_SPANDESTINO, L"Static", kPathLabel, 0, L"....", IDC_FRMINFO, 2760, 480, 5295, 255},
    // The row the run adds below the animation: from the frames' left edge
    // to their right one, as high as a label.
    {IDC_RUNBAR, PROGRESS_CLASSW, WS_CHILD | WS_CLIPSIBLINGS, 0, nullptr, 0,
     120, kRunBarTopTwips, 5535, 255},
    {IDC_RUNPERCENT, L"Static", kRunLabel | SS_LEFT, 0, L"", 0, 5760, kRunBarTopTwips, 735, 255},
    {IDC_RUNTIMELEFT, L"Static", kRunLabel | SS_RIGHT, 0, L"", 0, 6600, kRunBarTopTwips, 1695, 255},
};

// The field labels, each with its field, whose top it overlaps by a pixel or
// more.
const struct {
    int label;
    int field;
} kFieldLabels[] = {{IDC_LABEL1_0, IDC_TXTFIELDS_0}, {IDC_LABEL1_1, IDC_TXTFIELDS_1}};

const ControlSpec& SpecOf(int id) {
    for (const ControlSpec& spec : kControls) {
        if (spec.id == id) return spec;
    }
    return kControls[0];
}

int Scale(int twips, UINT dpi) { return MulDiv(twips, static_cast<int>(dpi), kTwipsPerInch); }

RECT PixelRect(const ControlSpec& spec, UINT dpi) {
    int left = spec.left;
    int top = spec.top;
    if (spec.container != 0) {
        const ControlSpec& frame = SpecOf(spec.container);
        left += frame.left;
        top += frame.top;
    }
    return {Scale(left, dpi), Scale(top, dpi), Scale(left + spec.width, dpi),
            Scale(top + spec.height, dpi)};
}

RECT WindowRectForClient(int width, int height, UINT dpi) {
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
    RECT rect = {0, 0, width, height};
    if (!adjustForDpi || !adjustForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi)) {
        AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
    }
    return rect;
}

// The system's message font at the given DPI.
HFONT CreateMessageFont(UINT dpi) {
    using SpiForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto spiForDpi = User32Function<SpiForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!spiForDpi || !spiForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
        metrics.cbSize = sizeof(metrics);
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
            return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        }
        metrics.lfMessageFont.lfHeight =
            MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
    }
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, kClassName, &existing)) return;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MEROVEL), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MEROVEL), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
}

}  // namespace

MainWindow::MainWindow(HostServices& host, LocationQueries& locations)
    : host_(host), locations_(host, locations), progress_(host) {}

MainWindow::~MainWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

HWND MainWindow::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterWindowClass(instance, &MainWindow::WindowProc);
    CreateWindowExW(kWindowExStyle, kClassName, texts::kCaption, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!hwnd_) return nullptr;

    // Client area at its design size, centred on the work area.
    const RECT frame = WindowRectForClient(Scale(kClientWidthTwips, dpi_),
                                           Scale(kClientHeightTwips, dpi_), dpi_);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        work = monitor.rcWork;
    }
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return hwnd_;
}

// Win32 frames must never be unwound through: a handler's failure stops here.
// A host error nobody handled gets the classic treatment, its message and the
// end of the process; anything else is held for the code that pumped the message.
// The location handlers catch their own host errors.
LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    try {
        try {
            return self->HandleMessage(message, wParam, lParam);
        } catch (const HostError& error) {
            self->Unhandled(error.number());
        }
    } catch (...) {
        self->Hold(std::current_exception());
    }
    return 0;
}

void MainWindow::Hold(std::exception_ptr failure) {
    if (!pending_) pending_ = std::move(failure);
}

void MainWindow::RethrowPending() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

void MainWindow::Unhandled(int number) {
    host_.ShowMessage(host_.ErrorText(number), kButtonsOk);
    host_.EndProcess(kExitStopped);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TaskbarButtonCreatedMessage() && message != 0) {
        progress_.OnTaskbarButtonCreated();
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        dpi_ = WindowDpi(hwnd_);
        CreateControls();
        Layout();
        return 0;
    case WM_COMMAND:
        if (lParam != 0) OnCommand(wParam, lParam);
        return 0;
    case WM_ACTIVATE:
        // Keep the focused control across deactivation; DefWindowProc then
        // gives the focus to the window, which hands it back in WM_SETFOCUS.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
        }
        break;
    case WM_SETFOCUS:
        if (lastFocus_ && IsWindowVisible(lastFocus_) && IsWindowEnabled(lastFocus_)) {
            SetFocus(lastFocus_);
            return 0;
        }
        break;
    case WM_CLOSE:
        Form_Unload();
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_MEASUREITEM:  // also while Dir1 is being created
        if (locations_.Dir1.OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return TRUE;
        break;
    case WM_TIMER:
        if (progress_.OnTimer(wParam)) return 0;
        break;
    case kBoxWaitingMessage:
        progress_.OnBoxWaiting(static_cast<int>(wParam), lParam != 0);
        return 0;
    case WM_DRAWITEM:
        if (locations_.Dir1.OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
        break;
    case WM_DEVICECHANGE:
        // A stick plugged in or pulled out, a drive letter mapped or let go.
        // During a run the lists keep what the run started with.
        if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && !locationsLocked_) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
                locations_.Drive1.Refresh();
            }
        }
        return TRUE;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void MainWindow::CreateControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const ControlSpec& spec : kControls) {
        if (LocationList* list = locations_.ListOf(spec.id)) {
            list->Create(hwnd_, spec.id, PixelRect(spec, dpi_), font_.get());
        } else {
            CreateWindowExW(spec.exStyle, spec.className, spec.text, spec.style, 0, 0, 0, 0, hwnd_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
        }
    }
    locations_.Attach(hwnd_, [this](std::exception_ptr failure) { Hold(std::move(failure)); });
    progress_.Attach(hwnd_);
    // The frames only draw a border around their controls: keep them beneath.
    // The animation area goes lowest, so the border it touches stays drawn.
    for (int id : {IDC_FRMUBICACION, IDC_FRMINFO, IDC_ANIMATION1}) {
        SetWindowPos(Item(id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    lastFocus_ = locations_.TxtFields(0);
}

// Places every control at its design rectangle for the current DPI.
void MainWindow::Layout() {
    FontHandle font(CreateMessageFont(dpi_));
    for (const ControlSpec& spec : kControls) {
        SendMessageW(Item(spec.id), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    font_ = std::move(font);  // the old font is released once no control uses it

    for (const ControlSpec& spec : kControls) {
        const RECT r = PixelRect(spec, dpi_);
        if (LocationList* list = locations_.ListOf(spec.id)) {
            list->Move(r);  // each list measures itself again for the new font
        } else {
            SetWindowPos(Item(spec.id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // A label lies above its field (it comes before it), so it would paint
    // over the field's top border: its region ends where the field begins.
    for (const auto& pair : kFieldLabels) {
        const RECT label = PixelRect(SpecOf(pair.label), dpi_);
        const RECT field = PixelRect(SpecOf(pair.field), dpi_);
        HRGN region = nullptr;
        if (label.bottom > field.top) {
            region = CreateRectRgn(0, 0, label.right - label.left, field.top - label.top);
        }
        if (!SetWindowRgn(Item(pair.label), region, TRUE) && region) DeleteObject(region);
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

void MainWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const bool clicked = HIWORD(wParam) == BN_CLICKED;
    if (id == IDC_CMDCANCELAR && clicked) return CmdCancelar_Click();
    // Input a locked control still gets (posted to it, say) changes nothing.
    if (locationsLocked_) return;
    if (id == IDC_CMDINICIAR && clicked) return CmdIniciar_Click(*this, host_);
    locations_.OnCommand(wParam, lParam);
}

void MainWindow::CmdCancelar_Click() { host_.EndProcess(kExitStopped); }

void MainWindow::Form_Unload() { host_.EndProcess(kExitStopped); }

void MainWindow::Form_Load(int showCommand) {
    Prefill prefill;
    Skip([&] { prefill = ReadPrefill(host_, Linea); });
    const HWND source = locations_.TxtFields(0);
    if (prefill.fromCommandLine) {
        SetWindowTextW(source, prefill.source.c_str());
        SetWindowTextW(locations_.TxtFields(1), prefill.destination.c_str());
    }
    // Focus before the first paint, so the frame already names the source.
    lastFocus_ = source;
    ShowWindow(hwnd_, showCommand);
    SetFocus(source);
    UpdateWindow(hwnd_);
}

void MainWindow::SetCaption(const std::wstring& caption) { SetWindowTextW(hwnd_, caption.c_str()); }

int MainWindow::HeightTwips() {
    RECT r;
    GetWindowRect(hwnd_, &r);
    return MulDiv(r.bottom - r.top, kTwipsPerInch, static_cast<int>(dpi_));
}

void MainWindow::SetHeightTwips(int twips) {
    RECT r;
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, Scale(twips, dpi_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The design height: the run grows the window by the same amount at any DPI.
int MainWindow::AnimationHeightTwips() { return kAnimationHeightTwips; }

int MainWindow::RunBarHeightTwips() { return kRunBarHeightTwips; }

void MainWindow::DisableStart() {
    const HWND start = Item(IDC_CMDINICIAR);
    // A disabled control cannot keep the focus: hand it on as Tab would.
    if (GetFocus() == start) SetFocus(GetNextDlgTabItem(hwnd_, start, FALSE));
    EnableWindow(start, FALSE);
}

void MainWindow::PlayClip(const std::wstring& path) {
    const HWND animation = Item(IDC_ANIMATION1);
    SetWindowLongPtrW(animation, GWL_STYLE, GetWindowLongPtrW(animation, GWL_STYLE) | ACS_AUTOPLAY);
    if (!SendMessageW(animation, ACM_OPENW, 0, reinterpret_cast<LPARAM>(path.c_str()))) {
        throw HostError(err::kFileNotFound);
    }
    if (!SendMessageW(animation, ACM_ISPLAYING, 0, 0)) {
        SendMessageW(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    }
}

// The focus leaves a list it was in for Cancel, which stays live.
void MainWindow::LockLocations() {
    locationsLocked_ = true;
    locations_.Lock(Item(IDC_CMDCANCELAR));
}

void MainWindow::GuardaDatos(const std::wstring& destination) {
    merovel::GuardaDatos(host_, destination);
}

}  // namespace merovel
