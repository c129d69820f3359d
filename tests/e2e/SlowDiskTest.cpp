#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"
#include "e2e/Folders.h"
#include "support/Files.h"

#include <commctrl.h>

// Whole runs of merovel.exe onto a slow or stalled device: faultfs, mounted
// by faultdisk.sh, passes a folder through and slows or holds the calls a
// test names through its control file. Whatever the device does, the window
// answers within 200 ms, Cancel ends the process within 500 ms, and what the
// destination holds is old copies as they were or whole new ones.
namespace merovel::e2e {
namespace {

using namespace merovel::test;

constexpr std::int64_t kYesterday = 133'000'000'001'234'567;
constexpr std::int64_t kToday = kYesterday + 864'000'000'000;
constexpr DWORD kRunTimeoutMs = 120000;
constexpr DWORD kReplyMs = 200;
constexpr DWORD kCancelMs = 500;
constexpr std::int64_t kLarge = 256LL << 20;

// The faultfs mount: its folder under Z: and its control file.
class Device {
public:
    Device() {
        const char* mount = std::getenv("MEROVEL_FAULTFS_MOUNT");
        const char* ctl = std::getenv("MEROVEL_FAULTFS_CTL");
        if (mount && *mount && ctl && *ctl) {
            root_ = L"Z:" + Widen(mount);
            ctl_ = L"Z:" + Widen(ctl);
        }
    }
    bool Ready() const { return !root_.empty(); }
    const std::wstring& Root() const { return root_; }

    void Command(const std::string& line) {
        HANDLE file = CreateFileW(ctl_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        Check(file != INVALID_HANDLE_VALUE, "opening the device's control file");
        const std::string text = line + "\n";
        DWORD written = 0;
        const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size();
        CloseHandle(file);
        Check(ok, ("device command: " + line).c_str());
    }

    // Calls held by a stall right now, from the control file's "stalled N".
    int Stalled() const { return Status("stalled "); }
    // Bytes written and not yet flushed, from its "unsynced N".
    int Unsynced() const { return Status("unsynced "); }

private:
    int Status(const char* field) const {
        HANDLE file = CreateFileW(ctl_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return -1;
        char buffer[512] = {};
        DWORD got = 0;
        ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
        CloseHandle(file);
        const std::string status(buffer, got);
        const std::size_t at = status.find(field);
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + std::strlen(field));
    }

    std::wstring root_, ctl_;
};

// Asks the window for an answer every 20 ms from its own thread, as the
// system does to tell a hung window, until stopped.
class Pinger {
public:
    // ended tells whether the program has ended: a process on its way out
    // keeps its window for a moment but answers no more.
    Pinger(HWND window, std::function<bool()> ended)
        : start_(GetTickCount64()), thread_([this, window, ended] {
        while (!stop_) {
            const ULONGLONG sent = GetTickCount64();
            DWORD_PTR result = 0;
            const bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                                      kReplyMs, &result) != 0;
            const DWORD took = static_cast<DWORD>(GetTickCount64() - sent);
            if (!IsWindow(window)) break;  // ended meanwhile: not a missed answer
            if ((!answered || took > kReplyMs) && WaitUntil(ended, 500)) break;
            ++asked_;
            if (!answered) ++unanswered_;
            if (took > slowest_) {
                slowest_ = took;
                slowestAt_ = static_cast<DWORD>(sent - start_);
            }
            Sleep(20);
        }
    }) {}
    ~Pinger() { Stop(); }

