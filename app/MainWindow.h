#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "app/LocationPicker.h"
#include "app/WindowProgress.h"
#include "backup/RunControl.h"
#include "host/Win32.h"

namespace merovel {

class LocationQueries;

// The program's only window (frmbackup): it makes its controls, lays them
// out for its DPI and passes its messages to the part they concern: the
// locations, the run's progress, the buttons.
class MainWindow : public RunWindow {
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

    LocationPicker& Locations() { return locations_; }
    const LocationPicker& Locations() const { return locations_; }
    std::wstring Linea;  // line read from the settings file

    // RunWindow
    std::wstring FieldText(int index) override { return locations_.FieldText(index); }
    void SetCaption(const std::wstring& caption) override;
    int HeightTwips() override;
    void SetHeightTwips(int twips) override;
    int AnimationHeightTwips() override;
    int RunBarHeightTwips() override;
    void DisableStart() override;
    FileNameHolder& CommonDialog1() override { return commonDialog1_; }
    void PlayClip(const std::wstring& path) override;
    WindowProgress& Progress() override { return progress_; }
    RunTotals& Totals() override { return totals_; }
    Lista& Parametros() override { return parametros_; }
    void LockLocations() override;
    void GuardaDatos(const std::wstring& destination) override;

private:
    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Hold(std::exception_ptr failure);
    void Unhandled(int number);

    void CreateControls();
    void Layout();
    void OnCommand(WPARAM wParam, LPARAM lParam);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void CmdCancelar_Click();
    void Form_Unload();

    HostServices& host_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    FontHandle font_;
    HWND lastFocus_ = nullptr;
    std::exception_ptr pending_;
    bool locationsLocked_ = false;  // a run has started: only Cancel is served

    LocationPicker locations_;
    WindowProgress progress_;
    RunTotals totals_;  // TotalArchivos and TotalBytes
    Lista parametros_;
    FileNameHolder commonDialog1_;
};

}  // namespace merovel
