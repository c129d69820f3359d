#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "host/Win32Host.h"
#include "support/Files.h"

// Putting a finished copy in place: flushed before it replaces an old copy,
// read-only, hidden and system copies replaced as xcopy /R /H does, and the
// temporary copies of killed runs removed.
namespace merovel {
namespace {

using test::ListAll;
using test::ErrorOf;

using test::NamesIn;
using test::ReadBytes;
using test::TempFolder;

constexpr std::int64_t kOldTime = 126'938'592'001'234'567;
constexpr DWORD kRHS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD Attributes(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) & (kRHS | FILE_ATTRIBUTE_DIRECTORY);
}

// Refuses what Windows refuses and Wine, as root, allows: a rename onto a
// read-only file. Records the steps in their order.
class WindowsLikeHost : public Win32Host {
public:
    explicit WindowsLikeHost(bool snapshots = false) { UseSnapshots(snapshots); }

    std::vector<std::wstring> steps;
    bool refuseEveryReplace = false;  // as for a target held open elsewhere
    unsigned long flushAnswer = ERROR_SUCCESS;
    std::int64_t flushFailsAtLength = -1;  // the flush of a copy of this length fails
    std::function<void()> duringFlush;     // another program at work meanwhile

protected:
    unsigned long RenameOver(void* file, const std::wstring& target, bool replace) override {
        steps.push_back(replace ? L"replace" : L"rename");
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool readOnly =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (replace && (readOnly || refuseEveryReplace)) return ERROR_ACCESS_DENIED;
        return Win32Host::RenameOver(file, target, replace);
    }
    // Called on the host's flushing threads, several at once.
    unsigned long FlushToDisk(void* file) override {
        {
            std::lock_guard<std::mutex> lock(stepsLock_);
            steps.push_back(L"flush");
        }
        if (duringFlush) duringFlush();
        const unsigned long code = Win32Host::FlushToDisk(file);
        LARGE_INTEGER length{};
        GetFileSizeEx(file, &length);
        if (length.QuadPart == flushFailsAtLength) return ERROR_WRITE_FAULT;
        return flushAnswer != ERROR_SUCCESS ? flushAnswer : code;
    }
    unsigned long SetBasics(void* file, std::int64_t creation, std::int64_t access,
                            std::int64_t written, unsigned long attributes) override {
        if (written != 0) steps.push_back(L"stamp");
        return Win32Host::SetBasics(file, creation, access, written, attributes);
    }

private:
    std::mutex stepsLock_;
};

using Steps = std::vector<std::wstring>;

class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = dir.MakeFile(L"informe.doc", "informe de hoy");
        test::SetModifiedTime(source, kOldTime);
        target = dir.MakeFolder(L"copia") + L"informe.doc";
    }

    TempFolder dir;
    std::wstring source;
    std::wstring target;
};

