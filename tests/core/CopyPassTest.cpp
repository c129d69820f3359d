#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "FakeHost.h"
#include "PassEnv.h"
#include "backup/TimeStep.h"
#include "backup/Texts.h"

namespace merovel::test {
namespace {

using Names = std::vector<std::wstring>;

const wchar_t* const kQuestion = texts::kCreateQuestion;
const wchar_t* const kQuestionTitle = texts::kNotice;
using texts::kErrorTitle;
using texts::kNoChange;
using texts::kShared;

class CopyPassTest : public ::testing::Test, public PassEnv {};

void ExpectErrorBox(const ShownMessage& box, int number) {
    EXPECT_EQ(box.text, StandardErrorText(number));
    EXPECT_EQ(box.buttons, kButtonsAbortRetryIgnore);
    EXPECT_EQ(box.title, std::optional<std::wstring>(kErrorTitle));
}

void ExpectQuestion(const ShownMessage& box) {
    EXPECT_EQ(box.text, kQuestion);
    EXPECT_EQ(box.buttons, kButtonsYesNoExclamation);
    EXPECT_EQ(box.title, std::optional<std::wstring>(kQuestionTitle));
}

TEST_F(CopyPassTest, CopiesEveryFileOfTheFolderButNotItsFolders) {
    host.AddFile(L"C:\\DATOS\\Informe.doc", std::string(1000, 'i'), 100);
    host.AddFolder(L"C:\\DATOS\\Sub");
    host.AddFile(L"C:\\DATOS\\Sub\\dentro.txt", "d", 100);
    host.AddFile(L"C:\\DATOS\\.oculto", std::string(500, 'o'), 200, kAttrHidden | kAttrArchive);
    host.AddFile(L"C:\\DATOS\\sistema.sys", "ss", 300, kAttrSystem);

    RunPass(L"C:\\Datos\\");

    EXPECT_EQ(host.CopiedSources(), (Names{L"C:\\DATOS\\Informe.doc", L"C:\\DATOS\\.oculto",
                                           L"C:\\DATOS\\sistema.sys"}));
    EXPECT_EQ(host.Entries(L"D:\\COPIAS"), (Names{L"Informe.doc", L".oculto", L"sistema.sys"}));
    EXPECT_EQ(host.Content(L"D:\\COPIAS\\Informe.doc"), std::string(1000, 'i'));
    EXPECT_EQ(host.Time(L"D:\\COPIAS\\.oculto"), 200);
    EXPECT_EQ(host.Attributes(L"D:\\COPIAS\\.oculto"), kAttrHidden | kAttrArchive);
    EXPECT_FALSE(host.Exists(L"D:\\COPIAS\\Sub"));

    EXPECT_EQ(totals.TotalArchivos, 3u);
    EXPECT_EQ(totals.TotalBytes, 1502);
    EXPECT_EQ(totals.failedCopies, 0u);
    // Each name is shown as it is compared, as it is copied, and as its copy
    // is read back at the end.
    const Names sources = {L"C:\\DATOS\\Informe.doc", L"C:\\DATOS\\.oculto", L"C:\\DATOS\\sistema.sys"};
    Names thrice = sources;
    thrice.insert(thrice.end(), sources.begin(), sources.end());
    thrice.insert(thrice.end(), sources.begin(), sources.end());
    EXPECT_EQ(History(ProgressLabel::spanFuente), thrice);
    EXPECT_EQ(view.repainted, (Names{L"D:\\COPIAS\\Informe.doc", L"D:\\COPIAS\\.oculto",
                                     L"D:\\COPIAS\\sistema.sys"}));
    EXPECT_EQ(History(ProgressLabel::lblnfiles), (Names{L"1", L"2", L"3"}));
    EXPECT_EQ(History(ProgressLabel::lblnbytes), (Names{L"1.000", L"1.500", L"1.502"}));
    EXPECT_EQ(Text(ProgressLabel::SpanDestino), L"D:\\COPIAS\\sistema.sys");
    EXPECT_TRUE(host.messages.empty());
    // One after each comparison, before each copy, after each copy, after each check.
    EXPECT_EQ(host.yieldCount, 12);
}

TEST_F(CopyPassTest, SecondPassFindsNothingChanged) {
    host.AddFile(L"C:\\DATOS\\a.txt", "aaa", 100);
    host.AddFile(L"C:\\DATOS\\b.txt", "bb", 200);
    RunPass();
    FakeProgressView secondView;
    procesa(host, secondView, totals, L"C:\\DATOS\\", L"D:\\COPIAS\\");

    EXPECT_EQ(host.CopiedSources().size(), 2u);
    EXPECT_EQ(secondView.texts[ProgressLabel::SpanDestino], kNoChange);
    EXPECT_EQ(secondView.texts[ProgressLabel::spanFuente], L"C:\\DATOS\\b.txt");
    EXPECT_EQ(secondView.texts[ProgressLabel::lblnfiles], L"0");
    EXPECT_EQ(secondView.texts[ProgressLabel::lblnbytes], L"0");
    EXPECT_TRUE(secondView.repainted.empty());
    EXPECT_EQ(totals.TotalArchivos, 2u);
    EXPECT_EQ(totals.TotalBytes, 5);
}

TEST(CopyPassDecision, ComparesModificationTimesOnly) {
    const struct {
        const char* row;
        std::int64_t targetTime;
        const char* targetContent;
        int targetAttrs;
        bool copied;
    } cases[] = {
        {"older target", 50, "source", kAttrArchive, true},
        {"newer target", 900, "newer!", kAttrArchive, true},
        {"same time, other size", 100, "a much longer text", kAttrArchive, false},
        {"same time, same size", 100, "source", kAttrArchive, false},
        // Hidden and system copies are there like any other (desktop.ini, Thumbs.db).
        {"hidden target, same time", 100, "hidden", kAttrHidden, false},
        {"system target, same time", 100, "system", kAttrSystem, false},
        {"hidden and system target, older", 50, "old", kAttrHidden | kAttrSystem, true},
        {"read-only target, older", 50, "old", kAttrReadOnly | kAttrArchive, true},
    };
    for (const auto& c : cases) {
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\f.txt", "source", 100);
        env.host.AddFile(L"D:\\COPIAS\\f.txt", c.targetContent, c.targetTime, c.targetAttrs);
        env.RunPass();
        EXPECT_EQ(env.host.CopiedSources().size(), c.copied ? 1u : 0u) << c.row;
        EXPECT_EQ(env.totals.TotalArchivos, c.copied ? 1u : 0u) << c.row;
        if (c.copied) {
            EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\f.txt"), "source") << c.row;
            EXPECT_EQ(env.host.Time(L"D:\\COPIAS\\f.txt"), 100) << c.row;
            EXPECT_EQ(env.host.Attributes(L"D:\\COPIAS\\f.txt"), kAttrArchive) << c.row;
            EXPECT_EQ(env.Text(ProgressLabel::SpanDestino), L"D:\\COPIAS\\f.txt") << c.row;
        } else {
            EXPECT_EQ(env.Text(ProgressLabel::SpanDestino), kNoChange) << c.row;
            EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\f.txt"), c.targetContent) << c.row;
        }
    }
}

// File times count 100 ns. FAT keeps 2-second steps, and local time, which
// a change of daylight saving moves by an hour: on the destination, and on
// the source too (a camera card), whose times Windows gives with today's
// offset from UTC.
TEST(CopyPassDecision, FatOnEitherSideAllowsTwoSecondsAndAnHour) {
    constexpr std::int64_t kSource = 126'230'000'001'234'567;
    constexpr std::int64_t kSecond = 10'000'000;
    constexpr std::int64_t kHour = 3600 * kSecond;
    const struct {
        std::int64_t offset;  // target time minus source time
        bool copiedOnFat;
    } offsets[] = {
        {0, false},
        {1, false},
        {-1, false},
        {kSecond, false},
        {-2 * kSecond + 1, false},
        {2 * kSecond, false},
        {-2 * kSecond, false},
        {2 * kSecond + 1, true},
        {-2 * kSecond - 1, true},
        {kHour, false},
        {-kHour, false},
        {kHour + 2 * kSecond, false},
        {kHour - 2 * kSecond, false},
        {-kHour - 2 * kSecond, false},
        {kHour + 2 * kSecond + 1, true},
        {kHour - 2 * kSecond - 1, true},
        {-kHour + 2 * kSecond + 1, true},
        {kHour / 2, true},
        {2 * kHour, true},
        {-2 * kHour, true},
    };
    for (const wchar_t* side : {L"D:", L"C:"})
    for (const wchar_t* fileSystem : {L"NTFS", L"FAT32", L"FAT", L"exFAT", L"fat32", L"UDF"}) {
        const bool fat = std::wstring(fileSystem) != L"NTFS" && std::wstring(fileSystem) != L"UDF";
        for (const auto& o : offsets) {
            // Only a copy of the same length is let off: a report rewritten an
            // hour later with other contents must still go to the stick.
            for (const char* old : {"old", "older"}) {
                SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(side)) << " "
                                                << testing::PrintToString(std::wstring(fileSystem))
                                                << " offset " << o.offset << " " << old);
                const bool sameLength = std::string(old) == "old";
                PassEnv env;
                env.host.SetFileSystem(side, fileSystem);
                env.host.AddFile(L"C:\\DATOS\\f.txt", "new", kSource);
                env.host.AddFile(L"D:\\COPIAS\\f.txt", old, kSource + o.offset);
                env.RunPass();
                const bool copied = fat && sameLength ? o.copiedOnFat : o.offset != 0;
                EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\f.txt"), copied ? "new" : old);
                EXPECT_EQ(env.totals.TotalArchivos, copied ? 1u : 0u);
                EXPECT_EQ(env.host.CountCalls(L"FileSystemName", L"D:\\COPIAS\\"), 1);
            }
        }
    }
}