    int Asked() const { return asked_; }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Stops and checks: asked often enough, and answered every time in time.
    void Expect(const char* during, int atLeast) {
        Stop();
        EXPECT_GE(asked_.load(), atLeast) << during << ": asked too few times";
        EXPECT_EQ(unanswered_.load(), 0) << during << ": " << unanswered_ << " of " << asked_
                                         << " unanswered within " << kReplyMs << " ms";
        EXPECT_LE(slowest_.load(), kReplyMs) << during << ": the slowest answer, asked "
                                             << slowestAt_ << " ms after the start";
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0}, unanswered_{0};
    std::atomic<DWORD> slowest_{0}, slowestAt_{0};
    const ULONGLONG start_;
    std::thread thread_;
};

class SlowDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!device_.Ready()) GTEST_SKIP() << "no faultfs mount (faultdisk.sh)";
        device_.Command("clear");
        local_ = workspace_.Folder(L"local");
        Check(CreateDirectoryW(local_.c_str(), nullptr), "CreateDirectoryW");
        // Upper case, as the program writes the destination: under Wine a name in
        // another case costs a search of the folder on every access.
        onDevice_ = device_.Root() + L"\\RUN" + std::to_wstring(GetTickCount());
        Check(CreateDirectoryW(onDevice_.c_str(), nullptr), "CreateDirectoryW on the device");
    }
    void TearDown() override {
        if (!device_.Ready()) return;
        LetGo();
        RemoveTree(onDevice_);
    }

    // The device well again: no rule left, every held call released.
    void LetGo() {
        device_.Command("clear");
        device_.Command("release all");
    }

    // Small files, the first `old` of them with an old copy at the destination.
    static void SmallFiles(const std::wstring& source, const std::wstring& target, int count, int old) {
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"\\carta" + std::to_wstring(i) + L".txt";
            WriteFileAt(source + name, std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i), kToday);
            if (i < old) WriteFileAt(target + name, "la copia de ayer " + std::to_string(i), kYesterday);
        }
    }

    // Starts a run from the command line and presses Iniciar; returns once
    // the pass has begun (Iniciar goes grey).
    static HWND Begin(Program& program) {
        const HWND window = program.WaitForMainWindow();
        if (window) Start(program, window);
        return window;
    }

    static void Start(Program& program, HWND window) {
        const HWND start = GetDlgItem(window, IDC_CMDINICIAR);
        Click(start);
        WaitUntil([&] { return !IsWindowEnabled(start) || program.WaitForExit(0); });
    }

    static std::function<bool()> Ended(Program& program) {
        return [&program] { return program.WaitForExit(0).has_value(); };
    }

    // A run to its end, pinged throughout, the end notice answered.
    DWORD RunPinged(const std::wstring& source, const std::wstring& target, const char* what,
                    int atLeast = 10) {
        Program program(L"/s" + source + L"\\," + target, workspace_.Exe());
        const HWND window = program.WaitForMainWindow();
        if (!window) {
            ADD_FAILURE() << what << ": no window";
            return ~0u;
        }
        // Done starting up (slow under emulation), then answered once before
        // the click: a run over in a moment is watched from its start too.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, Scaled(10000), &ignored);
        Pinger pinger(window, Ended(program));
        WaitUntil([&] { return pinger.Asked() > 0; });
        Start(program, window);
        const RunOutcome run = program.RunToExit([&](const MessageBoxInfo& box) {
            boxes_.push_back(box.text);
            return IDOK;
        }, kRunTimeoutMs);
        pinger.Expect(what, atLeast);
        return run.exitCode.value_or(~0u);
    }

    // Cancel pressed while the device holds or slows the run: the process
    // ends within 500 ms, telling it stopped.
    void CancelWithin(Program& program, HWND window, const char* what) {
        const ULONGLONG pressed = GetTickCount64();
        Click(GetDlgItem(window, IDC_CMDCANCELAR));
        const auto code = program.WaitForExit(Scaled(10000));
        const ULONGLONG took = GetTickCount64() - pressed;
        ASSERT_TRUE(code.has_value()) << what << ": still running 10 s after Cancel";
        EXPECT_LE(took, kCancelMs) << what << ": Cancel took that long to end the process";
        EXPECT_EQ(*code, 2u) << what << ": a cancelled run tells it stopped";
    }

    // Temporaries go when the system closes a dead process's files; through
    // a held device, only once it lets go.
    static bool NoTemporaryLeft(const std::wstring& folder) {
        return WaitUntil([&] { return Listed(folder + L"\\~mrv*").empty(); }, Scaled(10000));
    }

    bool WaitForStall() {
        return WaitUntil([&] { return device_.Stalled() >= 1; }, Scaled(20000));
    }

    Device device_;
    Workspace workspace_;
    std::wstring local_, onDevice_;
    std::vector<std::wstring> boxes_;
};

