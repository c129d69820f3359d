#include "app/WindowProgress.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "app/resource.h"
#include "backup/Texts.h"
#include "host/WindowThread.h"

namespace merovel {

namespace {

constexpr UINT_PTR kLabelTimer = 1;
constexpr ULONGLONG kLabelEveryMs = 2 * kWindowTickMs;  // 20 changes a second
// While bytes stall the time left still has to grow: looked at twice a second.
constexpr UINT_PTR kRunTimer = 2;
constexpr UINT kRunTimerMs = 500;
// A plan made at once shows nothing of itself; one that takes a while shows
// a moving bar and the files compared so far.
constexpr ULONGLONG kShowComparingAfterMs = 1000;
constexpr int kMarqueeMs = 30;

// In the order of ProgressLabel.
const int kProgressIds[] = {IDC_SPANFUENTE, IDC_SPANDESTINO, IDC_LBLNFILES, IDC_LBLNBYTES};
static_assert(static_cast<int>(ProgressLabel::spanFuente) == 0 &&
                  static_cast<int>(ProgressLabel::SpanDestino) == 1 &&
                  static_cast<int>(ProgressLabel::lblnfiles) == 2 &&
                  static_cast<int>(ProgressLabel::lblnbytes) == 3,
              "kProgressIds follows ProgressLabel");

const int kRunRowIds[] = {IDC_RUNBAR, IDC_RUNPERCENT, IDC_RUNTIMELEFT};

// How far the run is on the bar's range, by bytes, or by files where it has
// no bytes to copy; the end only once the run has ended, as the percentage.
int BarPosition(const ByteProgress& progress, int range) {
    if (progress.Ended()) return range;
    const bool byFiles = progress.plannedBytes <= 0;
    const long double done = byFiles ? static_cast<long double>(progress.doneFiles)
                                     : static_cast<long double>(std::max<std::int64_t>(progress.doneBytes, 0));
    const long double planned = byFiles ? static_cast<long double>(progress.plannedFiles)
                                        : static_cast<long double>(progress.plannedBytes);
    if (planned <= 0) return 0;
    return std::min(static_cast<int>(done / planned * range), range - 1);
}

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

// The copy pass writes the labels for every file: their handles and texts
// are kept. Run as administrator, the window would never hear from the
// shell that its taskbar button is made.
void WindowProgress::Attach(HWND window) {
    window_ = window;
    for (std::size_t i = 0; i < progress_.size(); ++i) {
        progress_[i].control = Item(kProgressIds[i]);
        progress_[i].text = WindowText(progress_[i].control);
        progress_[i].shown = progress_[i].text;
    }
    if (letMessageIn_) letMessageIn_(window_, TaskbarButtonCreatedMessage());
}

bool WindowProgress::OnTimer(UINT_PTR id) {
    if (id != kLabelTimer && id != kRunTimer) return false;
    ShowLabels(true);
    return true;
}

void WindowProgress::OnTaskbarButtonCreated() {
    taskbar_ = makeTaskbar_ ? makeTaskbar_(window_) : nullptr;
    taskbarShown_ = TaskbarProgress::State::none;
    ShowTaskbarState();
}

WindowProgress::ProgressText& WindowProgress::ProgressOf(ProgressLabel label) {
    return progress_[static_cast<std::size_t>(label)];
}

// The pass gives the labels a new text for every file, thousands a second
// when nothing changed. They are shown at most once per kLabelEveryMs, as
// fast as the eye can follow; a timer shows the last texts when the pass
// goes quiet. Text() answers with the last text given, shown or not.
void WindowProgress::SetText(ProgressLabel label, const std::wstring& text) {
    ProgressText& progress = ProgressOf(label);
    if (progress.text == text) return;
    progress.text = text;
    ShowLabels(false);
}

std::wstring WindowProgress::Text(ProgressLabel label) { return ProgressOf(label).text; }

// Paints what is pending now when the eye can take a change; otherwise the
// timer shows it shortly.
void WindowProgress::RepaintDestino() {
    ShowLabels(false);
    const ProgressText& destino = ProgressOf(ProgressLabel::SpanDestino);
    if (destino.shown == destino.text) RedrawWindow(destino.control, nullptr, nullptr, RDW_UPDATENOW);
}

void WindowProgress::ShowNow() { ShowLabels(true); }

// Only this function writes the progress labels. Returns whether they were
// brought up to date.
bool WindowProgress::ShowLabels(bool now) {
    const ULONGLONG tick = GetTickCount64();
    if (!now && tick - labelsShownAt_ < kLabelEveryMs) {
        if (!labelTimer_ && SetTimer(window_, kLabelTimer, static_cast<UINT>(kLabelEveryMs), nullptr) != 0) {
            labelTimer_ = true;
        }
        return false;
    }
    bool changed = false;
    for (ProgressText& progress : progress_) {
        if (progress.shown == progress.text) continue;
        if (SetWindowTextW(progress.control, progress.text.c_str())) progress.shown = progress.text;
        changed = true;
    }
    if (ShowRunProgress()) changed = true;
    if (changed) labelsShownAt_ = tick;
    if (labelTimer_) {
        KillTimer(window_, kLabelTimer);
        labelTimer_ = false;
    }
    return true;
}

// The pass tells its bytes every tick or so; they are shown with the labels,
// and timed by this thread's clock.
void WindowProgress::SetProgress(const ByteProgress& progress) {
    const ULONGLONG tick = GetTickCount64();
    if (!runShown_) {
        runShown_ = true;
        runStartedAt_ = tick;
        SendMessageW(Item(IDC_RUNBAR), PBM_SETRANGE32, 0, kBarRange);
        SetTimer(window_, kRunTimer, kRunTimerMs, nullptr);
    }
    runBytes_ = progress;
    timeLeft_.Add(RunMs(tick), progress.doneBytes, progress.plannedBytes);
    if (progress.Ended()) KillTimer(window_, kRunTimer);
    // The taskbar button changes with the row (ShowRunProgress), not before
    // it: a button already copying beside a bar still comparing says two things.
    ShowLabels(false);
}

std::int64_t WindowProgress::RunMs(ULONGLONG tick) const {
    return static_cast<std::int64_t>(tick - runStartedAt_);
}

bool WindowProgress::ComparingShown(ULONGLONG tick) const {
    return runBytes_.stage == RunStage::Comparing && tick - runStartedAt_ >= kShowComparingAfterMs;
}

// A bar that moves to and fro while the plan is made, the bytes after it.
void WindowProgress::ShowMarquee(bool on) {
    if (on == marquee_) return;
    const HWND bar = Item(IDC_RUNBAR);
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (on) {
        SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, kMarqueeMs);
    } else {
        SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        SendMessageW(bar, PBM_SETRANGE32, 0, kBarRange);
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(barShown_), 0);
    }
    marquee_ = on;
}