// FAT holds times from 1980 to 2107. A file dated outside (a zero epoch, an
// old archive) gets the nearest time FAT holds; the next run takes that copy
// as the file's when the lengths match, instead of copying it on every run.
TEST(CopyPassDecision, TimesOutsideFatsRangeAreCopiedOnce) {
    constexpr std::int64_t kFirst = 119'600'064'000'000'000;  // 1980-01-01 00:00:00
    constexpr std::int64_t kLast = 159'992'927'980'000'000;   // 2107-12-31 23:59:58
    constexpr std::int64_t kYear = 365LL * 86'400 * 10'000'000;
    constexpr std::int64_t kSecond = 10'000'000;
    const struct {
        std::int64_t time;
        std::int64_t copied;  // the copy's time on FAT
    } times[] = {
        {kFirst - 5 * kYear, kFirst},
        {kFirst - 1, kFirst},
        {1, kFirst},
        {kLast + 42 * kYear, kLast},
        {kFirst + 3, kFirst + 3},
    };
    for (const wchar_t* fileSystem : {L"FAT32", L"exFAT", L"NTFS"}) {
        const bool fat = std::wstring(fileSystem) != L"NTFS";
        for (const auto& t : times) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(fileSystem))
                                            << " " << t.time);
            PassEnv env;
            env.host.SetFileSystem(L"D:", fileSystem);
            env.host.AddFile(L"C:\\DATOS\\viejo.txt", "de 1975", t.time);
            env.RunPass();
            ASSERT_EQ(env.host.CopiedSources().size(), 1u);
            EXPECT_EQ(env.host.Time(L"D:\\COPIAS\\viejo.txt"), fat ? t.copied : t.time);

            // The next run, also where the volume rounded the time up (FAT's 2 s).
            env.host.AddFile(L"D:\\COPIAS\\viejo.txt", "de 1975",
                             fat ? t.copied + 2 * kSecond : t.time);
            env.RunPass();
            EXPECT_EQ(env.host.CopiedSources().size(), 1u) << "copied again";
            // Another length is another file, whatever the time.
            env.host.AddFile(L"D:\\COPIAS\\viejo.txt", "de 1976!", fat ? t.copied + kSecond : t.time);
            env.RunPass();
            EXPECT_EQ(env.host.CopiedSources().size(), fat ? 2u : 1u);
        }
    }
}

