#pragma once

#include <string>

#include "backup/ProgressView.h"
#include "backup/RunTotals.h"
#include "helpers/Paths.h"
#include "host/HostServices.h"

namespace merovel {

// Holds a file name and a filter, as a common dialog would; never shown.
struct FileNameHolder {
    std::wstring Filter;
    std::wstring FileName;
};

// What the start button's run needs from the window.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    virtual std::wstring FieldText(int index) = 0;  // TxtFields(index)
    virtual void SetCaption(const std::wstring& caption) = 0;
    virtual int HeightTwips() = 0;  // outer height of the window
    virtual void SetHeightTwips(int twips) = 0;
    virtual int AnimationHeightTwips() = 0;
    // The run's bar below the animation; a window without one grows less.
    virtual int RunBarHeightTwips() { return 0; }
    virtual void DisableStart() = 0;
    virtual FileNameHolder& CommonDialog1() = 0;
    // Switches Animation1 to automatic play and opens the clip; throws
    // HostError when the clip cannot be opened.
    virtual void PlayClip(const std::wstring& path) = 0;
    virtual ProgressView& Progress() = 0;
    virtual RunTotals& Totals() = 0;
    virtual Lista& Parametros() = 0;
    // Keeps the location fields and lists as they are for the rest of the
    // process; Cancel and closing the window stay live.
    virtual void LockLocations() = 0;
    // Stores the destination, as typed, in the settings file.
    virtual void GuardaDatos(const std::wstring& destination) = 0;
};

// The whole run, from the start button to the end of the process.
void CmdIniciar_Click(RunWindow& window, HostServices& host);

// Disables the start button and runs the copy pass.
void CargarArchivos(RunWindow& window, HostServices& host);

}  // namespace merovel