// The next run compares times only, so a copy's time is its promise that
// its bytes are on the disk: every copy is flushed before it gets the
// source's time, and an old copy is replaced only by a flushed one, so that
// a power cut leaves one or the other whole.
TEST_F(ReplaceTest, FlushedBeforeItIsStamped) {
    const struct {
        const char* row;
        bool snapshots;  // the destination listed: a name it lacks is written in place
        bool oldCopy;
        Steps steps;
    } cases[] = {
        {"new name, through a temporary file", false, false,
         {L"flush", L"stamp", L"rename", L"stamp"}},
        {"new name, in place", true, false, {L"flush", L"stamp"}},
        {"old copy replaced", false, true, {L"flush", L"stamp", L"rename", L"replace", L"stamp"}},
        {"old copy replaced, folder listed", true, true,
         {L"flush", L"stamp", L"rename", L"replace", L"stamp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        DeleteFileW(target.c_str());
        if (c.oldCopy) test::WriteBytes(target, "informe de ayer");
        WindowsLikeHost host(c.snapshots);
        ListAll(host, dir[L"copia\\"]);
        host.CopyFile(source, target);
        EXPECT_EQ(host.steps, c.steps);
        EXPECT_EQ(ReadBytes(target), "informe de hoy");
        EXPECT_EQ(host.GetModifiedTime(target), kOldTime);
        EXPECT_EQ(NamesIn(dir[L"copia\\"]), std::vector<std::wstring>{L"informe.doc"});
    }
}

// A device with nothing to flush says so and the copy goes on; a flush that
// fails otherwise may leave a copy that is not whole: it is not stamped, the
// old copy stays, and a new one goes.
TEST_F(ReplaceTest, FailedFlushKeepsTheOldCopy) {
    const struct {
        DWORD answer;
        int error;
    } cases[] = {
        {ERROR_INVALID_FUNCTION, 0},
        {ERROR_NOT_SUPPORTED, 0},
        {ERROR_WRITE_FAULT, err::kDeviceIo},
        {ERROR_DISK_FULL, err::kDiskFull},
    };
    for (const auto& c : cases) {
        for (const bool oldCopy : {true, false}) {
            for (const bool snapshots : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.answer << (oldCopy ? " old copy" : " new")
                                                << (snapshots ? ", listed" : ""));
                DeleteFileW(target.c_str());
                if (oldCopy) test::WriteBytes(target, "informe de ayer");
                WindowsLikeHost host(snapshots);
                ListAll(host, dir[L"copia\\"]);
                host.flushAnswer = c.answer;
                EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), c.error);
                if (c.error == 0) {
                    EXPECT_EQ(ReadBytes(target), "informe de hoy");
                } else {
                    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), L"stamp"), 0);
                    if (oldCopy) {
                        EXPECT_EQ(ReadBytes(target), "informe de ayer");
                    }
                }
                EXPECT_EQ(NamesIn(dir[L"copia\\"]),
                          c.error == 0 || oldCopy ? std::vector<std::wstring>{L"informe.doc"}
                                                  : std::vector<std::wstring>{});
            }
        }
    }
}

// Copies are finished in batches, flushed together (far cheaper for the
// disk than one flush after each): until then none has its time or its
// place. A failure of one is told by FinishCopies, not by the copy that
// happened to close the batch.
TEST_F(ReplaceTest, BatchesAreFlushedTogetherThenStamped) {
    const std::wstring folder = dir[L"copia\\"];
    const std::wstring other = dir.MakeFile(L"otro.doc", "otro de hoy");
    const std::wstring third = dir.MakeFile(L"tercero.doc", "el tercero de hoy");
    WindowsLikeHost host;
    host.BatchCopies(2);
    host.flushFailsAtLength = 14;  // "informe de hoy": the first copy's flush

    host.CopyFile(source, target);
    EXPECT_TRUE(host.steps.empty());
    EXPECT_FALSE(test::Exists(target));  // only its temporary file so far

    EXPECT_EQ(ErrorOf([&] { host.CopyFile(other, folder + L"otro.doc"); }), 0);
    EXPECT_EQ(host.steps, (Steps{L"flush", L"flush", L"stamp", L"rename", L"stamp"}));
    EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{L"otro.doc"});
    EXPECT_EQ(ReadBytes(folder + L"otro.doc"), "otro de hoy");

    host.steps.clear();
    host.CopyFile(third, folder + L"tercero.doc");
    EXPECT_TRUE(host.steps.empty());
    const std::vector<FailedCopy> failed = host.FinishCopies();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].source, source);
    EXPECT_EQ(failed[0].error, err::kDeviceIo);
    EXPECT_EQ(host.steps, (Steps{L"flush", L"stamp", L"rename", L"stamp"}));
    EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L"otro.doc", L"tercero.doc"}));
    EXPECT_TRUE(host.FinishCopies().empty());
}