// FAT keeps a file's length in 32 bits: such a file is refused before a
// byte is written, named with its reason, and the pass goes on.
TEST(CopyPassDecision, FilesOf4GiBAreRefusedOnFat) {
    constexpr std::int64_t k4GiB = 1LL << 32;
    const struct {
        const wchar_t* fileSystem;
        std::int64_t length;
        bool refused;
    } cases[] = {
        {L"FAT32", k4GiB, true},
        {L"FAT32", k4GiB + 12345, true},
        {L"FAT32", k4GiB - 1, false},
        {L"FAT", k4GiB, true},
        {L"exFAT", 5 * k4GiB, false},
        {L"NTFS", 5 * k4GiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.fileSystem))
                                        << " " << c.length);
        PassEnv env;
        env.host.SetFileSystem(L"D:", c.fileSystem);
        env.host.AddFile(L"C:\\DATOS\\a.iso", "grande", 1);
        env.host.SetLength(L"C:\\DATOS\\a.iso", c.length);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
        env.RunPass();

        const std::wstring reason = std::wstring(c.fileSystem) + L" no admite archivos de 4 GB o m\u00e1s";
        EXPECT_TRUE(env.host.messages.empty());
        EXPECT_EQ(env.totals.TotalArchivos, 2u);
        EXPECT_EQ(env.totals.TotalBytes, c.length + 1);
        if (c.refused) {
            EXPECT_EQ(env.host.CopiedSources(), Names{L"C:\\DATOS\\b.txt"});
            EXPECT_EQ(env.host.CountCalls(L"CopyFile", L"C:\\DATOS\\a.iso"), 0);
            EXPECT_FALSE(env.host.Exists(L"D:\\COPIAS\\a.iso"));
            EXPECT_EQ(env.view.repainted,
                      (Names{L"D:\\COPIAS\\a.iso", reason + L" NO COPIADO!", L"D:\\COPIAS\\b.txt"}));
            EXPECT_EQ(env.totals.failedCopies, 1u);
            ASSERT_EQ(env.totals.notCopied.size(), 1u);
            EXPECT_EQ(env.totals.notCopied[0].name, L"C:\\DATOS\\a.iso");
            EXPECT_EQ(env.totals.notCopied[0].reason, reason);
        } else {
            EXPECT_EQ(env.host.CopiedSources().size(), 2u);
            EXPECT_EQ(env.totals.failedCopies, 0u);
        }
    }
}

// The host may finish copies later, flushed together; one can fail then.
// It is shown, counted and named like any other copy that failed. The pass
// has the host finish them once, after the last one.
TEST(CopyPassFinish, CopiesThatFailWhenFinishedAreReported) {
    const struct {
        int error;
        const wchar_t* shown;
    } cases[] = {
        {err::kDeviceIo, L"Error de E/S en el dispositivo NO COPIADO!"},
        {err::kPermissionDenied, kShared},
        {err::kFileInUse, kShared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", "a", 100);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "b", 100);
        env.host.AddFile(L"D:\\COPIAS\\b.txt", "b de ayer", 50);
        env.host.FailWhenFinished(L"C:\\DATOS\\b.txt", c.error);
        env.RunPass();

        std::vector<std::wstring> ops;
        for (const auto& call : env.host.calls) {
            if (call.op == L"CopyFile" || call.op == L"FinishCopies") ops.push_back(call.op);
        }
        EXPECT_EQ(ops, (Names{L"CopyFile", L"CopyFile", L"FinishCopies"}));
        EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\a.txt"), "a");
        EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\b.txt"), "b de ayer");
        EXPECT_EQ(env.totals.TotalArchivos, 2u);
        EXPECT_EQ(env.totals.failedCopies, 1u);
        ASSERT_EQ(env.totals.notCopied.size(), 1u);
        EXPECT_EQ(env.totals.notCopied[0].name, L"C:\\DATOS\\b.txt");
        EXPECT_EQ(env.totals.notCopied[0].reason, StandardErrorText(c.error));
        ASSERT_FALSE(env.view.repainted.empty());
        EXPECT_EQ(env.view.repainted.back(), c.shown);
        EXPECT_TRUE(env.host.messages.empty());
    }
}

TEST_F(CopyPassTest, SingleFileSourceIsTheOnlyCandidate) {
    host.AddFile(L"C:\\DATOS\\Carta.doc", "carta", 100);
    host.AddFile(L"C:\\DATOS\\Otra.doc", "otra", 100);
    RunPass(L"c:\\datos\\Carta.doc");
    EXPECT_EQ(host.CopiedSources(), Names{L"C:\\DATOS\\Carta.doc"});
    EXPECT_EQ(host.Entries(L"D:\\COPIAS"), Names{L"Carta.doc"});
    EXPECT_EQ(host.CountCalls(L"ListFirst"), 0);
    EXPECT_EQ(totals.TotalBytes, 5);
}

// Only a source with no folder part at all is taken relative to the current
// folder; one that starts with a backslash lives at the drive's root.
TEST(CopyPassSource, RelativeAndRootSourcesReadTheRightFile) {
    const struct {
        const wchar_t* origen;
        const wchar_t* shown;
    } cases[] = {
        {L"DATA.TXT", L"DATA.TXT"},
        {L"\\DATA.TXT", L"\\DATA.TXT"},
        {L"\\", L"\\DATA.TXT"},
    };
    for (const auto& c : cases) {
        PassEnv env;
        env.host.AddFile(L"C:\\WORK\\DATA.TXT", "work", 1);
        env.host.AddFile(L"C:\\DATA.TXT", "root", 2);
        env.host.SetCurrentFolder(L"C:\\WORK");
        env.RunPass(c.origen);
        const std::string expected = std::wstring(c.origen) == L"DATA.TXT" ? "work" : "root";
        EXPECT_EQ(env.Text(ProgressLabel::spanFuente), c.shown) << c.origen;
        EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\DATA.TXT"), expected) << c.origen;
        EXPECT_EQ(env.totals.failedCopies, 0u) << c.origen;
    }
}

TEST_F(CopyPassTest, WildcardSourceIsOneCandidateThatFails) {
    host.AddFile(L"C:\\DATOS\\a.doc", "a", 1);
    host.answers = {kAnswerIgnore};
    RunPass(L"C:\\DATOS\\*.doc");

    // The length is read under the ask policy, the copy under the copy policy.
    ASSERT_EQ(host.messages.size(), 1u);
    ExpectErrorBox(host.messages[0], err::kFileNotFound);
    EXPECT_TRUE(host.CopiedSources().empty());
    EXPECT_EQ(totals.TotalArchivos, 1u);
    EXPECT_EQ(totals.TotalBytes, 0);
    EXPECT_EQ(totals.failedCopies, 1u);
    EXPECT_EQ(Text(ProgressLabel::SpanDestino), L"No se ha encontrado el archivo NO COPIADO!");
    EXPECT_EQ(view.repainted.back(), Text(ProgressLabel::SpanDestino));
}

TEST_F(CopyPassTest, MissingDestinationIsCreatedAfterOneQuestion) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
    host.answers = {kAnswerYes};
    std::wstring shownSource, shownTarget;
    host.onMessage = [&](const ShownMessage&) {
        shownSource = Text(ProgressLabel::spanFuente);
        shownTarget = Text(ProgressLabel::SpanDestino);
    };
    RunPass(L"C:\\DATOS\\", L"D:\\NUEVA\\");

    ASSERT_EQ(host.messages.size(), 1u);
    ExpectQuestion(host.messages[0]);
    EXPECT_EQ(shownSource, L"C:\\DATOS\\a.txt");
    EXPECT_EQ(shownTarget, L"....");
    EXPECT_EQ(host.CountCalls(L"MakeFolder"), 1);
    EXPECT_EQ(host.Entries(L"D:\\NUEVA"), (Names{L"a.txt", L"b.txt"}));
}