// A first backup, a pass with nothing to copy and a large copy, onto a
// device as slow as the model; the window answers through all three, and
// Cancel in the middle of the large copy ends the run at once, the old copy
// untouched.
struct Model {
    const char* name;
    std::vector<std::string> commands;
    int files;          // small files in the first backup
    bool largeToEnd;    // the large copy runs to its end before the one cancelled
    DWORD cancelAfter;  // ms of the large copy before Cancel
};

// Every kind of call but getattr: the lookups the kernel makes for each
// part of a path under Wine are no round trips on a share, whose
// redirector keeps what it has seen of a folder.
std::vector<std::string> DelayEachRoundTrip(int microseconds) {
    std::vector<std::string> commands;
    for (const char* kind : {"open", "create", "read", "write", "fsync", "release", "rename",
                             "utimens", "truncate", "unlink", "readdir", "chmod", "mkdir"}) {
        commands.push_back(std::string("delay ") + kind + " " + std::to_string(microseconds));
    }
    return commands;
}

// Each model is a test of its own: on a device of its own, the models run
// side by side, mostly waiting for it.
class SlowDevice : public SlowDisk, public ::testing::WithParamInterface<Model> {};

void PrintTo(const Model& model, std::ostream* out) { *out << model.name; }

const Model kModels[] = {
    // A USB 2 stick: 1 ms a call, 10 MB/s, a flush of 15 ms plus its
    // unsynced bytes at that rate.
    {"USB2", {"delay all 1000", "rate 10", "flush 15 100"}, 30, false, 9000},
    // A network share: 20 ms a round trip.
    {"SHARE", DelayEachRoundTrip(20000), 12, false, 3000},
    // 20 MB/s, every flush 3 s: the early flush of a large copy, after
    // 64 MiB, takes 3 s while the copy goes on; Cancel comes in it. The
    // device flushes one file at a time, so its first backup has fewer
    // files: 3 s each.
    {"SLOWFLUSH", {"rate 20", "flush 3000 0"}, 8, true, 5000},
};

