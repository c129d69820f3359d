/*
 * Tests the start button's handler, CmdIniciar_Click, against a FakeHost and a FakeRunWindow. Each
 * test builds a fresh RunEnv, arranges failures, answers or callbacks on the host, then clicks;
 * every click must end by throwing ProcessEnded after a single EndProcess call. The assertions
 * then read what the fakes recorded: the parameters, window heights, messages, exit code, stored
 * settings and copied files. The host's onYield runs during the pass and onMessage runs when a box
 * is shown, so tests use them to observe or disturb the run at those moments.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <new>
#include <stdexcept>

#include "FakeHost.h"
#include "backup/RunControl.h"
#include "backup/Texts.h"

namespace merovel::test {
namespace {

// The settings file where the run stores the destination, as typed, followed by CRLF.
const wchar_t kIni[] = L"C:\\APP\\Merovel.ini";
using texts::kMissing;
// The height the window has during the pass, 5400; when a run finishes, the recorded heights show
// it back at 4000.
constexpr int kGrown = 4000 + 1200 + 200;

// The starting world: drives C: and D:, the program's folder, one source file and an existing
// destination folder. It serves as a fixture base and as a local per table row, so each row starts
// clean.
struct RunEnv {
    RunEnv() {
        host.AddDrive(L"C:");
        host.AddDrive(L"D:");
        host.AddFolder(L"C:\\APP");
        host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
        host.AddFolder(L"D:\\COPIAS");
    }
    // Puts source and destination into fields 0 and 1 and clicks. Every run, whether finished or
    // stopped, ends the process, so the click must throw and the host's last call must be its one
    // EndProcess.
    void Click(const std::wstring& source, const std::wstring& destination) {
        window.fields[0] = source;
        window.fields[1] = destination;
        EXPECT_THROW(CmdIniciar_Click(window, host), ProcessEnded);
        EXPECT_EQ(host.endCount, 1);
        EXPECT_EQ(host.calls.back().op, L"EndProcess");
    }

    FakeHost host;
    // Declared after host because it is built from it, and members are initialized in declaration
    // order.
    FakeRunWindow window{host};
};

// Lets TEST_F bodies use host, window and Click directly.
class RunControlTest : public ::testing::Test, public RunEnv {};

TEST_F(RunControlTest, RunsTheWholeBackup) {
    bool disabledBeforePass = false;
    bool lockedDuringPass = false;
    int heightDuringPass = 0;
    // Runs during the pass, so it captures the window as it is mid-pass rather than before or
    // after.
    host.onYield = [&] {
        disabledBeforePass = window.startDisabled;
        lockedDuringPass = window.locationsLocked;
        heightDuringPass = window.height;
    };
    Click(L"C:\\datos\\", L"d:\\copias");

    // The source keeps its case and the destination comes out uppercase with a trailing backslash;
    // the caption is the last element.
    EXPECT_EQ(window.parametros,
              (Lista{L"", L"C:\\datos\\", L"D:\\COPIAS\\", L"Copia de Seguridad"}));
    EXPECT_EQ(window.caption, L"Copia de Seguridad");
    // The destination drive is checked exactly once.
    EXPECT_EQ(host.CountCalls(L"GetDriveType", L"D:"), 1);
    EXPECT_EQ(window.dialog.Filter, L"avi (*.avi)|*.avi");
    EXPECT_EQ(window.dialog.FileName, L"C:\\APP\\filecopy.avi");
    EXPECT_EQ(window.clipsPlayed, std::vector<std::wstring>{L"C:\\APP\\filecopy.avi"});
    EXPECT_TRUE(disabledBeforePass);
    EXPECT_TRUE(lockedDuringPass);
    EXPECT_EQ(heightDuringPass, kGrown);
    EXPECT_EQ(host.Content(L"D:\\COPIAS\\a.txt"), "a");
    EXPECT_EQ(window.progress.texts[ProgressLabel::spanFuente], L"C:\\DATOS\\a.txt");
    EXPECT_EQ(window.totals.TotalArchivos, 1u);
    // Grown for the pass, then shrunk back once it ends.
    EXPECT_EQ(window.heights, (std::vector<int>{kGrown, 4000}));
    EXPECT_EQ(window.guardaDatosCount, 1);
    // Stored as typed, not in its normalized form.
    EXPECT_EQ(host.Content(kIni), "d:\\copias\r\n");
    EXPECT_TRUE(host.messages.empty());
}

// Each typed destination is trimmed, uppercased and left with exactly one trailing backslash; for
// example "  d:\Copias  " is used as "D:\COPIAS\" but stored with its spaces.
TEST(RunControlDestination, NormalizedForThePassStoredAsTyped) {
    const struct {
        const wchar_t* typed;
        const wchar_t* used;
    } cases[] = {
        {L"d:\\copias", L"D:\\COPIAS\\"},
        {L"D:\\COPIAS\\", L"D:\\COPIAS\\"},
        {L"  d:\\Copias  ", L"D:\\COPIAS\\"},
        {L"d:\\copias\\\\", L"D:\\COPIAS\\"},  // fuzz: the names went after two
        {L"D:\\COPIAS\\\\\\ ", L"D:\\COPIAS\\"},
    };
    // A fresh RunEnv per row, so no file, call count or stored setting carries over.
    for (const auto& c : cases) {
        RunEnv env;
        env.Click(L"  C:\\DATOS\\ ", c.typed);
        EXPECT_EQ(env.window.parametros[1], L"C:\\DATOS\\") << c.typed;
        EXPECT_EQ(env.window.parametros[2], c.used) << c.typed;
        EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\a.txt"), "a") << c.typed;
        // Narrows each wchar_t to char, which holds for these ASCII paths.
        EXPECT_EQ(env.host.Content(kIni), std::string(c.typed, c.typed + wcslen(c.typed)) + "\r\n")
            << c.typed;
    }
}

// Whatever the fields come to hold during the pass, the run keeps to the
// locations it started with, and stores that destination.
TEST_F(RunControlTest, FieldsChangedDuringThePassChangeNothing) {
    // The other folder exists, so a switch to it would copy there and show.
    host.AddFolder(L"D:\\OTRA");
    host.onYield = [&] {
        window.fields[0] = L"C:\\OTRO\\";
        window.fields[1] = L"D:\\OTRA\\";
    };
    // The callback rewrites both fields at the first yield, after the run has already read them.
    Click(L"C:\\DATOS\\", L"d:\\copias");
    EXPECT_EQ(host.Content(L"D:\\COPIAS\\a.txt"), "a");
    EXPECT_FALSE(host.Exists(L"D:\\OTRA\\a.txt"));
    EXPECT_EQ(host.Content(kIni), "d:\\copias\r\n");
}

// Both messages come with the window already grown and end the process as it is.
TEST(RunControlStops, MessagesEndTheRunBeforeThePass) {
    // Each row stops the run with one box: an invalid or failing drive names the drive uppercased,
    // and an empty, blank or backslash-only field gives kMissing.
    const struct {
        const wchar_t* source;
        const wchar_t* destination;
        bool driveTestFails;
        const wchar_t* message;
    } cases[] = {
        {L"C:\\DATOS\\", L"q:\\x", false, L"Drive Destino Q: No Valido!"},
        {L"C:\\DATOS\\", L"D:\\COPIAS\\", true, L"Drive Destino D: No Valido!"},
        {L"", L"D:\\COPIAS\\", false, kMissing},
        {L"C:\\DATOS\\", L"", false, kMissing},
        {L"   ", L"D:\\COPIAS\\", false, kMissing},
        {L"C:\\DATOS\\", L"  ", false, kMissing},
        {L"", L"", false, kMissing},
        {L"C:\\DATOS\\", L"\\\\", false, kMissing},  // fuzz: no folder named at all
        {L"C:\\DATOS\\", L" \\\\\\ ", false, kMissing},
    };
    for (const auto& c : cases) {
        RunEnv env;
        // A previously stored destination that must survive, since every stop comes before
        // storing.
        env.host.AddFile(kIni, "E:\\ANTES\r\n");
        // With the drive test failing, even the existing D: is rejected.
        if (c.driveTestFails) env.host.Fail(L"GetDriveType", err::kDeviceUnavailable);
        int heightAtMessage = 0;
        // Records the height at the moment the box appears.
        env.host.onMessage = [&](const ShownMessage&) { heightAtMessage = env.window.height; };
        env.Click(c.source, c.destination);

        const std::wstring row = std::wstring(c.source) + L"|" + c.destination;
        ASSERT_EQ(env.host.messages.size(), 1u) << row;
        EXPECT_EQ(env.host.messages[0].text, c.message) << row;
        EXPECT_EQ(env.host.messages[0].buttons, kButtonsOk) << row;
        EXPECT_FALSE(env.host.messages[0].title.has_value()) << row;
        EXPECT_EQ(heightAtMessage, kGrown) << row;
        // Only the grow is recorded; a stop never shrinks the window.
        EXPECT_EQ(env.window.heights, std::vector<int>{kGrown}) << row;
        EXPECT_FALSE(env.window.startDisabled) << row;
        EXPECT_TRUE(env.window.clipsPlayed.empty()) << row;
        // No listing of the source began.
        EXPECT_EQ(env.host.CountCalls(L"ListFirst"), 0) << row;
        EXPECT_EQ(env.window.guardaDatosCount, 0) << row;
        EXPECT_EQ(env.host.Content(kIni), "E:\\ANTES\r\n") << row;
    }
}

// A comma is kept inside the path rather than splitting the field.
TEST_F(RunControlTest, CommaInsideAFieldIsPartOfThePath) {
    host.AddFile(L"C:\\A,B\\x.txt", "x", 1);
    host.AddFolder(L"D:\\C");
    Click(L"C:\\A,B\\", L"D:\\C\\");
    EXPECT_EQ(window.parametros[1], L"C:\\A,B\\");
    EXPECT_EQ(window.parametros[2], L"D:\\C\\");
    EXPECT_EQ(window.caption, L"Copia de Seguridad");
    EXPECT_EQ(host.Content(L"D:\\C\\x.txt"), "x");
    EXPECT_TRUE(host.messages.empty());
}

// The run still tries the clip once and copies as usual.
TEST_F(RunControlTest, MissingClipOnlyLosesTheAnimation) {
    window.clipMissing = true;
    Click(L"C:\\DATOS\\", L"D:\\COPIAS\\");
    EXPECT_EQ(window.clipsPlayed.size(), 1u);
    EXPECT_TRUE(window.startDisabled);
    EXPECT_EQ(host.Content(L"D:\\COPIAS\\a.txt"), "a");
    EXPECT_EQ(window.heights, (std::vector<int>{kGrown, 4000}));
    EXPECT_EQ(host.Content(kIni), "D:\\COPIAS\\\r\n");
    EXPECT_TRUE(host.messages.empty());
}

// The end notice counts the files not copied and names the first ten, each
// with its reason, so that the user knows what to do about them.
TEST(RunControlFailedCopies, FinalMessageCountsAndNamesThem) {
    const std::wstring one = L"No se pudo copiar 1 archivo. La copia de seguridad est\u00e1 incompleta.";
    const std::wstring shared = StandardErrorText(err::kPermissionDenied);
    const std::wstring full = StandardErrorText(err::kDiskFull);
    std::wstring ten, twelve;
    // The expected lines for f10 to f19, odd indices with disk full and even ones with permission
    // denied, matching the failures arranged below.
    for (int i = 10; i < 20; ++i) {
        ten += L"\nC:\\DATOS\\f" + std::to_wstring(i) + L".txt: " + (i % 2 ? full : shared);
    }
    const struct {
        int failures;
        std::wstring text;
    } cases[] = {
        {1, one + L"\n\nC:\\DATOS\\f10.txt: " + shared},
        {2, L"No se pudieron copiar 2 archivos. La copia de seguridad est\u00e1 incompleta.\n"
            L"\nC:\\DATOS\\f10.txt: " + shared + L"\nC:\\DATOS\\f11.txt: " + full},
        {10, L"No se pudieron copiar 10 archivos. La copia de seguridad est\u00e1 incompleta.\n" + ten},
        {12, L"No se pudieron copiar 12 archivos. La copia de seguridad est\u00e1 incompleta.\n" + ten +
                 L"\ny 2 m\u00e1s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        RunEnv env;
        // Makes one file more than fail, so one copy succeeds. With 12 failures, f10 to f22 exist
        // and f10 to f21 fail; the box names f10 to f19, then adds "y 2 más".
        for (int i = 0; i < c.failures + 1; ++i) {
            const std::wstring path = L"C:\\DATOS\\f" + std::to_wstring(10 + i) + L".txt";
            env.host.AddFile(path, "f", 1);
            if (i < c.failures) {
                env.host.Fail(L"CopyFile", i % 2 ? err::kDiskFull : err::kPermissionDenied, path);
            }
        }
        bool savedFirst = false;
        int heightAtMessage = 0;
        // When the box appears the settings are already stored and the window already back at
        // 4000.
        env.host.onMessage = [&](const ShownMessage&) {
            savedFirst = env.host.Exists(kIni);
            heightAtMessage = env.window.height;
        };
        env.Click(L"C:\\DATOS\\", L"D:\\COPIAS\\");

        ASSERT_EQ(env.host.messages.size(), 1u);
        EXPECT_EQ(env.host.messages[0].text, c.text);
        EXPECT_EQ(env.host.messages[0].buttons, kButtonsOk | kIconExclamation);
        EXPECT_EQ(env.host.messages[0].title, std::optional<std::wstring>(L"Atenci\u00f3n!"));
        EXPECT_TRUE(savedFirst);
        EXPECT_EQ(heightAtMessage, 4000);
        // The totals count every failure, not only the ten named.
        EXPECT_EQ(env.window.totals.failedCopies, static_cast<std::uint64_t>(c.failures));
    }
}

// A script that starts a backup learns from the exit code how it ended.
TEST(RunControlExitCode, TellsHowTheRunEnded) {
    // Each row arranges the host, clicks and checks the exit code.
    const struct {
        const char* name;
        const wchar_t* destination;
        std::function<void(FakeHost&)> arrange;
        int code;
    } cases[] = {
        {"complete", L"D:\\COPIAS\\", nullptr, kExitComplete},
        {"nothing to copy", L"D:\\COPIAS\\",
         [](FakeHost& h) { h.AddFile(L"D:\\COPIAS\\a.txt", "a", 1); }, kExitComplete},
        {"a copy failed", L"D:\\COPIAS\\",
         [](FakeHost& h) { h.Fail(L"CopyFile", err::kPermissionDenied); }, kExitIncomplete},
        {"a copy failed when finished", L"D:\\COPIAS\\",
         [](FakeHost& h) { h.FailWhenFinished(L"C:\\DATOS\\a.txt", err::kDeviceIo); }, kExitIncomplete},
        {"no folder made", L"D:\\NUEVA\\", [](FakeHost& h) { h.answers = {kAnswerNo}; }, kExitStopped},
        {"Anular", L"D:\\COPIAS\\",
         [](FakeHost& h) {
             // Listing the source fails and the user answers Abort.
             h.Fail(L"ListFirst", err::kDeviceIo);
             h.answers = {kAnswerAbort};
         },
         kExitStopped},
        {"invalid drive", L"Q:\\X\\", nullptr, kExitStopped},
        {"no destination", L"", nullptr, kExitStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunEnv env;
        if (c.arrange) c.arrange(env.host);
        env.Click(L"C:\\DATOS\\", c.destination);
        EXPECT_EQ(env.host.exitCode, c.code);
    }
}

// Folders are not copied: a source folder that holds folders and no file at
// all copies nothing, and the run says so rather than end as a backup with
// nothing to do. A folder with a file beside its folders, or an empty one,
// ends as ever; either way the backup is complete by its own rule.
TEST(RunControlFoldersOnly, ASourceOfFoldersAloneIsToldSo) {
    // Each row builds C:\DOCS from its folders and files; only folders with no file at all bring
    // the box, and every row exits complete.
    const struct {
        const char* row;
        std::vector<const wchar_t*> folders, files;
        bool told;
    } cases[] = {
        {"folders only", {L"C:\\DOCS\\Fotos", L"C:\\DOCS\\Cartas"}, {}, true},
        {"a file beside its folders", {L"C:\\DOCS\\Fotos"}, {L"C:\\DOCS\\nota.txt"}, false},
        {"an empty folder", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RunEnv env;
        env.host.AddFolder(L"C:\\DOCS");
        for (const wchar_t* folder : c.folders) env.host.AddFolder(folder);
        for (const wchar_t* file : c.files) env.host.AddFile(file, "n", 1);
        env.Click(L"C:\\DOCS\\", L"D:\\COPIAS\\");
        EXPECT_EQ(env.host.exitCode, kExitComplete);
        // ASSERT, so rows expecting a box never index an empty list.
        ASSERT_EQ(env.host.messages.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(env.host.messages[0].text, texts::kFoldersOnly);
            EXPECT_EQ(env.host.messages[0].buttons, kButtonsOk | kIconInformation);
        }
    }
}

TEST_F(RunControlTest, CancelDuringThePassKeepsTheOldSettings) {
    host.AddFile(kIni, "E:\\ANTES\r\n");
    // Ending the process at the first yield models Cancel before any file is copied.
    host.onYield = [&] { host.EndProcess(kExitStopped); };
    Click(L"C:\\DATOS\\", L"D:\\COPIAS\\");
    // Heights show no shrink and nothing is stored.
    EXPECT_EQ(window.heights, std::vector<int>{kGrown});
    EXPECT_EQ(window.guardaDatosCount, 0);
    EXPECT_EQ(host.Content(kIni), "E:\\ANTES\r\n");
    EXPECT_EQ(host.CountCalls(L"CopyFile"), 0);
}

// A failure the pass has no policy for (out of memory, a fault of ours) ends
// the run as Cancel does, after a box that says so: the destination is not
// stored, and the exit code says the run did not reach its end.
TEST(RunControlUnexpected, AFailureOutsideThePoliciesEndsTheRunAsCancel) {
    // The ending shared by both texts.
    const std::wstring rest =
        L".\nLa copia de seguridad est\u00e1 incompleta; ninguna copia anterior se ha da\u00f1ado.";
    const struct {
        const char* name;
        std::function<void()> raise;
        std::wstring text;
    } cases[] = {
        {"runtime_error", [] { throw std::runtime_error("fallo de prueba"); },
         L"La copia se detuvo por un error inesperado (fallo de prueba)" + rest},
        {"bad_alloc", [] { throw std::bad_alloc(); },
         L"La copia se detuvo por un error inesperado (Memoria insuficiente)" + rest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunEnv env;
        env.host.AddFile(kIni, "E:\\ANTES\r\n");
        bool raised = false;
        // Raises once, at the first yield; later yields return at once.
        env.host.onYield = [&] {
            if (raised) return;
            raised = true;
            c.raise();
        };
        env.Click(L"C:\\DATOS\\", L"D:\\COPIAS\\");

        EXPECT_TRUE(raised);
        ASSERT_EQ(env.host.messages.size(), 1u);
        EXPECT_EQ(env.host.messages[0].text, c.text);
        EXPECT_EQ(env.host.messages[0].buttons, kButtonsOk | kIconExclamation);
        EXPECT_EQ(env.host.messages[0].title, std::optional<std::wstring>(L"Atenci\u00f3n!"));
        // The same exit code as a Cancel.
        EXPECT_EQ(env.host.exitCode, kExitStopped);
        EXPECT_EQ(env.window.guardaDatosCount, 0);
        EXPECT_EQ(env.host.Content(kIni), "E:\\ANTES\r\n");
    }
}

}  // namespace
}  // namespace merovel::test