TEST_F(CopyPassTest, NoToTheQuestionEndsThePass) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.answers = {kAnswerNo};
    RunPass(L"C:\\DATOS\\", L"D:\\NUEVA\\");

    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_FALSE(host.Exists(L"D:\\NUEVA"));
    EXPECT_EQ(host.CountCalls(L"CopyFile"), 0);
    EXPECT_EQ(totals.TotalArchivos, 0u);
    EXPECT_EQ(Text(ProgressLabel::lblnfiles), L"0");
    EXPECT_EQ(host.yieldCount, 0);
}

TEST_F(CopyPassTest, FailedCreationIgnoredAsksAgainForTheNextFile) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
    host.answers = {kAnswerYes, kAnswerIgnore, kAnswerYes};
    RunPass(L"C:\\DATOS\\", L"D:\\NO\\NUEVA\\");

    // The second creation fails too, but the copy policy is in force by then.
    ASSERT_EQ(host.messages.size(), 3u);
    ExpectQuestion(host.messages[0]);
    ExpectErrorBox(host.messages[1], err::kPathNotFound);
    ExpectQuestion(host.messages[2]);
    EXPECT_EQ(host.CountCalls(L"MakeFolder"), 2);
    EXPECT_EQ(host.CountCalls(L"CopyFile"), 2);
    EXPECT_EQ(totals.TotalArchivos, 2u);
    EXPECT_EQ(totals.failedCopies, 2u);
    EXPECT_EQ(Text(ProgressLabel::SpanDestino), L"No se ha encontrado la ruta de acceso NO COPIADO!");
}

TEST_F(CopyPassTest, AbortOrRetryOnAFailedCreation) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.Fail(L"MakeFolder", err::kDiskNotReady, L"", 0, 1);
    host.answers = {kAnswerYes, kAnswerRetry};
    RunPass(L"C:\\DATOS\\", L"D:\\NUEVA\\");
    ASSERT_EQ(host.messages.size(), 2u);
    ExpectErrorBox(host.messages[1], err::kDiskNotReady);
    EXPECT_EQ(host.CountCalls(L"MakeFolder"), 2);
    EXPECT_EQ(host.Content(L"D:\\NUEVA\\a.txt"), "a");

    PassEnv aborted;
    aborted.host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    aborted.host.Fail(L"MakeFolder", err::kDiskNotReady);
    aborted.host.answers = {kAnswerYes, kAnswerAbort};
    aborted.RunPass(L"C:\\DATOS\\", L"D:\\NUEVA\\");
    EXPECT_EQ(aborted.host.messages.size(), 2u);
    EXPECT_EQ(aborted.host.CountCalls(L"Matches", L"D:\\NUEVA\\a.txt"), 0);
    EXPECT_EQ(aborted.host.CountCalls(L"CopyFile"), 0);
    EXPECT_EQ(aborted.totals.TotalArchivos, 0u);
}

// C:\DATOS\ holds a.txt (unchanged at the destination) and b.txt (new).
TEST(CopyPassAskPolicy, FailedStepsRunWhatTheyGuard) {
    const struct {
        const wchar_t* op;  // empty: no failure
        const wchar_t* path;
        int times;
        int answer;
        Names copied;
        std::int64_t bytes;
    } cases[] = {
        {L"", L"", 0, 0, {L"b.txt"}, 20},
        // Ignore: a failed test runs the steps it guards.
        {L"Matches", L"D:\\COPIAS\\a.txt", -1, kAnswerIgnore, {L"a.txt", L"b.txt"}, 30},
        {L"GetModifiedTime", L"D:\\COPIAS\\a.txt", -1, kAnswerIgnore, {L"a.txt", L"b.txt"}, 30},
        {L"GetStoredTime", L"C:\\DATOS\\a.txt", -1, kAnswerIgnore, {L"a.txt", L"b.txt"}, 30},
        {L"GetAttributes", L"C:\\DATOS\\b.txt", -1, kAnswerIgnore, {}, 0},
        {L"GetFileLength", L"C:\\DATOS\\b.txt", -1, kAnswerIgnore, {L"b.txt"}, 0},
        {L"ListFirst", L"C:\\DATOS\\", -1, kAnswerIgnore, {}, 0},
        // Retry: the same step again, tests included.
        {L"Matches", L"D:\\COPIAS\\a.txt", 1, kAnswerRetry, {L"b.txt"}, 20},
        {L"GetStoredTime", L"C:\\DATOS\\a.txt", 1, kAnswerRetry, {L"b.txt"}, 20},
        {L"GetAttributes", L"C:\\DATOS\\b.txt", 1, kAnswerRetry, {L"b.txt"}, 20},
        {L"GetFileLength", L"C:\\DATOS\\b.txt", 1, kAnswerRetry, {L"b.txt"}, 20},
        {L"ListFirst", L"C:\\DATOS\\", 1, kAnswerRetry, {L"b.txt"}, 20},
        // Abort: nothing more happens.
        {L"GetAttributes", L"C:\\DATOS\\a.txt", -1, kAnswerAbort, {}, 0},
        {L"GetModifiedTime", L"D:\\COPIAS\\a.txt", -1, kAnswerAbort, {}, 0},
        {L"GetFileLength", L"C:\\DATOS\\b.txt", -1, kAnswerAbort, {}, 0},
    };
    for (const auto& c : cases) {
        const std::wstring row = std::wstring(c.op) + L" " + c.path + L" " + std::to_wstring(c.answer);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", std::string(10, 'a'), 100);
        env.host.AddFile(L"C:\\DATOS\\b.txt", std::string(20, 'b'), 200);
        env.host.AddFile(L"D:\\COPIAS\\a.txt", std::string(10, 'a'), 100);
        if (*c.op) {
            env.host.Fail(c.op, err::kDeviceIo, c.path, 0, c.times);
            env.host.answers = {c.answer};
        }
        env.RunPass();

        Names copied;
        for (const auto& source : env.host.CopiedSources()) copied.push_back(source.substr(9));
        EXPECT_EQ(copied, c.copied) << row;
        EXPECT_EQ(env.totals.TotalBytes, c.bytes) << row;
        EXPECT_EQ(env.host.messages.size(), *c.op ? 1u : 0u) << row;
        if (!env.host.messages.empty()) ExpectErrorBox(env.host.messages[0], err::kDeviceIo);
        EXPECT_TRUE(env.host.answers.empty()) << row;
    }
}

