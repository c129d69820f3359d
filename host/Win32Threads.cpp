#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "host/Win32CopyBatch.h"
#include "host/Win32Runner.h"
#include "host/WindowThread.h"

// The program's threads, and the one way the window's thread waits.
//
// | thread | what it does | what it may touch |
// |---|---|---|
// | the window's | serves the window, shows the pass's texts and every message box; waits for a pass or a list's reader in ServeWindowUntil, and nowhere else but the program's message loop | the window; the host while no pass runs, and then the boxes a pass hands it |
// | a pass's worker (PassRunner::Run) | the copy pass; hands its boxes to the window's thread (OnWindowThread); YieldEvents does nothing there | the host and the file system, never a window |
// | the flushers (CopyBatch::Flushers) | flush the copies of a batch side by side, while the pass's worker waits | the copies of the batch given them, and nothing else of the host |
// | the early flush (CopyBatch::EarlyFlush) | flushes a large copy while it is written | the handle it is given |
// | a list's reader (RunServingWindow) | reads the drives or a folder for the location lists | the file system (host/LocationQueries.h) and what the list lends it until it ends |
//
// On Windows every call on a file handle opened without FILE_FLAG_OVERLAPPED
// waits for the one before it, and a flush holds its file until the device
// has taken it all: seconds on a USB stick, a minute on a share that stalls.
// So the window's thread makes no such call during a run: it serves the
// window and shows the pass's texts, and the pass runs on a worker.

namespace merovel {

using namespace win32;

namespace {

struct WorkerStart {
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
};

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

// A long run must not be cut short by the system going to sleep; the
// display may still turn off. Asked of the thread that waits for the whole
// run, and given back however the run ends (a process that ends gives it
// back too). held is set meanwhile, for the boxes shown on that thread.
class KeepAwake {
public:
    explicit KeepAwake(bool& held) : held_(held) {
        SetThreadExecutionState(kAwake);
        held_ = true;
    }
    ~KeepAwake() {
        held_ = false;
        SetThreadExecutionState(ES_CONTINUOUS);
    }
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

private:
    bool& held_;
};

// The wait a thread timer serves while a modal loop of the system holds the
// window's thread away from it: the window moved or sized, a menu open. Such
// a loop dispatches the thread's timers, and nothing else of ours.
struct TimerServed {
    const WindowWait* wait = nullptr;
    std::exception_ptr failure;  // held for the wait, past the system's code
};
thread_local TimerServed* timerServed = nullptr;

void CALLBACK ServeFromTimer(HWND, UINT, UINT_PTR, DWORD) {
    TimerServed* served = timerServed;
    if (served == nullptr || served->failure) return;
    try {
        const WindowWait& wait = *served->wait;
        if (wait.call != nullptr && WaitForSingleObject(wait.call, 0) == WAIT_OBJECT_0 && wait.onCall) {
            wait.onCall();
        }
        if (wait.onTick) wait.onTick();
    } catch (...) {
        served->failure = std::current_exception();
    }
}

DWORD WINAPI WorkerMain(LPVOID start) {
    auto* worker = static_cast<WorkerStart*>(start);
    try {
        (*worker->work)();
    } catch (...) {
        worker->failure = std::current_exception();
    }
    return 0;
}

}  // namespace

std::optional<int> ServeMessages(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
        if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return std::nullopt;
}

void ServeWindowUntil(HANDLE done, const WindowWait& wait) {
    // Not ours to take: the message loop outside must still see it.
    struct QuitSeen {
        std::optional<int> code;
        ~QuitSeen() {
            if (code) PostQuitMessage(*code);
        }
    } quit;
    // A modal loop the window enters meanwhile is served by a timer of the
    // thread, which it does dispatch.
    struct Timer {
        TimerServed served;
        TimerServed* outer = timerServed;
        UINT_PTR id = 0;
        explicit Timer(const WindowWait& wait) {
            served.wait = &wait;
            timerServed = &served;
            id = SetTimer(nullptr, 0, kWindowTickMs, ServeFromTimer);
        }
        ~Timer() {
            if (id != 0) KillTimer(nullptr, id);
            timerServed = outer;
        }
    } timer(wait);
    const HANDLE handles[2] = {done, wait.call};
    const DWORD count = wait.call != nullptr ? 2 : 1;
    for (;;) {
        if (timer.served.failure) std::rethrow_exception(std::exchange(timer.served.failure, nullptr));
        // MWMO_INPUTAVAILABLE: input already seen but not yet taken wakes it too.
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, handles, kWindowTickMs, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) {
            if (timer.served.failure) std::rethrow_exception(timer.served.failure);
            return;
        }
        if (woke == WAIT_FAILED) {
            WaitForSingleObject(done, INFINITE);
            return;
        }
        if (count == 2 && woke == WAIT_OBJECT_0 + 1) {
            if (wait.onCall) wait.onCall();
        } else if (woke == WAIT_OBJECT_0 + count) {
            if (const std::optional<int> code = ServeMessages(wait.dialog)) quit.code = code;
        }
        if (wait.onTick) wait.onTick();
    }
}

