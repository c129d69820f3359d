#include "app/Taskbar.h"

#include <objbase.h>
#include <shobjidl.h>

#include "app/Dpi.h"

namespace merovel {

namespace {

// Spelled out here, so that no import library need carry them.
const CLSID kTaskbarListClass = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
const IID kTaskbarList3 = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

TBPFLAG FlagOf(TaskbarProgress::State state) {
    switch (state) {
    case TaskbarProgress::State::normal: return TBPF_NORMAL;
    case TaskbarProgress::State::indeterminate: return TBPF_INDETERMINATE;
    case TaskbarProgress::State::paused: return TBPF_PAUSED;
    case TaskbarProgress::State::error: return TBPF_ERROR;
    case TaskbarProgress::State::none: break;
    }
    return TBPF_NOPROGRESS;
}

class SystemTaskbar : public TaskbarProgress {
public:
    SystemTaskbar(HWND window, ITaskbarList3* list, bool comStarted)
        : window_(window), list_(list), comStarted_(comStarted) {}
    ~SystemTaskbar() override {
        list_->Release();
        if (comStarted_) CoUninitialize();
    }
    SystemTaskbar(const SystemTaskbar&) = delete;
    SystemTaskbar& operator=(const SystemTaskbar&) = delete;

    void SetState(State state) override { list_->SetProgressState(window_, FlagOf(state)); }
    void SetValue(std::uint64_t done, std::uint64_t total) override {
        list_->SetProgressValue(window_, done, total);
    }

private:
    HWND window_;
    ITaskbarList3* list_;
    bool comStarted_;
};

}  // namespace

UINT TaskbarButtonCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

// Looked up at run time, as the DPI functions are: the import list stays
// the one Windows 7 checks.
void LetShellMessageIn(HWND window, UINT message) {
    using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
    static const auto filter = User32Function<FilterFn>("ChangeWindowMessageFilterEx");
    if (filter != nullptr && message != 0) filter(window, message, MSGFLT_ALLOW, nullptr);
}

// The shell sends the message again after Explorer restarts: each time a new
// object, the old one released with its window's former button.
std::unique_ptr<TaskbarProgress> MakeSystemTaskbar(HWND window) {
    const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool comStarted = SUCCEEDED(started);
    void* object = nullptr;
    if (FAILED(CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3, &object)) ||
        object == nullptr) {
        if (comStarted) CoUninitialize();
        return nullptr;
    }
    auto* list = static_cast<ITaskbarList3*>(object);
    if (FAILED(list->HrInit())) {
        list->Release();
        if (comStarted) CoUninitialize();
        return nullptr;
    }
    return std::make_unique<SystemTaskbar>(window, list, comStarted);
}

}  // namespace merovel