// Entries passed over while the source is listed are not copied either:
// the run must not end as if it were complete.
TEST(CopyPassAskPolicy, EntriesPassedOverAreCountedAndNamed) {
    const std::wstring ioError = StandardErrorText(err::kDeviceIo);
    const struct {
        const wchar_t* op;
        const wchar_t* path;
        int onCall;
        int answer;
        std::vector<NotCopied> named;
    } cases[] = {
        {L"GetAttributes", L"C:\\DATOS\\b.txt", 0, kAnswerIgnore,
         {{L"C:\\DATOS\\b.txt", ioError}}},
        // ".", "..", a and b come through, then the listing breaks off.
        {L"ListNext", L"", 4, kAnswerIgnore, {{L"C:\\DATOS\\ (resto de la carpeta)", ioError}}},
        {L"ListFirst", L"C:\\Datos\\", 0, kAnswerIgnore, {{L"C:\\DATOS\\", ioError}}},
        {L"GetAttributes", L"C:\\DATOS\\b.txt", 0, kAnswerAbort, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.op)) << " "
                                        << c.answer);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
        env.host.AddFile(L"C:\\DATOS\\c.txt", "c", 1);
        env.host.Fail(c.op, err::kDeviceIo, c.path, c.onCall, 1);
        env.host.answers = {c.answer};
        env.RunPass(L"C:\\Datos\\");

        EXPECT_EQ(env.host.messages.size(), 1u);
        EXPECT_EQ(env.totals.failedCopies, c.named.size());
        ASSERT_EQ(env.totals.notCopied.size(), c.named.size());
        for (std::size_t i = 0; i < c.named.size(); ++i) {
            EXPECT_EQ(env.totals.notCopied[i].name, c.named[i].name);
            EXPECT_EQ(env.totals.notCopied[i].reason, c.named[i].reason);
        }
    }
}

TEST_F(CopyPassTest, FailedDestinationTestLeadsToTheQuestion) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.Fail(L"Matches", err::kDeviceIo, L"D:\\COPIAS\\");
    host.answers = {kAnswerIgnore, kAnswerNo};
    RunPass();
    ASSERT_EQ(host.messages.size(), 2u);
    ExpectErrorBox(host.messages[0], err::kDeviceIo);
    ExpectQuestion(host.messages[1]);
    EXPECT_EQ(host.CountCalls(L"CopyFile"), 0);
}

TEST_F(CopyPassTest, ListingThatCannotGoOnEndsWithTheNamesSoFar) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
    host.AddFile(L"C:\\DATOS\\c.txt", "c", 1);
    // ".", "..", a and b come through; every later step of the listing fails.
    host.Fail(L"ListNext", err::kDeviceIo, L"", 4);
    host.answers = {kAnswerIgnore};
    RunPass();
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.CopiedSources(), (Names{L"C:\\DATOS\\a.txt", L"C:\\DATOS\\b.txt"}));
}

TEST(CopyPassCopyPolicy, FailedCopyIsShownAndCounted) {
    const struct {
        int error;
        const wchar_t* shown;
    } cases[] = {
        {err::kPermissionDenied, kShared},
        {err::kDiskFull, L"Disco lleno NO COPIADO!"},
        {err::kPathFileAccess, L"Error de acceso a la ruta o al archivo NO COPIADO!"},
    };
    for (const auto& c : cases) {
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", "aaaa", 1);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "bb", 1);
        env.host.Fail(L"CopyFile", c.error, L"C:\\DATOS\\a.txt");
        env.RunPass();

        EXPECT_TRUE(env.host.messages.empty()) << c.error;
        EXPECT_EQ(env.view.repainted,
                  (Names{L"D:\\COPIAS\\a.txt", c.shown, L"D:\\COPIAS\\b.txt"})) << c.error;
        EXPECT_EQ(env.host.CopiedSources(), Names{L"C:\\DATOS\\b.txt"}) << c.error;
        EXPECT_EQ(env.totals.TotalArchivos, 2u) << c.error;
        EXPECT_EQ(env.totals.TotalBytes, 6) << c.error;
        EXPECT_EQ(env.totals.failedCopies, 1u) << c.error;
        ASSERT_EQ(env.totals.notCopied.size(), 1u);
        EXPECT_EQ(env.totals.notCopied[0].name, L"C:\\DATOS\\a.txt");
        EXPECT_EQ(env.totals.notCopied[0].reason, StandardErrorText(c.error));
    }
}

TEST_F(CopyPassTest, FailedCopiesAreNamedTheFirstTenWithTheirReasons) {
    std::vector<std::wstring> sources;
    for (int i = 0; i < 13; ++i) {
        const std::wstring name = L"f" + std::to_wstring(10 + i) + L".txt";
        host.AddFile(L"C:\\DATOS\\" + name, "x", 1);
        sources.push_back(L"C:\\DATOS\\" + name);
    }
    for (int i = 0; i < 12; ++i) {
        host.Fail(L"CopyFile", i % 2 ? err::kDiskFull : err::kPermissionDenied, sources[i]);
    }
    RunPass();

    EXPECT_EQ(host.CopiedSources(), Names{sources[12]});
    EXPECT_EQ(totals.failedCopies, 12u);
    ASSERT_EQ(totals.notCopied.size(), kNamedNotCopied);
    for (std::size_t i = 0; i < kNamedNotCopied; ++i) {
        EXPECT_EQ(totals.notCopied[i].name, sources[i]);
        EXPECT_EQ(totals.notCopied[i].reason,
                  StandardErrorText(i % 2 ? err::kDiskFull : err::kPermissionDenied));
    }
}