bool RunServingWindow(const std::function<void()>& work, const WindowWait& wait,
                      const std::function<void(HANDLE)>& running) {
    WorkerStart start;
    start.work = &work;
    Handle thread(CreateThread(nullptr, 0, WorkerMain, &start, CREATE_SUSPENDED, nullptr));
    if (!thread) return false;
    struct Ended {
        const std::function<void(HANDLE)>& running;
        ~Ended() {
            if (running) running(nullptr);
        }
    } ended{running};
    if (running) running(thread.get());
    ResumeThread(thread.get());
    try {
        ServeWindowUntil(thread.get(), wait);
    } catch (...) {
        // The thread still uses work and what it holds: they go only once it is done.
        WaitForSingleObject(thread.get(), INFINITE);
        throw;
    }
    if (start.failure) std::rethrow_exception(start.failure);
    return true;
}

bool PassRunner::OffWindow() const {
    return worker_ != nullptr && GetCurrentThreadId() != windowThread_;
}

void PassRunner::Run(const std::function<void()>& work, const std::function<void()>& onWindow) {
    if (worker_ != nullptr) {  // already away from the window
        work();
        return;
    }
    if (!callReady_) callReady_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!callDone_) callDone_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!callReady_ || !callDone_) FailLast();
    KeepAwake awake(keepingAwake_);
    windowThread_ = GetCurrentThreadId();
    WindowWait wait;
    wait.dialog = window_;
    wait.call = callReady_.get();
    // Whatever a message handler threw stays with the window; this wait
    // must go on until the worker is done with what it was given.
    const auto deliver = [&] {
        try {
            onWindow();
        } catch (...) {
        }
    };
    // A box asks about what the labels show: they are brought up to date
    // first, not at the next tick, which comes only once it is answered.
    wait.onCall = [&] {
        deliver();
        (*call_)();
        SetEvent(callDone_.get());
    };
    wait.onTick = deliver;
    if (!RunServingWindow(work, wait, [&](HANDLE thread) { worker_ = thread; })) FailLast();
}

// A box nobody answers, a laptop left with "Desea Crearlo?" on screen, must
// not keep the system up all night: the run's request is let go while the
// user is waited for, and asked again once the box is answered. Only on the
// thread that asked, the window's, where every box is shown.
void PassRunner::LetSleepDuring(const std::function<void()>& wait) {
    if (!keepingAwake_ || GetCurrentThreadId() != windowThread_) {
        wait();
        return;
    }
    struct AskAgain {
        ~AskAgain() { SetThreadExecutionState(kAwake); }
    };
    SetThreadExecutionState(ES_CONTINUOUS);
    const AskAgain again;
    wait();
}

// Message boxes belong to the window's thread: there they are modal to the
// window and a screen reader finds them where it expects.
void PassRunner::OnWindowThread(const std::function<void()>& call) {
    if (!OffWindow()) {
        call();
        return;
    }
    std::exception_ptr failure;
    const std::function<void()> guarded = [&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    call_ = &guarded;
    SetEvent(callReady_.get());
    WaitForSingleObject(callDone_.get(), INFINITE);
    call_ = nullptr;
    if (failure) std::rethrow_exception(failure);
}

// Every copy not yet flushed and stamped is open with delete-on-close, so
// ending the process, however it ends, takes those copies with it. The pass
// may be waiting on a device that never answers: its thread is not waited
// for, and nothing of the process runs after this (ExitProcess would run the
// libraries' detach code, which could wait on a lock the worker holds).
void PassRunner::EndRunningPass(int exitCode) {
    if (worker_ == nullptr) return;
    CancelSynchronousIo(worker_);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

CopyBatch::Flushers::Flushers(CopyCalls& calls, std::size_t most) : calls_(calls) {
    done_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done_) return;
    for (std::size_t i = 0; i < most; ++i) {
        // Each thread gets its own event at its start, at an address that
        // never moves.
        auto worker = std::make_unique<Worker>();
        worker->owner = this;
        worker->go.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!worker->go) break;
        worker->thread.reset(CreateThread(nullptr, 0, Main, worker.get(), 0, nullptr));
        if (!worker->thread) break;
        workers_.push_back(std::move(worker));
    }
}

