/*
 * Runs the whole start button (CmdIniciar_Click) against a fake host, row by row, each in a fresh
 * Env so no row sees another's files, answers or hooks. A row sets the current folder, queues the
 * answers its boxes get, fills the source and destination fields, and expects the run to end the
 * process. Then the texts of the boxes shown are compared in order, every queued answer must have
 * been used, and each listed copy must hold "a".
 */
#include <gtest/gtest.h>

#include <functional>

#include "FakeHost.h"
#include "backup/RunControl.h"
#include "backup/Texts.h"

// Odd texts typed in the two fields, through the whole run: each gets the
// right copies or a Spanish message, never a silent end.
namespace merovel::test {
namespace {

const wchar_t* const kQuestion = texts::kCreateQuestion;
const std::wstring kPathNotFound = StandardErrorText(err::kPathNotFound);
const std::wstring kFileNotFound = StandardErrorText(err::kFileNotFound);
const std::wstring kOverflow = StandardErrorText(err::kOverflow);
const std::wstring kNotCopiedOne = texts::kNotCopiedOne;

using Texts = std::vector<std::wstring>;

// C:\WORK\COPIAS is there so that "copias", with C:\WORK current, names an existing folder;
// "..\datos\" reaches C:\DATOS from there. D:\COPIAS exists, so rows aiming at it get no creation
// question.
struct Env {
    Env() {
        host.AddDrive(L"C:");
        host.AddDrive(L"D:");
        host.AddFolder(L"C:\\APP");
        host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
        host.AddFolder(L"C:\\WORK\\COPIAS");
        host.AddFolder(L"D:\\COPIAS");
    }
    FakeHost host;
    FakeRunWindow window{host};
};

TEST(BadInput, EveryTextGetsTheRightCopyOrASpanishMessage) {
    const struct {
        const char* row;
        std::wstring source;
        std::wstring destination;
        std::vector<int> answers;
        Texts texts;
        std::vector<std::wstring> copies;  // files that must now hold the source's "a"
        // Runs as each box is shown; the Retry row adds the missing folder's file then, so the
        // retried step finds it and copies b.txt.
        std::function<void(Env&)> onMessage = nullptr;
    } rows[] = {
        {"comma in the destination", L"C:\\DATOS\\", L"D:\\CO,PIAS", {kAnswerYes}, {kQuestion},
         {L"D:\\CO,PIAS\\a.txt"}},
        {"relative destination", L"C:\\DATOS\\", L"copias", {}, {}, {L"C:\\WORK\\COPIAS\\a.txt"}},
        {"relative source", L"..\\datos\\", L"D:\\COPIAS", {}, {}, {L"D:\\COPIAS\\a.txt"}},
        {"wildcard in the source", L"C:\\DATOS\\*.txt", L"D:\\COPIAS", {kAnswerIgnore},
         {kFileNotFound, kNotCopiedOne + L"\n\nC:\\DATOS\\*.txt: " + kFileNotFound}, {}},
        {"network destination", L"C:\\DATOS\\", L"\\\\SERVIDOR\\COPIAS", {kAnswerYes, kAnswerAbort},
         {kQuestion, kPathNotFound}, {}},
        {"network source", L"\\\\SERVIDOR\\DATOS\\", L"D:\\COPIAS", {kAnswerAbort}, {kPathNotFound},
         {}},
        // Ignored, it leaves the backup incomplete, and the end says so.
        {"missing source folder", L"C:\\NOEXISTE\\", L"D:\\COPIAS", {kAnswerIgnore},
         {kPathNotFound, kNotCopiedOne + L"\n\nC:\\NOEXISTE\\: " + kPathNotFound}, {}},
        {"missing source folder, there on Retry", L"C:\\NOEXISTE\\", L"D:\\COPIAS", {kAnswerRetry},
         {kPathNotFound}, {L"D:\\COPIAS\\b.txt"},
         [](Env& env) { env.host.AddFile(L"C:\\NOEXISTE\\b.txt", "a", 1); }},
        {"40,000 characters as the source", L"C:\\" + std::wstring(40000, L'x'), L"D:\\COPIAS",
         {kAnswerAbort}, {kOverflow}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        Env env;
        env.host.SetCurrentFolder(L"C:\\WORK");
        env.host.answers.assign(r.answers.begin(), r.answers.end());
        // The hook captures env and r by reference and lives in env.host, so it goes with env at
        // the end of the iteration.
        if (r.onMessage) env.host.onMessage = [&](const ShownMessage&) { r.onMessage(env); };
        env.window.fields[0] = r.source;
        env.window.fields[1] = r.destination;
        // Every row, whether copied, ignored or aborted, must end by ending the process.
        EXPECT_THROW(CmdIniciar_Click(env.window, env.host), ProcessEnded);

        Texts texts;
        for (const ShownMessage& m : env.host.messages) texts.push_back(m.text);
        EXPECT_EQ(texts, r.texts);
        // A row that queued more answers than boxes were shown fails here.
        EXPECT_TRUE(env.host.answers.empty());
        for (const std::wstring& copy : r.copies) EXPECT_EQ(env.host.Content(copy), "a");
        // With the check above, no copy is made beyond those listed; the wildcard and aborted rows
        // make none.
        EXPECT_EQ(env.host.CopiedSources().size(), r.copies.size());
        // Every run that got past its checks remembers the destination as typed.
        EXPECT_EQ(env.window.guardaDatosCount, 1);
    }
}

}  // namespace
}  // namespace merovel::test