// The temporary copies of killed runs go before the first file, once the
// destination is there; it is the real host that tells which are left over.
TEST(CopyPassLeftovers, ClearedOnceWhenTheDestinationIsThere) {
    const struct {
        const char* row;
        const wchar_t* destination;
        std::deque<int> answers;
        bool fails;
    } cases[] = {
        {"existing destination", L"D:\\COPIAS\\", {}, false},
        {"destination made after the question", L"D:\\NUEVA\\", {kAnswerYes}, false},
        {"clearing fails, nobody is asked", L"D:\\COPIAS\\", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
        env.host.answers = c.answers;
        if (c.fails) env.host.Fail(L"RemoveLeftoverCopies", err::kPermissionDenied);
        env.RunPass(L"C:\\DATOS\\", c.destination);

        std::vector<std::wstring> order;
        for (const auto& call : env.host.calls) {
            if (call.op == L"MakeFolder" || call.op == L"RemoveLeftoverCopies" ||
                call.op == L"CopyFile") {
                order.push_back(call.op + L" " + call.path);
            }
        }
        std::vector<std::wstring> expected;
        if (!c.answers.empty()) expected.push_back(std::wstring(L"MakeFolder ") + c.destination);
        expected.push_back(std::wstring(L"RemoveLeftoverCopies ") + c.destination);
        expected.push_back(L"CopyFile C:\\DATOS\\a.txt");
        expected.push_back(L"CopyFile C:\\DATOS\\b.txt");
        EXPECT_EQ(order, expected);
        EXPECT_EQ(env.host.messages.size(), c.answers.size());
        EXPECT_EQ(env.totals.failedCopies, 0u);
    }

    PassEnv empty;
    empty.RunPass();
    EXPECT_EQ(empty.host.CountCalls(L"RemoveLeftoverCopies"), 0);
}

// Asked once a run, not again for every file: a share's round trip each.
TEST_F(CopyPassTest, VolumeThatCannotBeAskedKeepsTheExactRule) {
    host.SetFileSystem(L"D:", L"FAT32");
    host.Fail(L"FileSystemName", err::kDeviceUnavailable);
    host.AddFile(L"C:\\DATOS\\a.txt", "new", 20'000'000);
    host.AddFile(L"D:\\COPIAS\\a.txt", "old", 20'000'001);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 20'000'000);
    host.AddFile(L"C:\\DATOS\\c.txt", "c", 20'000'000);
    RunPass();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.Content(L"D:\\COPIAS\\a.txt"), "new");
    EXPECT_EQ(host.CountCalls(L"FileSystemName", L"D:\\COPIAS\\"), 1);
    EXPECT_EQ(host.CountCalls(L"FileSystemName"), 2);
}

// Odd names from a listing or the source field, found by fuzzing or known to
// the system: put after the destination they would name another folder, a
// stream or a device. Each is shown and counted as not copied; the names
// beside it are copied as ever.
TEST(CopyPassNames, NameThatWouldLeaveTheDestinationIsNeverCopied) {
    const wchar_t kRefused[] = L"Error de acceso a la ruta o al archivo NO COPIADO!";
    const struct {
        const char* row;
        std::wstring origen;
        std::wstring file;  // what the odd name stands for
        Names listed;       // what the listing of C:\DATOS\ gives; none: its entries
    } rows[] = {
        {"parent folder", L"C:\\DATOS\\", L"C:\\fuera.txt", {L"ok.txt", L"..\\fuera.txt"}},
        {"forward slashes", L"C:\\DATOS\\", L"C:\\DATOS\\../../fuera.txt",
         {L"../../fuera.txt", L"ok.txt"}},
        {"a folder of its own", L"C:\\DATOS\\", L"C:\\DATOS\\SUB\\x.txt",
         {L"ok.txt", L"SUB\\x.txt"}},
        {"a stream", L"C:\\DATOS\\", L"C:\\DATOS\\a.txt:oculto", {}},
        {"dots only", L"C:\\DATOS\\", L"C:\\DATOS\\...", {}},
        {"control characters (fuzz)", L"C:\\DATOS\\", L"C:\\DATOS\\.\x02\x80" L"a", {}},
        {"console", L"C:\\DATOS\\", L"C:\\DATOS\\CON", {}},
        {"null device with an extension", L"C:\\DATOS\\", L"C:\\DATOS\\nul.txt", {}},
        {"serial port", L"C:\\DATOS\\", L"C:\\DATOS\\Com1", {}},
        {"printer port, superscript digit", L"C:\\DATOS\\", L"C:\\DATOS\\LPT\u00b9.log", {}},
        {"device, space before the dot", L"C:\\DATOS\\", L"C:\\DATOS\\AUX .txt", {}},
        {"console output", L"C:\\DATOS\\", L"C:\\DATOS\\conout$", {}},
        {"one file with a colon (fuzz)", L"C:\\DATOS\\a.:t", L"C:\\DATOS\\a.:t", {}},
        {"one file, a control character (fuzz)", L"C:\\A,B\\\x1d", L"C:\\A,B\\\x1d", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\ok.txt", "ok", 1);
        env.host.AddFile(r.file, "odd", 1);
        if (!r.listed.empty()) env.host.SetListingNames(L"C:\\DATOS\\", r.listed);
        env.RunPass(r.origen);

        const bool folder = r.origen.back() == L'\\';
        EXPECT_EQ(env.host.CopiedSources(), folder ? Names{L"C:\\DATOS\\ok.txt"} : Names{});
        EXPECT_EQ(env.host.Entries(L"D:\\COPIAS"), folder ? Names{L"ok.txt"} : Names{});
        EXPECT_EQ(env.host.Entries(L"D:\\"), Names{L"COPIAS"});
        EXPECT_EQ(env.totals.failedCopies, 1u);
        const Names shown = env.History(ProgressLabel::SpanDestino);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kRefused), 1);
        EXPECT_TRUE(env.host.messages.empty());
    }
}

TEST_F(CopyPassTest, AfterTheFirstCopyFailuresAskNothing) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
    host.AddFile(L"C:\\DATOS\\c.txt", "c", 1);
    host.AddFile(L"D:\\COPIAS\\b.txt", "b", 1);
    host.AddFile(L"D:\\COPIAS\\c.txt", "c", 1);
    host.Fail(L"Matches", err::kDeviceIo, L"D:\\COPIAS\\b.txt");
    host.Fail(L"GetModifiedTime", err::kPermissionDenied, L"D:\\COPIAS\\c.txt");
    RunPass();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.CopiedSources().size(), 3u);
    // Every file is compared before the first copy; the copies are read
    // back at the end.
    const Names copies = {L"D:\\COPIAS\\a.txt", L"D:\\COPIAS\\b.txt", L"D:\\COPIAS\\c.txt"};
    Names shown = {kShared};
    shown.insert(shown.end(), copies.begin(), copies.end());
    shown.insert(shown.end(), copies.begin(), copies.end());
    EXPECT_EQ(History(ProgressLabel::SpanDestino), shown);
    EXPECT_EQ(totals.failedCopies, 0u);
}

TEST_F(CopyPassTest, ZeroBytesShowAnEmptyByteCount) {
    host.AddFile(L"C:\\DATOS\\a.txt", "", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "", 1);
    RunPass();
    EXPECT_EQ(Text(ProgressLabel::lblnfiles), L"2");
    EXPECT_EQ(Text(ProgressLabel::lblnbytes), L"");
}

TEST(CopyPassEmpty, NoCandidatesLeaveTheTextsAlone) {
    for (const bool withSubfolder : {false, true}) {
        PassEnv env;
        if (withSubfolder) env.host.AddFile(L"C:\\DATOS\\Sub\\x.txt", "x", 1);
        env.RunPass(L"C:\\DATOS\\", L"D:\\NUEVA\\");  // no question: nothing to copy
        EXPECT_TRUE(env.host.messages.empty());
        EXPECT_EQ(env.view.texts, FakeProgressView().texts);
        EXPECT_TRUE(env.view.history.empty());
        EXPECT_EQ(env.host.CountCalls(L"CopyFile"), 0);
        EXPECT_EQ(env.host.yieldCount, 0);
    }
}