CopyBatch::Flushers::~Flushers() {
    stopping_ = true;
    for (auto& worker : workers_) SetEvent(worker->go.get());
    for (auto& worker : workers_) WaitForSingleObject(worker->thread.get(), INFINITE);
}

DWORD WINAPI CopyBatch::Flushers::Main(LPVOID self) {
    auto* worker = static_cast<Worker*>(self);
    Flushers& flushers = *worker->owner;
    for (;;) {
        if (WaitForSingleObject(worker->go.get(), INFINITE) != WAIT_OBJECT_0) return 1;
        if (flushers.stopping_) return 0;
        flushers.Work(worker->buffer);
    }
}

// Flushed, then read back: what the device returns is what it holds, or
// what it will claim to hold until it is read again.
void CopyBatch::Flushers::Finish(FinishedCopy& copy, AlignedBuffer& buffer) {
    copy.flushed = calls_.FlushToDisk(copy.copy.file.get());
    if (copy.flushed != ERROR_SUCCESS && !NothingToFlush(copy.flushed)) return;
    Digester digest;
    std::int64_t read = 0;
    copy.readBack = ReadWhole(calls_, copy.copy.readBack.get(), buffer, digest, read, &checked_);
    if (copy.readBack == ERROR_SUCCESS && read != copy.length) copy.readBack = ERROR_HANDLE_EOF;
    copy.readDigest = digest.Result();
    copy.checked = read;
}

void CopyBatch::Flushers::Work(AlignedBuffer& buffer) {
    std::vector<FinishedCopy>& batch = *batch_;
    for (;;) {
        const std::size_t i = next_++;
        if (i >= batch.size()) break;
        Finish(batch[i], buffer);
    }
    if (--running_ == 0) SetEvent(done_.get());
}

// The pass's worker waits here, telling the bytes read back once a window
// tick; the window's thread serves the window.
void CopyBatch::Flushers::Run(std::vector<FinishedCopy>& batch, const std::function<void(std::int64_t)>& checked) {
    if (workers_.empty()) {
        AlignedBuffer buffer;
        for (FinishedCopy& copy : batch) Finish(copy, buffer);
    } else {
        batch_ = &batch;
        next_ = 0;
        running_ = workers_.size();
        ResetEvent(done_.get());
        for (auto& worker : workers_) SetEvent(worker->go.get());
        while (WaitForSingleObject(done_.get(), kWindowTickMs) == WAIT_TIMEOUT) {
            if (const std::int64_t bytes = checked_.exchange(0)) checked(bytes);
        }
        batch_ = nullptr;
    }
    if (const std::int64_t bytes = checked_.exchange(0)) checked(bytes);
}

CopyBatch::EarlyFlush::EarlyFlush(CopyCalls& calls)
    : calls_(calls),
      go_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    if (go_ && idle_) thread_.reset(CreateThread(nullptr, 0, Main, this, 0, nullptr));
}

CopyBatch::EarlyFlush::~EarlyFlush() {
    if (!thread_) return;
    WaitForSingleObject(idle_.get(), INFINITE);
    stopping_ = true;
    SetEvent(go_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI CopyBatch::EarlyFlush::Main(LPVOID self) {
    auto* flush = static_cast<EarlyFlush*>(self);
    for (;;) {
        if (WaitForSingleObject(flush->go_.get(), INFINITE) != WAIT_OBJECT_0) return 1;
        if (flush->stopping_) return 0;
        const DWORD code = flush->calls_.FlushToDisk(flush->file_);
        // A device with nothing to flush says so; the flush before the
        // copy's time decides about it.
        if (code != ERROR_SUCCESS && !NothingToFlush(code)) flush->failed_ = code;
        SetEvent(flush->idle_.get());
    }
}

void CopyBatch::EarlyFlush::Start(HANDLE file) {
    if (!thread_ || WaitForSingleObject(idle_.get(), 0) != WAIT_OBJECT_0) return;
    ResetEvent(idle_.get());
    file_ = file;
    SetEvent(go_.get());
}

DWORD CopyBatch::EarlyFlush::Finish() {
    if (thread_) WaitForSingleObject(idle_.get(), INFINITE);
    return failed_.exchange(ERROR_SUCCESS);
}

}  // namespace merovel