// A host whose flushers may be started many times over: each copy must be
// flushed by a flusher, and only then stamped.
class FlushWatchingHost : public Win32Host {
public:
    std::atomic<int> stampedUnflushed{0};

protected:
    unsigned long FlushToDisk(void* file) override {
        const unsigned long code = Win32Host::FlushToDisk(file);
        std::lock_guard<std::mutex> lock(lock_);
        flushed_.insert(file);
        return code;
    }
    unsigned long SetBasics(void* file, std::int64_t creation, std::int64_t access,
                            std::int64_t written, unsigned long attributes) override {
        if (written != 0) {
            std::lock_guard<std::mutex> lock(lock_);
            if (flushed_.count(file) == 0) ++stampedUnflushed;
        }
        return Win32Host::SetBasics(file, creation, access, written, attributes);
    }

private:
    std::mutex lock_;
    std::set<void*> flushed_;
};

// The flushing threads start while their host is still setting them up; a
// thread that took another's place, or none, would flush a batch twice or
// not at all, and copies would be stamped before they are on the disk.
TEST_F(ReplaceTest, EveryBatchIsFlushedByItsThreadsBeforeItsStamps) {
    const std::wstring folder = dir[L"copia\\"];
    std::vector<std::wstring> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(dir.MakeFile(L"f" + std::to_wstring(i) + L".txt", std::string(100 + i, 'x')));
    }
    for (int round = 0; round < 150; ++round) {
        FlushWatchingHost host;
        host.BatchCopies(8);
        for (int i = 0; i < 8; ++i) {
            host.CopyFile(sources[i], folder + L"f" + std::to_wstring(i) + L".txt");
        }
        ASSERT_TRUE(host.FinishCopies().empty()) << "round " << round;
        ASSERT_EQ(host.stampedUnflushed.load(), 0) << "round " << round;
    }
}

// A large copy is flushed as it goes; a device that fails one of those
// flushes may not hold what was written before it, so the copy fails and
// the old copy stays.
TEST_F(ReplaceTest, AFailedEarlyFlushFailsItsCopy) {
    const std::string big(65 << 20, 'n');
    test::WriteBytes(source, big);
    test::WriteBytes(target, "informe de ayer");
    WindowsLikeHost host;
    int flushes = 0;
    host.duringFlush = [&] {
        if (++flushes == 1) host.flushAnswer = ERROR_WRITE_FAULT;
        else host.flushAnswer = ERROR_SUCCESS;
    };
    EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), err::kDeviceIo);
    EXPECT_GE(flushes, 1) << "no flush on the way";
    EXPECT_EQ(ReadBytes(target), "informe de ayer");
    EXPECT_EQ(NamesIn(dir[L"copia\\"]), std::vector<std::wstring>{L"informe.doc"});
}

// The flush can take seconds; the destination's listing is held true only
// if the folder did not change meanwhile, or another program's new file
// would pass for missing.
TEST_F(ReplaceTest, AnotherProgramsChangeDuringTheFlushShows) {
    const std::wstring folder = dir[L"copia\\"];
    test::WriteBytes(target, "informe de ayer");
    WindowsLikeHost host(true);
    ListAll(host, folder);
    ASSERT_FALSE(host.Matches(folder + L"otro.txt", kMaskAll));
    host.duringFlush = [&] { test::WriteBytes(folder + L"otro.txt", "de otro programa"); };
    host.CopyFile(source, target);
    EXPECT_TRUE(host.Matches(folder + L"otro.txt", kMaskAll));
    EXPECT_EQ(ReadBytes(target), "informe de hoy");
}

// Windows' FAT driver refuses a call that sets any time outside 1980 to 2107,
// which FAT cannot hold.
class FatDriverHost : public WindowsLikeHost {
public:
    struct Stamped {
        std::int64_t creation, access, written;
    };
    std::vector<Stamped> stamped;

protected:
    unsigned long SetBasics(void* file, std::int64_t creation, std::int64_t access,
                            std::int64_t written, unsigned long attributes) override {
        for (const std::int64_t t : {creation, access, written}) {
            if (t != 0 && NearestFatTime(t) != t) return ERROR_INVALID_PARAMETER;
        }
        if (written != 0) stamped.push_back({creation, access, written});
        return WindowsLikeHost::SetBasics(file, creation, access, written, attributes);
    }
};