// The byte count is 64-bit: a backup past 2 GiB counts every byte.
TEST_F(CopyPassTest, ByteCountGoesPastTwoGibibytes) {
    host.AddFile(L"C:\\DATOS\\a.bin", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.bin", "b", 1);
    host.AddFile(L"C:\\DATOS\\c.bin", "c", 1);
    host.SetLength(L"C:\\DATOS\\a.bin", 2147483000);
    host.SetLength(L"C:\\DATOS\\b.bin", 1000);
    host.SetLength(L"C:\\DATOS\\c.bin", 600);
    RunPass();
    EXPECT_TRUE(host.messages.empty());  // the copy policy is in force by then
    EXPECT_EQ(host.CopiedSources().size(), 3u);
    EXPECT_EQ(totals.TotalArchivos, 3u);
    EXPECT_EQ(totals.TotalBytes, 2147484600);
    EXPECT_EQ(History(ProgressLabel::lblnbytes),
              (Names{L"2.147.483.000", L"2.147.484.000", L"2.147.484.600"}));
}

TEST_F(CopyPassTest, EndingTheProcessWhileYieldingStopsAtOnce) {
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.txt", "b", 1);
    host.onYield = [&] { host.EndProcess(kExitStopped); };
    EXPECT_THROW(RunPass(), ProcessEnded);
    // Ended after the first comparison, before any copy was announced.
    EXPECT_EQ(host.CountCalls(L"CopyFile"), 0);
    EXPECT_EQ(host.CountCalls(L"Matches", L"D:\\COPIAS\\b.txt"), 0);
    EXPECT_EQ(Text(ProgressLabel::SpanDestino), FakeProgressView().texts[ProgressLabel::SpanDestino]);
}

}  // namespace
}  // namespace merovel::test

namespace merovel::test {
namespace {

// A folder of many names takes a while to read: the window is served and the
// source label moves while the names are read, and Cancel ends it there.
TEST(CopyPassLargeFolder, ReadingTheNamesYieldsShowsProgressAndCanBeCancelled) {
    PassEnv env;
    for (int i = 0; i < 3000; ++i) env.host.AddFile(L"C:\\DATOS\\f" + std::to_wstring(i), "", 1);
    int yieldsWhileReading = 0;
    env.host.onYield = [&] {
        if (env.host.CountCalls(L"Matches") == 0) ++yieldsWhileReading;
    };
    env.RunPass();
    EXPECT_GE(yieldsWhileReading, 3000 / 64 - 1);
    const Names shown = env.History(ProgressLabel::spanFuente);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front().compare(0, 10, L"C:\\DATOS\\f"), 0);  // while reading
    EXPECT_EQ(env.host.CopiedSources().size(), 3000u);

