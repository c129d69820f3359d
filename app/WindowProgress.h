#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/Taskbar.h"
#include "backup/ProgressView.h"
#include "backup/TimeLeft.h"
#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel {

// What the window shows of a run (its ProgressView): the four progress
// labels; the row below the animation with the bar, the percentage and the
// time left; the taskbar button. Timed by the window thread's clock.
class WindowProgress : public ProgressView {
public:
    explicit WindowProgress(HostServices& host) : host_(host) {}
    WindowProgress(const WindowProgress&) = delete;
    WindowProgress& operator=(const WindowProgress&) = delete;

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

    // Takes the window's progress controls, once they are made.
    void Attach(HWND window);

    // The window's messages for it.
    bool OnTimer(UINT_PTR id);
    void OnBoxWaiting(int buttons, bool waiting);
    void OnTaskbarButtonCreated();

    // ProgressView
    void SetText(ProgressLabel label, const std::wstring& text) override;
    std::wstring Text(ProgressLabel label) override;
    void RepaintDestino() override;
    void ShowNow() override;
    void SetProgress(const ByteProgress& progress) override;

private:
    // A progress label's control, the text last given to it and the text it shows.
    struct ProgressText {
        HWND control = nullptr;
        std::wstring text;
        std::wstring shown;
    };
    ProgressText& ProgressOf(ProgressLabel label);
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    bool ShowLabels(bool now);
    bool ShowRunProgress();
    std::int64_t RunMs(ULONGLONG tick) const;
    bool ComparingShown(ULONGLONG tick) const;
    void ShowMarquee(bool on);
    std::wstring StatusText() const;
    void ShowTaskbarState();

    HostServices& host_;
    HWND window_ = nullptr;
    std::array<ProgressText, 4> progress_;
    ULONGLONG labelsShownAt_ = 0;  // tick of the last change of the labels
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
};

}  // namespace merovel
