#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "backup/RunControl.h"
#include "host/Win32.h"

namespace merovel {

// The program's only window (frmbackup): location fields, buttons, location
// lists, progress texts and the animation area.
class MainWindow : public RunWindow, public ProgressView {
public:
    explicit MainWindow(HostServices& host);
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

    // RunWindow
    std::wstring FieldText(int index) override;
    void SetCaption(const std::wstring& caption) override;
    int HeightTwips() override;
    void SetHeightTwips(int twips) override;
    int AnimationHeightTwips() override;
    void DisableStart() override;
    FileNameHolder& CommonDialog1() override { return commonDialog1_; }
    void PlayClip(const std::wstring& path) override;
    ProgressView& Progress() override { return *this; }
    RunTotals& Totals() override { return totals_; }
    Lista& Parametros() override { return parametros_; }
    void GuardaDatos() override;

    // ProgressView
    void SetText(ProgressLabel label, const std::wstring& text) override;
    std::wstring Text(ProgressLabel label) override;
    void RepaintDestino() override;

private:
    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Unhandled(int number);

    void CreateControls();
    void Layout();
    void OnCommand(int id, int code);
    void OnDpiChanged(UINT dpi, const RECT& suggested);

    void CmdCancelar_Click();
    void Form_Unload();
    void TxtFields_GotFocus(int Index);

    HWND TxtFields(int index) const;

    HostServices& host_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    FontHandle font_;
    HWND lastFocus_ = nullptr;
    std::exception_ptr pending_;

    RunTotals totals_;  // TotalArchivos and TotalBytes
    Lista parametros_;
    FileNameHolder commonDialog1_;
};

// Pumps messages for the window, dialog keys included, until WM_QUIT.
int RunMessageLoop(MainWindow& window);

}  // namespace merovel
