#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "host/Win32HostParts.h"

// The host's threads: the one a pass runs on, away from the window, and
// those that put copies on the disk.
//
// On Windows every call on a file handle opened without FILE_FLAG_OVERLAPPED
// waits for the one before it, and a flush holds its file until the device
// has taken it all: seconds on a USB stick, a minute on a share that stalls.
// So the window's thread makes no such call during a run: it serves the
// window and shows the pass's texts, and the pass runs on a worker.

namespace merovel {

using namespace win32;

namespace {

// How often the window shows the pass's texts while nothing else wakes it.
constexpr DWORD kDeliverEveryMs = 30;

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

bool Win32Host::OffWindow() const {
    return worker_ != nullptr && GetCurrentThreadId() != windowThread_;
}

void Win32Host::RunOffWindow(const std::function<void()>& work, const std::function<void()>& onWindow) {
    if (worker_ != nullptr) {  // already away from the window
        work();
        return;
    }
    if (!callReady_) callReady_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!callDone_) callDone_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!callReady_ || !callDone_) FailLast();
    WorkerStart start;
    start.work = &work;
    KeepAwake awake(keepingAwake_);
    windowThread_ = GetCurrentThreadId();
    Handle thread(CreateThread(nullptr, 0, WorkerMain, &start, CREATE_SUSPENDED, nullptr));
    if (!thread) FailLast();
    worker_ = thread.get();
    ResumeThread(worker_);

    HANDLE waits[2] = {thread.get(), callReady_.get()};
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        // MWMO_INPUTAVAILABLE: input already seen but not yet taken wakes it too.
        const DWORD woke = MsgWaitForMultipleObjectsEx(2, waits, kDeliverEveryMs, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
            (*call_)();
            SetEvent(callDone_.get());
        } else if (woke == WAIT_OBJECT_0 + 2) {
            if (const std::optional<int> code = ServeWindow()) {
                quit = true;
                quitCode = *code;
            }
        } else if (woke == WAIT_FAILED) {
            WaitForSingleObject(thread.get(), INFINITE);
            break;
        }
        // Whatever a message handler threw stays with the window; this loop
        // must go on until the worker is done with what it was given.
        try {
            onWindow();
        } catch (...) {
        }
    }
    worker_ = nullptr;
    // Not ours to take: the message loop outside must still see it.
    if (quit) PostQuitMessage(quitCode);
    if (start.failure) std::rethrow_exception(start.failure);
}

// A box nobody answers, a laptop left with "Desea Crearlo?" on screen, must
// not keep the system up all night: the run's request is let go while the
// user is waited for, and asked again once the box is answered. Only on the
// thread that asked, the window's, where every box is shown.
void Win32Host::LetSleepDuring(const std::function<void()>& wait) {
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
void Win32Host::OnWindowThread(const std::function<void()>& call) {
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
void Win32Host::EndRunningPass(int exitCode) {
    if (worker_ == nullptr) return;
    CancelSynchronousIo(worker_);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

Win32Host::Flushers::Flushers(Win32Host& host, std::size_t most) : host_(host) {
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

Win32Host::Flushers::~Flushers() {
    stopping_ = true;
    for (auto& worker : workers_) SetEvent(worker->go.get());
    for (auto& worker : workers_) WaitForSingleObject(worker->thread.get(), INFINITE);
}

DWORD WINAPI Win32Host::Flushers::Main(LPVOID self) {
    auto* worker = static_cast<Worker*>(self);
    Flushers& flushers = *worker->owner;
    for (;;) {
        if (WaitForSingleObject(worker->go.get(), INFINITE) != WAIT_OBJECT_0) return 1;
        if (flushers.stopping_) return 0;
        flushers.Work();
    }
}

void Win32Host::Flushers::Work() {
    std::vector<FinishedCopy>& batch = *batch_;
    for (;;) {
        const std::size_t i = next_++;
        if (i >= batch.size()) break;
        FinishedCopy& copy = batch[i];
        copy.flushed = host_.FlushToDisk(copy.copy.file.get());
    }
    if (--running_ == 0) SetEvent(done_.get());
}

// The window is served meanwhile where this runs on the window's thread.
void Win32Host::Flushers::Run(std::vector<FinishedCopy>& batch) {
    if (workers_.empty()) {
        for (FinishedCopy& copy : batch) copy.flushed = host_.FlushToDisk(copy.copy.file.get());
        return;
    }
    batch_ = &batch;
    next_ = 0;
    running_ = workers_.size();
    ResetEvent(done_.get());
    for (auto& worker : workers_) SetEvent(worker->go.get());
    HANDLE done = done_.get();
    try {
        while (MsgWaitForMultipleObjects(1, &done, FALSE, kYieldEveryMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
            host_.YieldEvents();
        }
    } catch (...) {
        // The threads still use the batch: it goes only when they are done.
        WaitForSingleObject(done, INFINITE);
        throw;
    }
    batch_ = nullptr;
}

Win32Host::EarlyFlush::EarlyFlush(Win32Host& host)
    : host_(host),
      go_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    if (go_ && idle_) thread_.reset(CreateThread(nullptr, 0, Main, this, 0, nullptr));
}

Win32Host::EarlyFlush::~EarlyFlush() {
    if (!thread_) return;
    WaitForSingleObject(idle_.get(), INFINITE);
    stopping_ = true;
    SetEvent(go_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI Win32Host::EarlyFlush::Main(LPVOID self) {
    auto* flush = static_cast<EarlyFlush*>(self);
    for (;;) {
        if (WaitForSingleObject(flush->go_.get(), INFINITE) != WAIT_OBJECT_0) return 1;
        if (flush->stopping_) return 0;
        const DWORD code = flush->host_.FlushToDisk(flush->file_);
        // A device with nothing to flush says so; the flush before the
        // copy's time decides about it.
        if (code != ERROR_SUCCESS && !NothingToFlush(code)) flush->failed_ = code;
        SetEvent(flush->idle_.get());
    }
}

void Win32Host::EarlyFlush::Start(HANDLE file) {
    if (!thread_ || WaitForSingleObject(idle_.get(), 0) != WAIT_OBJECT_0) return;
    ResetEvent(idle_.get());
    file_ = file;
    SetEvent(go_.get());
}

DWORD Win32Host::EarlyFlush::Finish() {
    if (thread_) WaitForSingleObject(idle_.get(), INFINITE);
    return failed_.exchange(ERROR_SUCCESS);
}

}  // namespace merovel