TEST_P(SlowDevice, TheWindowAnswersAndCancelEndsAtOnce) {
    Model model = GetParam();
    // Under emulation every call is slower: fewer files, and no large copy
    // to its end.
    if (Scaled(1000) > 1000) {
        model.files = std::min(model.files, 8);
        model.largeToEnd = false;
    }
    const std::wstring source = local_ + L"\\" + Widen(model.name);
    const std::wstring target = onDevice_ + L"\\" + Widen(model.name);
    Check(CreateDirectoryW(source.c_str(), nullptr) && CreateDirectoryW(target.c_str(), nullptr),
          "CreateDirectoryW");
    SmallFiles(source, target, model.files, 10);
    for (const std::string& command : model.commands) device_.Command(command);

    EXPECT_EQ(RunPinged(source, target, "first backup"), 0u);
    EXPECT_EQ(StateOf(target), StateOf(source)) << "the first backup is not exact";
    // Over in a moment: asked at least once.
    EXPECT_EQ(RunPinged(source, target, "nothing to copy", 1), 0u);

    WriteFileAt(source + L"\\grande.bin", "fin de grande", kToday, 0, kLarge);
    WriteFileAt(target + L"\\grande.bin", "la copia de ayer", kYesterday);
    if (model.largeToEnd) {
        EXPECT_EQ(RunPinged(source, target, "large copy"), 0u);
        EXPECT_EQ(StateOf(target), StateOf(source)) << "the large copy is not exact";
        // A newer version, for the run cancelled below.
        WriteFileAt(source + L"\\grande.bin", "fin de grande, otra", kToday + 36'000'000'000, 0, kLarge);
    }
    const FolderState before = StateOf(target);
    Program program(L"/s" + source + L"\\," + target, workspace_.Exe());
    const HWND window = Begin(program);
    ASSERT_NE(window, nullptr);
    Pinger pinger(window, Ended(program));
    ASSERT_TRUE(WaitUntil([&] { return !Listed(target + L"\\~mrv*").empty(); }, Scaled(20000)))
        << "the large copy never started";
    Sleep(model.cancelAfter);
    pinger.Expect("large copy", 50);
    CancelWithin(program, window, "large copy");
    EXPECT_TRUE(NoTemporaryLeft(target)) << "the cancelled copy stayed";
    const FolderState after = StateOf(target);
    ExpectWholeBackup(before, StateOf(source), after);
    EXPECT_TRUE(after.count(L"grande.bin") && after.at(L"grande.bin") == before.at(L"grande.bin"))
        << "the cancelled copy took the old one's place";
}

INSTANTIATE_TEST_SUITE_P(Models, SlowDevice, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

// A device that holds a call for ever: a flush, a read of the source, a
// listing of the destination. The window answers, and Cancel ends the run
// at once; once the device lets go, nothing half-done is left.
TEST_F(SlowDisk, AStalledCallHoldsNeitherTheWindowNorCancel) {
    struct Case {
        const char* what;
        bool sourceOnDevice;
        std::string stall;
    };
    const Case cases[] = {
        {"a flush that never ends", false, "stall fsync *"},
        {"a source read that never returns", true, "stall read grande.bin"},
        {"a destination listing that stalls", false, "stall readdir *"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = L"\\STALL" + std::to_wstring(n++);
        const std::wstring source = (c.sourceOnDevice ? onDevice_ : local_) + folder + L"SRC";
        const std::wstring target = (c.sourceOnDevice ? local_ : onDevice_) + folder + L"DST";
        Check(CreateDirectoryW(source.c_str(), nullptr) && CreateDirectoryW(target.c_str(), nullptr),
              "CreateDirectoryW");
        SmallFiles(source, target, 6, 3);
        WriteFileAt(source + L"\\grande.bin", "fin de grande", kToday, 0, 8 << 20);
        WriteFileAt(target + L"\\grande.bin", "la copia de ayer", kYesterday);
        const FolderState before = StateOf(target);
        const FolderState sourceState = StateOf(source);

        device_.Command(c.stall);
        Program program(L"/s" + source + L"\\," + target, workspace_.Exe());
        const HWND window = Begin(program);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitForStall()) << "the device never held a call";
        Pinger pinger(window, Ended(program));
        Sleep(1500);
        pinger.Expect("stalled", 30);
        CancelWithin(program, window, c.what);
        LetGo();
        EXPECT_TRUE(NoTemporaryLeft(target)) << "a cancelled copy stayed";
        ExpectWholeBackup(before, sourceState, StateOf(target));
    }
}

// Stopped while a batch of small copies is being flushed, however the run
// ends: every file at the destination is a whole copy with its source's time
// or an old copy as it was, and no temporary is left.
TEST_F(SlowDisk, StoppedDuringABatchFlushLeavesOnlyWholeCopies) {
    struct Case {
        const char* what;
        int stop;  // 0 Cancel, 1 window closed, 2 process ended by force
    };
    const Case cases[] = {{"Cancel", 0}, {"window closed", 1}, {"TerminateProcess", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring source = local_ + L"\\BATCH" + std::to_wstring(n);
        const std::wstring target = onDevice_ + L"\\BATCH" + std::to_wstring(n++);
        Check(CreateDirectoryW(source.c_str(), nullptr) && CreateDirectoryW(target.c_str(), nullptr),
              "CreateDirectoryW");
        SmallFiles(source, target, 40, 10);
        const FolderState before = StateOf(target);
        const FolderState sourceState = StateOf(source);

        device_.Command("stall fsync *");
        Program program(L"/s" + source + L"\\," + target, workspace_.Exe());
        const HWND window = Begin(program);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitForStall()) << "no flush was held";
        Sleep(300);  // let the rest of the batch reach its flush
        const ULONGLONG stopped = GetTickCount64();
        if (c.stop == 0) Click(GetDlgItem(window, IDC_CMDCANCELAR));
        if (c.stop == 1) PostMessageW(window, WM_CLOSE, 0, 0);
        if (c.stop == 2) program.Terminate();
        const auto code = program.WaitForExit(Scaled(10000));
        const ULONGLONG took = GetTickCount64() - stopped;
        ASSERT_TRUE(code.has_value()) << "still running";
        if (c.stop != 2) {
            EXPECT_EQ(*code, 2u) << "a stopped run tells so";
            EXPECT_LE(took, kCancelMs) << "the run took that long to end";
        }
        LetGo();
        EXPECT_TRUE(NoTemporaryLeft(target)) << "unfinished copies stayed";
        ExpectWholeBackup(before, sourceState, StateOf(target));

        // The next run, the device well again, completes the backup.
        Program again(L"/s" + source + L"\\," + target, workspace_.Exe());
        ASSERT_NE(Begin(again), nullptr);
        const RunOutcome run = again.RunToExit([](const MessageBoxInfo&) { return IDOK; }, kRunTimeoutMs);
        EXPECT_EQ(run.exitCode, std::optional<DWORD>(0));
        EXPECT_EQ(StateOf(target), sourceState) << "the next run did not complete the backup";
    }
}

// The bytes label's number, whatever the locale groups its digits with.
std::int64_t Digits(const std::wstring& text) {
    std::int64_t value = 0;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') value = value * 10 + (c - L'0');
    }
    return value;
}

// A long run seen from outside, as the user sees it, onto a device that
// writes 4 MB/s and takes 300 ms for each flush. Its first file is held open
// by another program: refused, its bytes leave the plan rather than jump the
// bar. Then the bar never goes back and lies within the file under way of
// the bytes label (which counts a file as its copy begins), and the
// percentage and, once the bytes have moved for a while, the time left show
// beside it. While the last copies are flushed the window says it is
// finishing, and neither the bar nor the percentage is full before the
// device holds every byte.
TEST_F(SlowDisk, TheBarAndTheTimeLeftFollowALongRun) {
    constexpr int kFiles = 8;
    constexpr std::int64_t kSize = 4LL << 20;
    constexpr std::int64_t kHeld = 256LL << 20;
    constexpr int kRange = 10000;
    const std::wstring source = local_ + L"\\LARGA";
    const std::wstring target = onDevice_ + L"\\LARGA";
    Check(CreateDirectoryW(source.c_str(), nullptr) && CreateDirectoryW(target.c_str(), nullptr),
          "CreateDirectoryW");
    for (int i = 0; i < kFiles; ++i) {
        WriteFileAt(source + L"\\parte" + std::to_wstring(i) + L".bin", "fin " + std::to_string(i),
                    kToday, 0, kSize);
    }
    // Listed first; kept open for writing, as a mail program keeps its mailbox.
    WriteFileAt(source + L"\\buzon.pst", "correo", kToday, 0, kHeld);
    const HANDLE held = CreateFileW((source + L"\\buzon.pst").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(held != INVALID_HANDLE_VALUE, "holding the mailbox");
    // A copy of 4 MiB takes 10 MiB through the run: written, read back, and
    // its first and last MiB read back at the end.
    constexpr std::int64_t kWork = 2 * kSize + (2LL << 20);
    const std::int64_t work = kFiles * kWork;
    device_.Command("rate 4");
    device_.Command("flush 300 0");

    Program program(L"/s" + source + L"\\," + target, workspace_.Exe());
    const HWND window = Begin(program);
    ASSERT_NE(window, nullptr);
    HWND bar = nullptr;
    for (HWND child : Children(window)) {
        if (_wcsicmp(ClassName(child).c_str(), L"msctls_progress32") == 0) bar = child;
    }
    ASSERT_NE(bar, nullptr) << "no progress bar in the window";

    struct Sample {
        std::int64_t labelBefore, labelAfter;
        int position;
        std::wstring percent, timeLeft;
        int unsynced;  // what the device had still to flush, read after the window
    };
    std::vector<Sample> samples;
    const RunOutcome run = program.RunToExit([](const MessageBoxInfo&) { return IDOK; }, kRunTimeoutMs, [&] {
        if (!IsWindowVisible(bar)) return;
        const auto before = TryText(GetDlgItem(window, IDC_LBLNBYTES));
        DWORD_PTR position = 0;
        const bool read = SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position) != 0;
        const auto after = TryText(GetDlgItem(window, IDC_LBLNBYTES));
        const auto percent = TryText(GetDlgItem(window, IDC_RUNPERCENT));
        const auto timeLeft = TryText(GetDlgItem(window, IDC_RUNTIMELEFT));
        if (!before || !read || !after || !percent || !timeLeft) return;  // the process is ending
        samples.push_back({Digits(*before) - kHeld, Digits(*after) - kHeld, static_cast<int>(position),
                           *percent, *timeLeft, device_.Unsynced()});
        Sleep(50);
    });
    CloseHandle(held);

    ASSERT_TRUE(run.exitCode.has_value()) << "still running";
    EXPECT_EQ(*run.exitCode, 1u) << "the mailbox was not copied";
    ASSERT_EQ(run.boxes.size(), 1u) << "the notice of the mailbox";
    ASSERT_GE(samples.size(), 20u) << "the run was not seen";
    int last = 0;
    std::set<std::wstring> timeTexts;
    bool percentShown = false;
    int finishingSeen = 0;
    for (const Sample& sample : samples) {
        SCOPED_TRACE("position " + std::to_string(sample.position) + ", label " +
                     std::to_string(sample.labelBefore) + " to " + std::to_string(sample.labelAfter) +
                     ", unsynced " + std::to_string(sample.unsynced));
        EXPECT_GE(sample.position, last) << "the bar went back";
        last = sample.position;
        EXPECT_LE(sample.position, kRange);
        // Each byte of a copy is written, then read back as its batch is
        // finished, and its ends once more at the end: the bar lies between
        // the bytes written of the files before the one under way and all
        // that the files the label counts take.
        const std::int64_t filesCounted = std::max<std::int64_t>(sample.labelAfter, 0) / kSize;
        EXPECT_LE(sample.position * work, filesCounted * kWork * kRange + work);
        EXPECT_GE(sample.position * work, (sample.labelBefore - kSize) * kRange - work);
        if (!sample.percent.empty()) {
            percentShown = true;
            EXPECT_EQ(sample.percent.substr(sample.percent.size() - 2), L"\u00a0%");
            EXPECT_GE(Digits(sample.percent), sample.position / 100);
        }
        // Bytes still on their way to the device: the run is not over.
        if (sample.unsynced > 0) {
            EXPECT_LT(sample.position, kRange);
            EXPECT_NE(sample.percent, L"100\u00a0%");
            if (sample.timeLeft == L"Terminando\u2026") ++finishingSeen;
        }
        timeTexts.insert(sample.timeLeft);
    }
    EXPECT_TRUE(percentShown);
    EXPECT_GT(last, kRange / 2) << "the bar was not seen past half way";
    EXPECT_GE(finishingSeen, 3) << "the flush of the last copies was not told";
    const bool steady = std::any_of(timeTexts.begin(), timeTexts.end(), [](const std::wstring& text) {
        return text == L"Menos de un minuto" || text == L"Queda 1 min" || text.rfind(L"Quedan ", 0) == 0;
    });
    EXPECT_TRUE(steady) << "no time left was told";
    for (const std::wstring& text : timeTexts) {
        const bool known = text.empty() || text == L"Calculando\u2026" || text == L"Menos de un minuto" ||
                           text == L"Queda 1 min" || text == L"Terminando\u2026" || text == L"Comprobando\u2026" ||
                           text.rfind(L"Comparando\u2026", 0) == 0 ||
                           (text.rfind(L"Quedan ", 0) == 0 && text.size() > 11 &&
                            text.compare(text.size() - 4, 4, L" min") == 0);
        EXPECT_TRUE(known) << "an unknown time-left text of " << text.size() << " characters";
    }
    FolderState copies = StateOf(source);
    copies.erase(L"buzon.pst");
    EXPECT_EQ(StateOf(target), copies);
}

}  // namespace
}  // namespace merovel::e2e
