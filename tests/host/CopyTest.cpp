#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "TempFolder.h"
#include "host/Win32Host.h"

namespace merovel {
namespace {

using test::ErrorOf;

using test::NamesIn;
using test::Pattern;
using test::ReadBytes;
using test::TempFolder;

constexpr std::size_t kMiB = 1 << 20;
// 2003-04-05, with 100-ns digits that a coarser clock would lose.
constexpr std::int64_t kOldTime = 126'938'592'001'234'567;

class CopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        content = Pattern(2 * kMiB + kMiB / 2 + 17, 1);
        source = dir.MakeFile(L"source.bin", content);
        test::SetModifiedTime(source, kOldTime);
        previous = Pattern(3 * kMiB, 2);
        target = dir.MakeFile(L"target.bin", previous);
    }

    // Only the two files: no temporary copy left behind.
    void ExpectNoLeftovers() {
        EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::wstring>{L"source.bin", L"target.bin"}));
    }

    TempFolder dir;
    std::string content;
    std::string previous;
    std::wstring source;
    std::wstring target;
};

TEST_F(CopyTest, ReplacesTargetWholeAndKeepsModifiedTime) {
    Win32Host host;
    host.CopyFile(source, target);
    EXPECT_TRUE(ReadBytes(target) == content);
    EXPECT_EQ(host.GetFileLength(target), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(host.GetModifiedTime(target), kOldTime);
    ExpectNoLeftovers();

    // The next run finds nothing to do.
    host.CopyFile(source, target);
    EXPECT_EQ(host.GetModifiedTime(target), host.GetModifiedTime(source));
    ExpectNoLeftovers();
}

TEST_F(CopyTest, CarriesHiddenAttribute) {
    Win32Host host;
    ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
    host.CopyFile(source, target);
    EXPECT_EQ(host.GetAttributes(target) & ~kAttrArchive, kAttrHidden);
    // A hidden target is replaced like any other.
    test::SetModifiedTime(source, kOldTime + 10'000'000);
    host.CopyFile(source, target);
    EXPECT_EQ(host.GetModifiedTime(target), kOldTime + 10'000'000);
}

// Held by another program for the whole copy: one that shares it with
// nobody, or one that keeps it open for writing (a database, an open
// mailbox), whose time NTFS sets only when it closes the file. A copy made
// meanwhile could mix two versions under the old time.
TEST_F(CopyTest, SourceHeldLeavesTarget) {
    struct Case {
        DWORD access;
        DWORD share;
    };
    const Case cases[] = {
        {GENERIC_READ, 0},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        Win32Host host;
        HANDLE held = CreateFileW(source.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), err::kFileInUse);
        CloseHandle(held);
        EXPECT_TRUE(ReadBytes(target) == previous);
        ExpectNoLeftovers();
    }
}

// An antivirus scanner or a sync client holds a file for a moment: the
// source, or the old copy that the new one replaces.
TEST_F(CopyTest, FileHeldForAMomentIsCopiedOnceLetGo) {
    struct Case {
        const wchar_t* held;
        DWORD access;
        DWORD share;  // what the other program lets others do meanwhile
    };
    const Case cases[] = {
        {L"source.bin", GENERIC_READ, 0},
        {L"source.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {L"target.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        test::WriteBytes(target, previous);
        Win32Host host;
        HANDLE held = CreateFileW(dir[c.held].c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread letGo([held] {
            Sleep(250);
            CloseHandle(held);
        });
        const int error = ErrorOf([&] { host.CopyFile(source, target); });
        letGo.join();
        EXPECT_EQ(error, 0) << c.held << c.access;
        EXPECT_TRUE(ReadBytes(target) == content) << c.held << c.access;
        ExpectNoLeftovers();
    }
}

// A source refuses its copy with the reason the system gives: held by
// another program, it is tried again a few times and then said to be in
// use; access really denied is for good, tried once and said so.
TEST_F(CopyTest, ASourceInUseIsTriedAgainOneDeniedIsNot) {
    class RefusingHost : public Win32Host {
    public:
        DWORD refusal = ERROR_SUCCESS;
        int opens = 0;

    protected:
        unsigned long OpenToRead(const std::wstring&, void*& file) override {
            ++opens;
            file = nullptr;
            return refusal;
        }
    };
    const struct {
        DWORD refusal;
        int opens;
        int error;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, 1 + Win32Host::kHeldRetries, err::kFileInUse},
        {ERROR_LOCK_VIOLATION, 1 + Win32Host::kHeldRetries, err::kFileInUse},
        {ERROR_ACCESS_DENIED, 1, err::kPermissionDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        RefusingHost host;
        host.refusal = c.refusal;
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), c.error);
        EXPECT_EQ(host.opens, c.opens);
        EXPECT_TRUE(ReadBytes(target) == previous);
        ExpectNoLeftovers();
    }
}

