#include <gtest/gtest.h>

#include <map>

#include "FakeHost.h"
#include "PassEnv.h"
#include "backup/ByteCount.h"
#include "backup/Room.h"
#include "backup/Texts.h"

namespace merovel::test {
namespace {

using Names = std::vector<std::wstring>;

constexpr std::int64_t kMB = std::int64_t{1} << 20;
constexpr std::int64_t kGB = std::int64_t{1} << 30;

// --- The plan --------------------------------------------------------------------

// Every file is compared before the first copy, so the window knows the run's
// files and bytes from the start; the bytes done then only grow, within a
// large file too, up to the plan at the end. A file's bytes count three
// times: written, read back once flushed, and at its ends read back again at
// the end of the run.
TEST(CopyPassPlan, KnowsTheRunBeforeTheFirstCopyAndOnlyMovesForward) {
    PassEnv env;
    env.AddSized(L"C:\\DATOS\\nuevo.txt", 1000);
    env.AddSized(L"C:\\DATOS\\grande.bin", 10000);
    env.AddSized(L"C:\\DATOS\\cambiado.txt", 500, 200);
    env.AddSized(L"C:\\DATOS\\igual.txt", 300);
    env.AddSized(L"D:\\COPIAS\\cambiado.txt", 500, 100);
    env.AddSized(L"D:\\COPIAS\\igual.txt", 300);
    std::optional<ByteProgress> beforeFirstCopy;
    env.host.onYield = [&] {
        if (!beforeFirstCopy && !env.view.bar.empty() && env.host.CountCalls(L"CopyFile") == 0 &&
            env.totals.TotalArchivos == 1) {
            beforeFirstCopy = env.view.bar.back();
        }
    };
    std::optional<ByteProgress> whileFinishing;
    env.host.onFinishCopies = [&] { whileFinishing = env.view.bar.back(); };
    env.RunPass();

    ASSERT_TRUE(beforeFirstCopy.has_value());
    EXPECT_EQ(beforeFirstCopy->stage, RunStage::Copying);
    const std::int64_t work = ByteCount::Work(1000) + ByteCount::Work(10000) + ByteCount::Work(500);
    ASSERT_EQ(work, 3 * 11500);
    EXPECT_EQ(beforeFirstCopy->plannedFiles, 3u);
    EXPECT_EQ(beforeFirstCopy->plannedBytes, work);
    EXPECT_EQ(beforeFirstCopy->doneBytes, 0);
    // While comparing, the files compared so far.
    std::vector<std::uint64_t> compared;
    std::vector<std::int64_t> done;
    for (const ByteProgress& p : env.view.bar) {
        if (p.stage == RunStage::Comparing) {
            compared.push_back(p.compared);
            continue;
        }
        EXPECT_EQ(p.plannedBytes, work);
        done.push_back(p.doneBytes);
    }
    EXPECT_EQ(compared, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // Half of each file as the host tells it, then the whole file; every byte
    // read back as the copies are finished; each copy's ends read again.
    EXPECT_EQ(done, (std::vector<std::int64_t>{0, 500, 1000, 6000, 11000, 11250, 11500, 11500, 23000, 23000,
                                               24000, 34000, 34500, 34500}));
    // Full only once the copies the host held are finished: while it
    // finishes them the run is short of its end.
    ASSERT_TRUE(whileFinishing.has_value());
    EXPECT_EQ(whileFinishing->stage, RunStage::Finishing);
    EXPECT_TRUE(env.view.bar.back().Ended());
    EXPECT_EQ(env.host.CopiedSources().size(), 3u);
}

// The plan costs nothing the copies did not already ask: each file is asked
// about as often as a pass that compared and copied one file at a time did.
TEST(CopyPassPlan, AsksTheHostNothingMoreForAFile) {
    PassEnv env;
    env.host.AddFile(L"C:\\DATOS\\nuevo.txt", "nuevo", 100);
    env.host.AddFile(L"C:\\DATOS\\cambiado.txt", "cambiado", 200);
    env.host.AddFile(L"D:\\COPIAS\\cambiado.txt", "antes", 100);
    env.host.AddFile(L"C:\\DATOS\\igual.txt", "igual", 100);
    env.host.AddFile(L"D:\\COPIAS\\igual.txt", "igual", 100);
    env.RunPass();

    const struct {
        const wchar_t* path;
        std::map<std::wstring, int> calls;
    } cases[] = {
        {L"C:\\DATOS\\nuevo.txt", {{L"GetStoredTime", 0}, {L"GetFileLength", 1}, {L"CopyFile", 1}}},
        {L"D:\\COPIAS\\nuevo.txt", {{L"Matches", 1}, {L"GetModifiedTime", 0}, {L"GetFileLength", 0}}},
        {L"C:\\DATOS\\cambiado.txt", {{L"GetStoredTime", 1}, {L"GetFileLength", 1}, {L"CopyFile", 1}}},
        {L"D:\\COPIAS\\cambiado.txt", {{L"Matches", 1}, {L"GetModifiedTime", 1}, {L"GetFileLength", 0}}},
        {L"C:\\DATOS\\igual.txt", {{L"GetStoredTime", 1}, {L"GetFileLength", 0}, {L"CopyFile", 0}}},
        {L"D:\\COPIAS\\igual.txt", {{L"Matches", 1}, {L"GetModifiedTime", 1}, {L"GetFileLength", 0}}},
        // Once a file, as each file's copy was prepared before.
        {L"D:\\COPIAS\\", {{L"Matches", 3}, {L"FreeBytes", 1}}},
    };
    for (const auto& c : cases) {
        for (const auto& [op, count] : c.calls) {
            EXPECT_EQ(env.host.CountCalls(op, c.path), count) << op << " " << c.path;
        }
    }
}

// A share that rounds times, nearly full: its copies tell the step before
// the run compares, so an unchanged run plans nothing, copies nothing and
// asks nothing.
TEST(CopyPassPlan, AnUnchangedRunOnARoundingShareCopiesNothingAndAsksNothing) {
    constexpr std::int64_t kSource = 133'000'000'001'234'567;
    PassEnv env;
    env.host.SetTimeStep(L"D:", 10'000'000);
    for (int i = 0; i < 30; ++i) {
        env.AddSized(L"C:\\DATOS\\f" + std::to_wstring(i) + L".bin", kMB, kSource + i * 3'333'333);
    }
    env.RunPass();
    ASSERT_EQ(env.host.CopiedSources().size(), 30u);
    env.host.SetCapacity(L"D:", 30 * kMB + kMB / 2);
    env.view.bar.clear();

    env.RunPass();

    EXPECT_EQ(env.host.CopiedSources().size(), 30u);
    EXPECT_TRUE(env.host.messages.empty());
    ASSERT_FALSE(env.view.bar.empty());
    for (const ByteProgress& p : env.view.bar) EXPECT_EQ(p.plannedFiles, 0u);
    EXPECT_TRUE(env.view.bar.back().Ended());
    EXPECT_EQ(env.totals.failedCopies, 0u);
}

// A file not copied leaves the plan: the bar never counts its bytes, and
// never goes back.
TEST(CopyPassPlan, AFileNotCopiedLeavesThePlan) {
    PassEnv env;
    env.AddSized(L"C:\\DATOS\\a.pst", 1000 * kMB);
    env.AddSized(L"C:\\DATOS\\b.bin", 16 * kMB);
    env.AddSized(L"C:\\DATOS\\c.bin", 16 * kMB);
    env.host.Fail(L"CopyFile", err::kFileInUse, L"C:\\DATOS\\a.pst");
    env.RunPass();

    ASSERT_EQ(env.host.CopiedSources().size(), 2u);
    std::int64_t lastDone = 0, lastPlanned = 0;
    for (const ByteProgress& p : env.view.bar) {
        if (p.stage == RunStage::Comparing) continue;
        if (lastPlanned > 0) {
            EXPECT_GE(p.doneBytes * lastPlanned, lastDone * p.plannedBytes) << "went back";
        }
        // None of the held file's bytes, neither done nor still to do, once it failed.
        EXPECT_LE(p.doneBytes, 2 * ByteCount::Work(16 * kMB));
        if (p.plannedBytes < lastPlanned) {
            EXPECT_EQ(p.doneBytes, 0);
        }
        lastDone = p.doneBytes;
        lastPlanned = p.plannedBytes;
    }
    const ByteProgress& last = env.view.bar.back();
    EXPECT_EQ(last.plannedBytes, 2 * ByteCount::Work(16 * kMB));
    EXPECT_EQ(last.plannedFiles, 2u);
    EXPECT_TRUE(last.Ended());
}

// --- The room on the destination ---------------------------------------------------

const wchar_t kShortOfRoom[] =
    L"No hay espacio suficiente en el destino.\nSe necesitan 600 MB y hay 500 MB libres.\n\n";
using texts::kCopyWhatFits;
const wchar_t* const kWhatFits = kCopyWhatFits;

TEST(CopyPassRoom, ADestinationTooSmallIsToldBeforeAnythingIsWritten) {
    enum class Old { None, Smaller };
    const struct {
        const char* row;
        std::int64_t capacity;
        Old old;               // copies there before, 250 MB each
        bool cannotSay;        // the volume tells no free space
        bool fat;              // FAT32, with a 5 GB file among the sources
        std::optional<int> answer;  // the box's; none: no box
        Names copied;
        Names full;            // not copied: disk full
    } cases[] = {
        {"enough room", 700 * kMB, Old::None, false, false, std::nullopt, {L"a.bin", L"b.bin"}, {}},
        {"too little, no", 500 * kMB, Old::None, false, false, kAnswerNo, {}, {}},
        {"too little, yes", 500 * kMB, Old::None, false, false, kAnswerYes, {L"a.bin"}, {L"b.bin"}},
        // 500 MB taken by the old copies, 350 MB free: the new copies take
        // 100 MB more, and b's is written whole while its old copy is there.
        {"replacing copies free enough", 850 * kMB, Old::Smaller, false, false, std::nullopt,
         {L"a.bin", L"b.bin"}, {}},
        {"a volume that cannot say", 500 * kMB, Old::None, true, false, std::nullopt, {L"a.bin"},
         {L"b.bin"}},
        {"FAT32 and a 5 GB file", 500 * kMB, Old::None, false, true, kAnswerYes, {L"a.bin"},
         {L"b.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        env.host.SetCapacity(L"D:", c.capacity);
        if (c.fat) {
            env.host.SetFileSystem(L"D:", L"FAT32");
            env.AddSized(L"C:\\DATOS\\enorme.mkv", 5 * kGB);
        }
        env.AddSized(L"C:\\DATOS\\a.bin", 300 * kMB, 200);
        env.AddSized(L"C:\\DATOS\\b.bin", 300 * kMB, 200);
        if (c.old == Old::Smaller) {
            env.AddSized(L"D:\\COPIAS\\a.bin", 250 * kMB, 100);
            env.AddSized(L"D:\\COPIAS\\b.bin", 250 * kMB, 100);
        }
        if (c.cannotSay) env.host.Fail(L"FreeBytes", err::kDeviceIo);
        if (c.answer) env.host.answers = {*c.answer};
        const Names before = env.host.Entries(L"D:\\COPIAS");

        if (c.answer == kAnswerNo) {
            EXPECT_THROW(env.RunPass(), ProcessEnded);
            EXPECT_EQ(env.host.exitCode, kExitStopped);
        } else {
            env.RunPass();
        }

        ASSERT_EQ(env.host.messages.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            const ShownMessage& box = env.host.messages[0];
            std::wstring text = kShortOfRoom;
            if (c.fat) {
                text += L"FAT32 no admite archivos de 4 GB o m\u00e1s; estos no se copiar\u00e1n:\n"
                        L"C:\\DATOS\\enorme.mkv\n\n";
            }
            EXPECT_EQ(box.text, text + kWhatFits);
            EXPECT_EQ(box.buttons, kButtonsYesNoExclamation);
            EXPECT_EQ(box.title, std::optional<std::wstring>(L"Atenci\u00f3n!"));
        }
        Names copied;
        for (const std::wstring& source : env.host.CopiedSources()) copied.push_back(source.substr(9));
        EXPECT_EQ(copied, c.copied);
        if (c.answer == kAnswerNo) {
            EXPECT_EQ(env.host.CountCalls(L"CopyFile"), 0);
            EXPECT_EQ(env.host.Entries(L"D:\\COPIAS"), before);
        }
        Names full;
        for (const NotCopied& file : env.totals.notCopied) {
            if (file.reason == StandardErrorText(err::kDiskFull)) full.push_back(file.name.substr(9));
        }
        EXPECT_EQ(full, c.full);
        // After "yes" a copy that cannot fit is refused before it is written.
        if (c.answer == kAnswerYes) {
            for (const std::wstring& name : full) {
                EXPECT_EQ(env.host.CountCalls(L"CopyFile", L"C:\\DATOS\\" + name), 0);
            }
        }
        if (c.fat) {
            ASSERT_FALSE(env.totals.notCopied.empty());
            EXPECT_EQ(env.totals.notCopied[0].name, L"C:\\DATOS\\enorme.mkv");
            EXPECT_EQ(env.totals.notCopied[0].reason, L"FAT32 no admite archivos de 4 GB o m\u00e1s");
        }
        // The old copies' lengths are asked only when the new copies alone do not fit.
        EXPECT_EQ(env.host.CountCalls(L"GetFileLength", L"D:\\COPIAS\\a.bin"),
                  c.old == Old::Smaller ? 1 : 0);
    }
}

// Every file takes whole clusters: 700 files of 80 bytes need 700 clusters.
// The volume is asked for its cluster only when lengths alone leave it in
// doubt; a compressed folder may hold more than its lengths, and is not
// asked about.
TEST(CopyPassRoom, FilesTakeWholeClusters) {
    const struct {
        const char* row;
        std::int64_t cluster;  // 0: a compressed folder
        std::int64_t capacity;
        const wchar_t* question;  // none: no box
        std::size_t copied;
    } cases[] = {
        {"4 KiB clusters", 4096, 2 * kMB,
         L"No hay espacio suficiente en el destino.\nSe necesitan 3 MB y hay 2 MB libres.\n\n", 512},
        {"plenty of room", 4096, 100 * kGB, nullptr, 700},
        {"a compressed folder", 0, 2 * kMB, nullptr, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        env.host.SetClusterBytes(L"D:", c.cluster);
        env.host.SetCapacity(L"D:", c.capacity);
        for (int i = 0; i < 700; ++i) {
            env.host.AddFile(L"C:\\DATOS\\nota" + std::to_wstring(i) + L".txt", std::string(80, 'n'), 100);
        }
        env.host.answers = {kAnswerYes};
        if (!c.question) env.host.answers.clear();
        env.RunPass();

        ASSERT_EQ(env.host.messages.size(), c.question ? 1u : 0u);
        if (c.question) {
            EXPECT_EQ(env.host.messages[0].text, std::wstring(c.question) + kWhatFits);
        }
        EXPECT_EQ(env.host.CopiedSources().size(), c.copied);
        // Refused before written, each with its reason; never a write that fails.
        EXPECT_EQ(env.host.CountCalls(L"CopyFile"), static_cast<int>(c.copied));
        EXPECT_EQ(env.totals.failedCopies, 700 - c.copied);
        if (c.copied < 700) {
            EXPECT_EQ(env.totals.notCopied[0].reason, StandardErrorText(err::kDiskFull));
        }
        EXPECT_EQ(env.host.CountCalls(L"ClusterBytes"), c.capacity > kGB ? 0 : 1);
    }
}

TEST(CopyPassRoom, TheNeedCountsOldCopiesStillBesideTheirNewOnes) {
    const struct {
        const char* row;
        std::vector<RoomCopy> copies;
        std::size_t held;
        std::int64_t needed;
    } cases[] = {
        {"nothing", {}, 1, 0},
        {"new files", {{100, 0}, {200, 0}}, 1, 300},
        {"same lengths replaced", {{100, 100}, {100, 100}}, 1, 100},
        {"shorter ones replaced", {{50, 100}, {50, 100}}, 1, 50},
        {"a longer one, then a new file", {{150, 100}, {300, 0}}, 1, 350},
        {"two held at once", {{100, 100}, {100, 100}, {100, 100}}, 2, 200},
        {"a length that could not be read", {{-1, 0}, {100, 0}}, 1, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoomNeeded(c.copies, c.held), c.needed) << c.row;
    }
}

TEST(CopyPassRoom, SizesInMegabytesAndGigabytesInSpanish) {
    FakeHost host;
    const struct {
        std::int64_t bytes;
        bool up;
        const wchar_t* text;
    } cases[] = {
        {0, true, L"0 MB"},
        {1, true, L"1 MB"},
        {1, false, L"0 MB"},
        {850 * kMB, false, L"850 MB"},
        {kGB - 1, true, L"1.024 MB"},
        {kGB + kGB / 2, true, L"1,5 GB"},
        {2 * kGB, true, L"2 GB"},
        {kGB + 1, true, L"1,1 GB"},
        {kGB + 1, false, L"1 GB"},
        {1500 * kGB, false, L"1.500 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeText(host, c.bytes, c.up), c.text) << c.bytes << (c.up ? " up" : " down");
    }
    // Both separators are the locale's: Mexico groups with a comma and
    // writes its decimals after a point.
    host.groupSeparator = L",";
    host.decimalSeparator = L".";
    EXPECT_EQ(SizeText(host, 1500 * kGB + kGB / 2, true), L"1,500.5 GB");
}

// --- The source folder's own spelling ------------------------------------------------

// The source is shown upper-cased, but the host is asked with the folder as
// it is stored, found once a run; a copy that fails late is still named as shown.
TEST(CopyPassSpelling, TheHostIsAskedWithTheFoldersStoredSpelling) {
    PassEnv env;
    // DATOS as the set-up made it, Fotos in its own case.
    env.host.AddFolder(L"C:\\DATOS\\Fotos");
    env.host.AddFile(L"C:\\DATOS\\Fotos\\playa.jpg", "playa", 100);
    env.host.AddFile(L"C:\\DATOS\\Fotos\\rio.jpg", "rio", 100);
    env.host.AddFile(L"D:\\COPIAS\\rio.jpg", "ri", 50);
    env.host.FailWhenFinished(L"C:\\DATOS\\Fotos\\rio.jpg", err::kDeviceIo);
    env.RunPass(L"c:\\datos\\fotos\\");

    EXPECT_EQ(env.host.CountCalls(L"StoredSpelling"), 1);
    int named = 0;
    for (const FakeHost::Call& call : env.host.calls) {
        if (call.op == L"GetAttributes" || call.op == L"StoredSpelling" ||
            call.path.find(L"jpg") == std::wstring::npos || (call.path[0] != L'C' && call.path[0] != L'c')) {
            continue;
        }
        ++named;
        EXPECT_EQ(call.path.substr(0, 15), L"C:\\DATOS\\Fotos\\") << call.op;
    }
    EXPECT_GE(named, 5);  // two lengths, a time, two copies, the volume
    EXPECT_EQ(env.view.history.front().second, L"C:\\DATOS\\FOTOS\\playa.jpg");
    ASSERT_EQ(env.totals.notCopied.size(), 1u);
    EXPECT_EQ(env.totals.notCopied[0].name, L"C:\\DATOS\\FOTOS\\rio.jpg");
}

}  // namespace
}  // namespace merovel::test