void SetTimes(const std::wstring& path, std::int64_t access, std::int64_t written) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME a = {static_cast<DWORD>(access), static_cast<DWORD>(access >> 32)};
    const FILETIME w = {static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, &a, &w));
    CloseHandle(file);
}

// A file of 1975 (a zero epoch, an old archive) or of 2150 gets the nearest
// time FAT holds, on every run alike, instead of failing on every run; an
// access time FAT cannot hold is left to the volume.
TEST_F(ReplaceTest, TimesFatCannotHoldGetTheNearestItDoes) {
    constexpr std::int64_t k1975 = 119'600'064'000'000'000 - 5 * 365LL * 86'400 * 10'000'000;
    constexpr std::int64_t k2150 = 159'992'927'980'000'000 + 42 * 365LL * 86'400 * 10'000'000;
    const struct {
        const char* row;
        std::int64_t access, written;
        bool accessKept;
    } cases[] = {
        {"1975", kOldTime, k1975, true},
        {"1975, read in 1975", k1975, k1975, false},
        {"2150", kOldTime, k2150, true},
        {"held as it is", kOldTime, kOldTime + 10'000'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        DeleteFileW(target.c_str());
        SetTimes(source, c.access, c.written);
        FatDriverHost host;
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), 0);
        ASSERT_FALSE(host.stamped.empty());
        EXPECT_EQ(host.GetModifiedTime(target), host.NearestFatTime(c.written));
        EXPECT_EQ(host.stamped[0].written, host.NearestFatTime(c.written));
        EXPECT_EQ(host.stamped[0].access, c.accessKept ? c.access : 0);
        EXPECT_EQ(ReadBytes(target), "informe de hoy");
    }
}

TEST_F(ReplaceTest, ProtectedCopiesAreReplacedAndTakeTheSourcesAttributes) {
    const struct {
        const char* row;
        DWORD targetAttributes;
        DWORD sourceAttributes;
    } cases[] = {
        {"read-only copy", FILE_ATTRIBUTE_READONLY, 0},
        {"hidden copy", FILE_ATTRIBUTE_HIDDEN, 0},
        {"system copy", FILE_ATTRIBUTE_SYSTEM, 0},
        {"read-only, hidden and system copy", kRHS, 0},
        {"read-only source over a read-only copy", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"hidden read-only source over a plain copy", 0,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        test::WriteBytes(target, "informe de ayer");
        if (c.targetAttributes) {
            ASSERT_TRUE(SetFileAttributesW(target.c_str(), c.targetAttributes));
        }
        ASSERT_TRUE(SetFileAttributesW(source.c_str(), c.sourceAttributes ? c.sourceAttributes
                                                                          : FILE_ATTRIBUTE_NORMAL));
        WindowsLikeHost host;
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), 0);
        EXPECT_EQ(ReadBytes(target), "informe de hoy");
        EXPECT_EQ(host.GetModifiedTime(target), kOldTime);
        EXPECT_EQ(Attributes(target), c.sourceAttributes);
        EXPECT_EQ(NamesIn(dir[L"copia\\"]), std::vector<std::wstring>{L"informe.doc"});
        SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Refused even without its attributes (held open elsewhere, say): the old
// copy stays as it was, attributes and all, and the failure is reported.
TEST_F(ReplaceTest, ReplaceThatStillFailsPutsTheOldAttributesBack) {
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, kRHS,
                                   DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY}}) {
        SCOPED_TRACE(attributes);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        test::WriteBytes(target, "informe de ayer");
        ASSERT_TRUE(SetFileAttributesW(target.c_str(), attributes));
        WindowsLikeHost host;
        host.refuseEveryReplace = true;
        EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, target); }), err::kPermissionDenied);
        EXPECT_EQ(ReadBytes(target), "informe de ayer");
        EXPECT_EQ(Attributes(target), attributes);
        EXPECT_EQ(NamesIn(dir[L"copia\\"]), std::vector<std::wstring>{L"informe.doc"});
    }
}