// A copy counts only once it reads back from the device as it was written:
// one that reads back otherwise, or cannot be read back, fails, and its old
// copy stays; at once when the copy is its own batch, later when it waits
// for others. A read refused through the handle opened with the copy is
// tried once through a new one, as a FUSE FAT driver needs.
TEST_F(CopyTest, ACopyThatDoesNotReadBackAsWrittenFails) {
    class DeviceHost : public Win32Host {
    public:
        DWORD failure = ERROR_SUCCESS;  // a read back that fails so
        int failing = 0;                // that many times; -1: every time
        bool flip = false;              // a bit that comes back otherwise
        int reads = 0;

    protected:
        unsigned long ReadCopy(void* file, void* buffer, unsigned long size, unsigned long& got) override {
            ++reads;
            if (failing < 0 || reads <= failing) return failure;
            const unsigned long code = Win32Host::ReadCopy(file, buffer, size, got);
            if (flip && got > 100) static_cast<char*>(buffer)[100] ^= 1;
            return code;
        }
    };
    const struct {
        const char* row;
        bool flip;
        DWORD failure;
        int failing;
        int error;
    } cases[] = {
        {"reads back whole", false, ERROR_SUCCESS, 0, 0},
        {"a bit comes back flipped", true, ERROR_SUCCESS, 0, err::kCopyDiffers},
        {"cannot be read back", false, ERROR_CRC, -1, err::kDeviceIo},
        {"a read error is not tried again", false, ERROR_CRC, 1, err::kDeviceIo},
        {"refused once, then read by a new handle", false, ERROR_ACCESS_DENIED, 1, 0},
        {"refused every time", false, ERROR_ACCESS_DENIED, -1, err::kPermissionDenied},
    };
    for (const auto& c : cases) {
        for (const std::size_t batch : {std::size_t{1}, std::size_t{Win32Host::kCopyBatch}}) {
            SCOPED_TRACE(std::string(c.row) + (batch == 1 ? ", alone" : ", in a batch"));
            test::WriteBytes(target, previous);
            DeviceHost host;
            host.BatchCopies(batch);
            host.flip = c.flip;
            host.failure = c.failure;
            host.failing = c.failing;
            int error = ErrorOf([&] { host.CopyFile(source, target); });
            if (batch > 1) {
                EXPECT_EQ(error, 0);
                const std::vector<FailedCopy> failed = host.FinishCopies();
                error = failed.empty() ? 0 : failed[0].error;
            }
            EXPECT_EQ(error, c.error);
            EXPECT_GT(host.reads, 0) << "never read back";
            EXPECT_TRUE(ReadBytes(target) == (c.error == 0 ? content : previous));
            ExpectNoLeftovers();
        }
    }
}

// The check at the end of a run reads ranges of a copy back and digests
// them as the copy did; a copy found damaged then gets another time.
TEST_F(CopyTest, ReadBackDigestsTheEndsOfACopyAsTheCopyDid) {
    Win32Host host;
    const CopyMade made = host.CopyFile(source, target);
    const CopyEnds ends(static_cast<std::int64_t>(content.size()));
    ASSERT_EQ(made.length, static_cast<std::int64_t>(content.size()));
    ASSERT_GT(ends.tailLength, 0);
    EXPECT_EQ(host.ReadBack(target, 0, ends.headLength), made.head);
    EXPECT_EQ(host.ReadBack(target, ends.tailOffset, ends.tailLength), made.tail);
    EXPECT_NE(made.head, made.tail);
    // A byte changed since is seen in its end.
    std::string damaged = content;
    damaged[content.size() - 3] ^= 0x40;
    test::WriteBytes(target, damaged);
    EXPECT_EQ(host.ReadBack(target, 0, ends.headLength), made.head);
    EXPECT_NE(host.ReadBack(target, ends.tailOffset, ends.tailLength), made.tail);
    EXPECT_EQ(ErrorOf([&] { host.ReadBack(dir[L"missing.bin"], 0, 1); }), err::kFileNotFound);
    host.SetModifiedTime(target, kOldTime - 10'000'000);
    EXPECT_EQ(host.GetStoredTime(target), kOldTime - 10'000'000);
}