// What the time-left area says at each stage of the run.
std::wstring WindowProgress::StatusText() const {
    switch (runBytes_.stage) {
    case RunStage::Comparing:
        if (runBytes_.compared == 0) return texts::kComparing;
        return std::wstring(texts::kComparing) + L" " +
               host_.FormatNumber(static_cast<std::int64_t>(runBytes_.compared));
    case RunStage::Copying: return timeLeft_.Text();
    case RunStage::Finishing: return texts::kFinishing;
    case RunStage::Checking: return texts::kChecking;
    case RunStage::Ended: break;
    }
    return std::wstring();
}

// The bar never goes back, nor reaches its end before the run has ended;
// the time left is left out once it has. A plan that takes a while shows
// itself; one made at once shows nothing of itself.
bool WindowProgress::ShowRunProgress() {
    if (!runShown_) return false;
    const ULONGLONG tick = GetTickCount64();
    const bool comparing = runBytes_.stage == RunStage::Comparing;
    if (comparing && !ComparingShown(tick)) return false;
    bool changed = false;
    if (runBytes_.stage == RunStage::Copying) {
        timeLeft_.Add(RunMs(tick), runBytes_.doneBytes, runBytes_.plannedBytes);
    }
    ShowMarquee(comparing);
    if (!comparing) {
        const int position = std::max(barShown_, BarPosition(runBytes_, kBarRange));
        if (position != barShown_) {
            SendMessageW(Item(IDC_RUNBAR), PBM_SETPOS, static_cast<WPARAM>(position), 0);
            barShown_ = position;
            // A value given with no progress shown would show it again.
            if (taskbar_ && taskbarShown_ != TaskbarProgress::State::none &&
                taskbarShown_ != TaskbarProgress::State::indeterminate) {
                taskbar_->SetValue(static_cast<std::uint64_t>(position), kBarRange);
            }
            changed = true;
        }
    }
    const std::wstring percent = comparing ? std::wstring() : PercentText(runBytes_);
    if (percent != percentShown_ && SetWindowTextW(Item(IDC_RUNPERCENT), percent.c_str())) {
        percentShown_ = percent;
        changed = true;
    }
    const std::wstring status = StatusText();
    if (status != timeLeftShown_ && SetWindowTextW(Item(IDC_RUNTIMELEFT), status.c_str())) {
        timeLeftShown_ = status;
        changed = true;
    }
    // Shown once it has something to say, never an empty row.
    if (!rowVisible_) {
        for (int id : kRunRowIds) ShowWindow(Item(id), SW_SHOWNA);
        rowVisible_ = true;
    }
    ShowTaskbarState();
    return changed;
}

// A box that waits for the user holds the run: a question pauses the
// button's progress, a failure turns it red, until the box is answered. An
// answer given after lunch says nothing of how fast the copies go.
void WindowProgress::OnBoxWaiting(int buttons, bool waiting) {
    if (runShown_) {
        const std::int64_t now = RunMs(GetTickCount64());
        if (waiting) {
            timeLeft_.Hold(now);
        } else {
            timeLeft_.Resume(now);
        }
    }
    boxButtons_ = waiting ? buttons : -1;
    ShowTaskbarState();
}

void WindowProgress::ShowTaskbarState() {
    using State = TaskbarProgress::State;
    State state = State::none;
    if (runShown_ && !runBytes_.Ended()) {
        state = runBytes_.stage != RunStage::Comparing ? State::normal
                : ComparingShown(GetTickCount64()) ? State::indeterminate
                                                    : State::none;
    }
    if (boxButtons_ >= 0) state = (boxButtons_ & MB_TYPEMASK) == MB_YESNO ? State::paused : State::error;
    if (!taskbar_ || state == taskbarShown_) return;
    taskbar_->SetState(state);
    if (state != State::none && state != State::indeterminate) {
        taskbar_->SetValue(static_cast<std::uint64_t>(barShown_), kBarRange);
    }
    taskbarShown_ = state;
}

}  // namespace merovel