// A FAT driver keeps a new last-write time only when the access time comes
// in the same call, so the copy carries the source's access time too.
TEST_F(ReplaceTest, CopyCarriesTheAccessTime) {
    HANDLE file = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::int64_t accessed = kOldTime + 5'000'000'000;
    const FILETIME t = {static_cast<DWORD>(accessed), static_cast<DWORD>(accessed >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, &t, nullptr));
    CloseHandle(file);
    Win32Host host;
    host.CopyFile(source, target);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
    const std::int64_t copied =
        (static_cast<std::int64_t>(data.ftLastAccessTime.dwHighDateTime) << 32) |
        data.ftLastAccessTime.dwLowDateTime;
    EXPECT_EQ(copied, accessed);
    EXPECT_EQ(host.GetModifiedTime(target), kOldTime);
}

std::wstring Hex(DWORD value) {
    wchar_t text[16];
    swprintf(text, 16, L"%lx", static_cast<unsigned long>(value));
    return text;
}

// Windows gives process ids out again, and Wine the same ones at every
// start: a leftover is told by whether it can be deleted, not by its id. A
// run that still copies holds its copies open without sharing.
TEST(LeftoverCopies, ThoseNoRunHoldsGoWhateverTheirProcessId) {
    TempFolder dir;
    const std::wstring own = Hex(GetCurrentProcessId());
    const std::wstring other = Hex(GetCurrentProcessId() + 4);
    const struct {
        std::wstring name;
        bool removed;
        DWORD attributes = 0;
    } cases[] = {
        {L"~mrv" + other + L"-1.tmp", true},
        {L"~mrv" + other + L"-2a.tmp", true, FILE_ATTRIBUTE_READONLY},
        {L"~MRV" + other + L"-3.TMP", true, FILE_ATTRIBUTE_HIDDEN},
        {L"~mrv" + own + L"-1.tmp", true},  // this process's id, not this run's copy
        {L"~mrv" + other + L".tmp", false},
        {L"~mrv" + other + L"-.tmp", false},
        {L"~mrvxyz-1.tmp", false},
        {L"~mrv" + other + L"-1.txt", false},
        {L"~mrv-1.tmp", false},
        {L"informe.tmp", false},
    };
    for (const auto& c : cases) dir.MakeFile(c.name, "a medias", c.attributes);
    dir.MakeFolder(L"~mrv" + other + L"-9.tmp");
    // One a running copy holds, as a run of another process would: it stays.
    const std::wstring held = dir.MakeFile(L"~mrv" + other + L"-8.tmp");
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    Win32Host host;
    host.RemoveLeftoverCopies(dir.Path());
    CloseHandle(holder);

    std::vector<std::wstring> expected = {L"~mrv" + other + L"-9.tmp", L"~mrv" + other + L"-8.tmp"};
    for (const auto& c : cases) {
        if (!c.removed) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir.Path()), expected);

    EXPECT_EQ(ErrorOf([&] { host.RemoveLeftoverCopies(dir[L"missing\\"]); }), 0);
}

TEST(Win32HostVolumes, FileSystemName) {
    TempFolder dir;
    Win32Host host;
    const std::wstring name = host.FileSystemName(dir.Path());
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(host.FileSystemName(dir[L"not yet there\\"]), name);
    EXPECT_NE(ErrorOf([&] { host.FileSystemName(L"\\\\SERVIDOR\\NADA\\"); }), 0);
}

}  // namespace
}  // namespace merovel