// While the copy reads, no other program can open the source for writing.
// Setting its time needs no write access, so share modes do not stop it: a
// time changed meanwhile fails the copy all the same.
class WrittenDuringCopyHost : public Win32Host {
public:
    std::function<void()> duringCopy;  // after the first bytes are read

protected:
    unsigned long ReadSource(void* file, void* buffer, unsigned long size, unsigned long& got) override {
        const unsigned long code = Win32Host::ReadSource(file, buffer, size, got);
        if (duringCopy) std::exchange(duringCopy, nullptr)();
        return code;
    }
};

TEST_F(CopyTest, SourceIsKeptFromWritersDuringItsCopy) {
    {
        WrittenDuringCopyHost host;
        DWORD refused = 0;
        host.duringCopy = [&] {
            HANDLE file = CreateFileW(source.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            refused = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, "?", 1, &written, nullptr);
                CloseHandle(file);
            }
        };
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), 0);
        EXPECT_EQ(refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(ReadBytes(target) == content);
        EXPECT_TRUE(ReadBytes(source) == content) << "written during its copy";
    }
    test::WriteBytes(target, previous);
    {
        WrittenDuringCopyHost host;
        host.duringCopy = [&] {
            HANDLE file = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            const std::int64_t later = kOldTime + 10'000'000;
            const FILETIME t = {static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
            SetFileTime(file, nullptr, nullptr, &t);
            CloseHandle(file);
        };
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), err::kChangedWhileCopied);
        EXPECT_TRUE(ReadBytes(target) == previous);
        ExpectNoLeftovers();
    }
}

TEST_F(CopyTest, Failures) {
    Win32Host host;
    EXPECT_EQ(ErrorOf([&] { host.CopyFile(dir[L"missing.bin"], target); }), err::kFileNotFound);
    EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, dir[L"missing\\target.bin"]); }),
              err::kPathNotFound);
    const std::wstring folder = dir.MakeFolder(L"folder");
    EXPECT_EQ(ErrorOf([&] { host.CopyFile(folder.substr(0, folder.size() - 1), dir[L"copy"]); }),
              err::kPathFileAccess);
    EXPECT_TRUE(ReadBytes(target) == previous);
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::wstring>{L"folder", L"source.bin", L"target.bin"}));
}

struct Interrupted {};

// Anything that escapes the middle of a large file's copy.
class ThrowingHost : public Win32Host {
public:
    int reads = 0;

protected:
    unsigned long ReadSource(void* file, void* buffer, unsigned long size, unsigned long& got) override {
        if (++reads == 2) throw Interrupted();
        return Win32Host::ReadSource(file, buffer, size, got);
    }
};

TEST_F(CopyTest, InterruptedCopyLeavesPreviousTarget) {
    ThrowingHost host;
    EXPECT_THROW(host.CopyFile(source, target), Interrupted);
    EXPECT_EQ(host.reads, 2);
    EXPECT_TRUE(ReadBytes(target) == previous);
    ExpectNoLeftovers();
}

// Cancel ends the process in the middle of a copy; nothing runs after it.
class CancellingHost : public Win32Host {
public:
    explicit CancellingHost(const std::wstring& folder) : folder_(folder) {}
    [[noreturn]] void EndProcess(int) override {
        filesBefore = NamesIn(folder_).size();
        DiscardPendingCopy();
        filesAfter = NamesIn(folder_).size();
        throw Interrupted();
    }
    std::size_t filesBefore = 0;
    std::size_t filesAfter = 0;

protected:
    unsigned long ReadSource(void* file, void* buffer, unsigned long size, unsigned long& got) override {
        const unsigned long code = Win32Host::ReadSource(file, buffer, size, got);
        EndProcess(kExitStopped);
        return code;
    }

private:
    std::wstring folder_;
};