    PassEnv cancelled;
    for (int i = 0; i < 3000; ++i) cancelled.host.AddFile(L"C:\\DATOS\\f" + std::to_wstring(i), "", 1);
    cancelled.host.onYield = [&] { cancelled.host.EndProcess(kExitStopped); };
    EXPECT_THROW(cancelled.RunPass(), ProcessEnded);
    EXPECT_EQ(cancelled.host.CountCalls(L"Matches"), 0);  // still reading the names
}

// NTFS brings a folder's entry up to date only when the file is closed: a
// mailbox held open all day lists the time it had in the morning, the time
// its copy has. The file's own time decides; a copy tried then makes it, or
// is reported as held. Everything else still comes from the listing.
TEST(CopyPassDecision, AListingBehindTheFileIsConfirmedWithTheFile) {
    const struct {
        const char* row;
        std::int64_t listed;  // what the folder's entry says
        bool held;            // still open without sharing when copied
        bool copied;
    } cases[] = {
        {"entry up to date", 500, false, false},
        {"entry behind, file closed since", 100, false, true},
        {"entry behind, file still held", 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\correo.pst", "correo de hoy", 500);
        env.host.SetListedTime(L"C:\\DATOS\\correo.pst", c.listed);
        env.host.AddFile(L"D:\\COPIAS\\correo.pst", "correo de ayer", c.listed);
        if (c.held) env.host.Fail(L"CopyFile", err::kPermissionDenied, L"C:\\DATOS\\correo.pst");
        env.RunPass();

        EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\correo.pst"),
                  c.copied ? "correo de hoy" : "correo de ayer");
        const bool tried = c.listed != 500;
        EXPECT_EQ(env.totals.TotalArchivos, tried ? 1u : 0u);
        EXPECT_EQ(env.totals.failedCopies, c.held ? 1u : 0u);
        EXPECT_EQ(env.Text(ProgressLabel::SpanDestino),
                  c.held ? kShared : tried ? L"D:\\COPIAS\\correo.pst" : kNoChange);
        // The copy's own time is never read: its listing answers the comparison.
        EXPECT_EQ(env.host.CountCalls(L"GetStoredTime", L"D:\\COPIAS\\correo.pst"), 0);
    }
}

// A file symbolic link lists its own time, but its copy gets the time of the
// file it leads to: compared with that, the copy is up to date on the next run.
TEST_F(CopyPassTest, ALinkIsComparedWithTheTimeOfWhatIsCopied) {
    host.AddFile(L"C:\\DATOS\\enlace.txt", "lo que el enlace alcanza", 100);
    host.SetListedTime(L"C:\\DATOS\\enlace.txt", 900);  // the link's own
    RunPass();
    ASSERT_EQ(host.CopiedSources().size(), 1u);
    EXPECT_EQ(host.Time(L"D:\\COPIAS\\enlace.txt"), 100);

    FakeProgressView secondView;
    RunTotals second;
    procesa(host, secondView, second, L"C:\\DATOS\\", L"D:\\COPIAS\\");
    EXPECT_EQ(host.CopiedSources().size(), 1u) << "copied again";
    EXPECT_EQ(secondView.texts[ProgressLabel::SpanDestino], kNoChange);
}

// A stick knocked loose or a share dropped after the pass found (or made) the
// destination: no question to make it again, which would ask once a file,
// and "No" would leave the rest counted nowhere. That file and every one
// after it are not backed up, each named with the device's failure.
TEST(CopyPassDestination, ADestinationGoneMidRunFailsTheRestAsAnUnavailableDevice) {
    // Every file is compared first (a yield after each), then each copy
    // yields before and after.
    const struct {
        const char* row;
        const wchar_t* destination;
        bool unchanged;  // the copies are up to date: a daily run
        int goneAt;      // the yield the folder goes at
        std::size_t copied;
    } cases[] = {
        {"found, after two copies", L"D:\\COPIAS\\", false, 5 + 4, 2},
        {"found, while comparing", L"D:\\COPIAS\\", false, 2, 0},
        {"found, nothing to copy", L"D:\\COPIAS\\", true, 2, 0},
        {"made after the question", L"D:\\NUEVA\\", false, 5 + 4, 2},
    };
    const Names names = {L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        const std::wstring destination = c.destination;
        const std::wstring folder = destination.substr(0, destination.size() - 1);
        const bool made = destination == L"D:\\NUEVA\\";
        for (const std::wstring& name : names) {
            env.host.AddFile(L"C:\\DATOS\\" + name, "datos", 100);
            if (c.unchanged) env.host.AddFile(folder + L"\\" + name, "datos", 100);
        }
        if (made) env.host.answers = {kAnswerYes};
        env.host.onYield = [&] {
            if (env.host.yieldCount == c.goneAt) env.host.RemoveTree(folder);
        };
        env.RunPass(L"C:\\DATOS\\", destination);

        ASSERT_EQ(env.host.messages.size(), made ? 1u : 0u);
        if (made) ExpectQuestion(env.host.messages[0]);
        EXPECT_FALSE(env.totals.stopped);
        // Each file not copied by then is named, those found to copy too.
        EXPECT_EQ(env.host.CopiedSources().size(), c.copied);
        EXPECT_EQ(env.totals.failedCopies, 5u - c.copied - (c.unchanged ? 2u : 0u));
        ASSERT_EQ(env.totals.notCopied.size(), env.totals.failedCopies);
        const std::size_t first = names.size() - env.totals.notCopied.size();
        for (std::size_t i = 0; i < env.totals.notCopied.size(); ++i) {
            EXPECT_EQ(env.totals.notCopied[i].name, L"C:\\DATOS\\" + names[first + i]);
            EXPECT_EQ(env.totals.notCopied[i].reason, L"Dispositivo no disponible");
        }
        EXPECT_EQ(env.Text(ProgressLabel::SpanDestino), L"Dispositivo no disponible NO COPIADO!");
        // Found gone by the next step: a comparison, or the copy it failed.
        const bool whileComparing = c.goneAt == 2;
        EXPECT_EQ(env.host.CountCalls(L"Matches", destination + L"d.txt"), whileComparing ? 0 : 1);
        EXPECT_EQ(env.host.CountCalls(L"CopyFile", L"C:\\DATOS\\c.txt"), whileComparing ? 0 : 1);
        EXPECT_EQ(env.host.CountCalls(L"CopyFile", L"C:\\DATOS\\d.txt"), 0);
    }
}

// A NAS or a router's share says NTFS but keeps times in steps. The copies
// a run finds there show the step before it compares; the run compares
// within it, and only copies of the same length, as on FAT.
TEST(CopyPassDecision, ADestinationThatRoundsTimesIsComparedWithinItsStep) {
    constexpr std::int64_t kSource = 133'000'000'001'234'567;
    constexpr std::int64_t kApart = 3'333'333;
    for (const std::int64_t step : {std::int64_t{kSecond / 100}, std::int64_t{kSecond},
                                    std::int64_t{2 * kSecond}}) {
        SCOPED_TRACE(step);
        PassEnv env;
        env.host.SetTimeStep(L"D:", step);
        const Names names = {L"f0.txt", L"f1.txt", L"f2.txt", L"f3.txt"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            env.host.AddFile(L"C:\\DATOS\\" + names[i], "datos",
                             kSource + static_cast<std::int64_t>(i) * kApart);
        }
        env.RunPass();
        ASSERT_EQ(env.host.CopiedSources().size(), 4u);
        ASSERT_NE(env.host.Time(L"D:\\COPIAS\\f1.txt"), env.host.Time(L"C:\\DATOS\\f1.txt"));

        // Nothing changed: nothing goes again.
        env.RunPass();
        EXPECT_EQ(env.host.CopiedSources().size(), 4u);

        // Another length, or a time past the step, is a changed file.
        env.host.AddFile(L"C:\\DATOS\\f2.txt", "datos nuevos", kSource + 2 * kApart);
        env.host.AddFile(L"C:\\DATOS\\f3.txt", "datos", kSource + 3 * kApart + 3 * kSecond);
        env.RunPass();
        EXPECT_EQ(env.host.CopiedSources(),
                  (Names{L"C:\\DATOS\\f0.txt", L"C:\\DATOS\\f1.txt", L"C:\\DATOS\\f2.txt",
                         L"C:\\DATOS\\f3.txt", L"C:\\DATOS\\f2.txt", L"C:\\DATOS\\f3.txt"}));
        EXPECT_EQ(env.totals.failedCopies, 0u);
    }
}

// What the copies there tell, pass by pass: a volume that kept a copy's
// time exactly compares exactly, one that rounds compares within its step.
TEST(CopyPassDecision, TheStepComesFromTheCopiesThere) {
    constexpr std::int64_t kWhole = 133'000'000'000'000'000;  // an even second
    constexpr std::int64_t kApart = 3'333'333;
    const struct {
        std::int64_t step;  // what the destination keeps; 0: exact (NTFS)
        Names secondRun;    // copied after each source was saved again a moment later
    } cases[] = {
        {0, {L"b.txt", L"c.txt", L"d.txt"}},
        {kSecond / 100, {L"b.txt", L"c.txt", L"d.txt"}},
        // Saved a moment later and kept on the same whole second: up to date.
        {2 * kSecond, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        PassEnv env;
        env.host.SetTimeStep(L"D:", c.step);
        const Names names = {L"b.txt", L"c.txt", L"d.txt"};
        const auto timeOf = [&](std::size_t i) {
            return kWhole + 1'234'567 + static_cast<std::int64_t>(i) * kApart;
        };
        for (std::size_t i = 0; i < names.size(); ++i) {
            env.host.AddFile(L"C:\\DATOS\\" + names[i], "datos", timeOf(i));
        }
        env.RunPass();
        ASSERT_EQ(env.host.CopiedSources().size(), 3u);
        for (std::size_t i = 0; i < names.size(); ++i) {
            env.host.AddFile(L"C:\\DATOS\\" + names[i], "datos", timeOf(i) + kSecond / 10);
        }
        env.RunPass();
        Names copied;
        for (std::size_t i = 3; i < env.host.CopiedSources().size(); ++i) {
            copied.push_back(env.host.CopiedSources()[i].substr(9));
        }
        EXPECT_EQ(copied, c.secondRun);
        EXPECT_EQ(env.totals.failedCopies, 0u);
    }
}

}  // namespace
}  // namespace merovel::test