TEST_F(CopyTest, EndProcessDuringCopyRemovesTemporaryFile) {
    CancellingHost host(dir.Path());
    EXPECT_THROW(host.CopyFile(source, target), Interrupted);
    EXPECT_EQ(host.filesBefore, 3u);  // source, target and the copy under way
    EXPECT_EQ(host.filesAfter, 2u);
    EXPECT_TRUE(ReadBytes(target) == previous);
    ExpectNoLeftovers();
}

// The child half of the test below: copies into the folder it is given and
// is killed before the copies are finished, with no chance to clean up.
TEST(KilledRun, Child) {
    wchar_t folder[MAX_PATH];
    if (GetEnvironmentVariableW(L"MEROVEL_KILLED_RUN", folder, MAX_PATH) == 0) {
        GTEST_SKIP() << "run by KilledRun.LeavesNoUnfinishedCopy";
    }
    const std::wstring dir = folder;
    Win32Host host;
    host.BatchCopies(Win32Host::kCopyBatch);
    host.CopyFile(dir + L"source.bin", dir + L"target.bin");  // over an old copy
    host.CopyFile(dir + L"source.bin", dir + L"new.bin");     // a new name
    TerminateProcess(GetCurrentProcess(), 9);
}

// End Task, a crash or a power-off of the program alone: copies written but
// not yet flushed and stamped vanish with the process; the old copy stays.
TEST_F(CopyTest, KilledRunLeavesNoUnfinishedCopy) {
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=KilledRun.Child";
    ASSERT_TRUE(SetEnvironmentVariableW(L"MEROVEL_KILLED_RUN", (dir.Path() + L"\\").c_str()));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"MEROVEL_KILLED_RUN", nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    ASSERT_EQ(code, 9u) << "the child did not reach its end";
    // The server closes the dead process's handles a moment after it ends.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (NamesIn(dir.Path()).size() > 2 && GetTickCount64() < deadline) Sleep(20);
    ExpectNoLeftovers();
    EXPECT_TRUE(ReadBytes(target) == previous);
}

TEST_F(CopyTest, NamesOutsideTheCodePage) {
    Win32Host host;
    const std::wstring folder = dir.MakeFolder(L"Ελληνικά");
    const std::wstring from = dir.MakeFile(L"Ελληνικά\\文件.txt", "datos");
    host.CopyFile(from, folder + L"Ωμέγα.txt");
    EXPECT_EQ(ReadBytes(folder + L"Ωμέγα.txt"), "datos");
    EXPECT_EQ(host.ListFirst(folder + L"Ω*", 0), L"Ωμέγα.txt");
}

TEST(Win32HostFiles, MakeFolder) {
    TempFolder dir;
    Win32Host host;
    host.MakeFolder(dir[L"NUEVA\\"]);
    EXPECT_EQ(host.GetAttributes(dir[L"NUEVA"]), kAttrDirectory);
    host.MakeFolder(dir[L"Ñandú"]);
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::wstring>{L"NUEVA", L"Ñandú"}));
    EXPECT_EQ(ErrorOf([&] { host.MakeFolder(dir[L"NUEVA\\"]); }), err::kFileExists);
    EXPECT_EQ(ErrorOf([&] { host.MakeFolder(dir[L"falta\\hija\\"]); }), err::kPathNotFound);
}

TEST(Win32HostFiles, AttributesTimesAndLength) {
    TempFolder dir;
    Win32Host host;
    const std::wstring hidden = dir.MakeFile(L"h.txt", "abc", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(host.GetAttributes(hidden) & ~kAttrArchive, kAttrHidden);
    EXPECT_EQ(host.GetFileLength(hidden), 3);
    test::SetModifiedTime(hidden, kOldTime);
    EXPECT_EQ(host.GetModifiedTime(hidden), kOldTime);
    EXPECT_EQ(ErrorOf([&] { host.GetAttributes(dir[L"missing"]); }), err::kFileNotFound);
    EXPECT_EQ(ErrorOf([&] { host.GetModifiedTime(dir[L"missing"]); }), err::kFileNotFound);

    // Beyond 4 GiB; the file is sparse where the file system allows.
    const std::wstring big = dir[L"big.bin"];
    HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 5LL << 30;
    const bool grown = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    ASSERT_TRUE(grown);
    EXPECT_EQ(host.GetFileLength(big), 5LL << 30);
}

}  // namespace
}  // namespace merovel
