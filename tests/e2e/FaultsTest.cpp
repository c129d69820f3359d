#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/resource.h"
#include "backup/Texts.h"
#include "e2e/Driver.h"
#include "e2e/Folders.h"
#include "host/Win32Host.h"
#include "support/Files.h"
#include "support/ScratchDrive.h"

// Whole runs of merovel.exe against things going wrong: files held or
// protected, a full disk, a destination that vanishes, odd input. After each
// run the source must be as it was, every backup file whole (old or new), no
// temporary file left, the failure shown, and the process ended normally.
namespace merovel::e2e {
namespace {

using namespace merovel::test;

using texts::kNotCopiedOne;
using texts::kShared;
const wchar_t* const kQuestion = texts::kCreateQuestion;
const std::wstring kPathNotFound = StandardErrorText(err::kPathNotFound);
const std::wstring kBadName = StandardErrorText(err::kBadFileName);
const std::wstring kNotCopiedTwo = texts::Fill(texts::kNotCopiedMany, {L"2"});

constexpr std::int64_t kYesterday = 133'000'000'001'234'567;
constexpr std::int64_t kToday = kYesterday + 864'000'000'000;
constexpr DWORD kRunTimeoutMs = 30000;

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A box as the user saw it: its words, its buttons and the status line behind it.
struct SeenBox {
    std::wstring caption;
    std::wstring text;     // the first line: the end notice's count
    std::wstring buttons;  // "OK", "ARI" (Abort, Retry, Ignore) or "YN"
    std::wstring destino;  // SpanDestino while the box was up
    std::wstring full;     // every line: the end notice names the files
};

std::wstring FirstLine(const std::wstring& text) { return text.substr(0, text.find(L'\n')); }

struct RunResult {
    std::vector<SeenBox> boxes;

    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const SeenBox& box : boxes) texts.push_back(box.text);
        return texts;
    }
};

std::wstring ButtonsOf(HWND box) {
    if (GetDlgItem(box, IDABORT) && GetDlgItem(box, IDRETRY) && GetDlgItem(box, IDIGNORE)) {
        return L"ARI";
    }
    if (GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO)) return L"YN";
    return GetDlgItem(box, IDOK) ? L"OK" : L"?";
}

// A private merovel.exe (so its Merovel.ini is ours alone) beside a source
// and a destination folder, all in the test's own workspace.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* name : {L"src", L"dst"}) {
            Check(CreateDirectoryW(workspace_.Folder(name).c_str(), nullptr), "CreateDirectoryW");
        }
    }

    std::wstring App() const { return workspace_.App(); }
    std::wstring Exe() const { return workspace_.Exe(); }
    std::wstring Ini() const { return workspace_.Ini(); }
    std::wstring Src() const { return workspace_.Folder(L"src"); }
    std::wstring Dst() const { return workspace_.Folder(L"dst"); }

    // Types both fields, presses Iniciar and answers the boxes in order; a
    // box beyond the script fails the test and is turned down. Whatever the
    // row, the source folder stays as it was and no temporary file is left.
    RunResult Run(const std::wstring& source, const std::wstring& destination,
                  std::vector<int> answers = {},
                  const std::function<void(const SeenBox&)>& onBox = nullptr,
                  const std::function<void()>& watch = nullptr) {
        RunResult result;
        const FolderState sourceBefore = StateOf(Src());
        Program program(L"", Exe());
        const HWND window = program.WaitForMainWindow();
        if (!window) {
            ADD_FAILURE() << "no window";
            return result;
        }
        window_ = window;
        EXPECT_TRUE(SetText(GetDlgItem(window, IDC_TXTFIELDS_0), source));
        EXPECT_TRUE(SetText(GetDlgItem(window, IDC_TXTFIELDS_1), destination));
        Click(GetDlgItem(window, IDC_CMDINICIAR));
        std::size_t next = 0;
        // What the exit code must say, from what the user was shown.
        bool stopped = false, incomplete = false;
        const RunOutcome run = program.RunToExit(
            [&](const MessageBoxInfo& box) {
                const SeenBox seen{box.caption, FirstLine(box.text), ButtonsOf(box.hwnd),
                                   Text(GetDlgItem(window, IDC_SPANDESTINO)), box.text};
                result.boxes.push_back(seen);
                if (onBox) onBox(seen);
                int answer = IDOK;
                if (next < answers.size()) {
                    answer = answers[next++];
                } else {
                    ADD_FAILURE() << "unexpected box: " << Utf8(box.text);
                    answer = seen.buttons == L"YN" ? IDNO : seen.buttons == L"ARI" ? IDABORT : IDOK;
                }
                stopped = stopped || answer == IDNO || answer == IDABORT;
                // The end notice, not an error box of the same caption.
                incomplete = incomplete || seen.text.rfind(L"No se pud", 0) == 0;
                return answer;
            },
            kRunTimeoutMs, watch);
        const DWORD expected = stopped ? 2 : incomplete ? 1 : 0;
        EXPECT_EQ(run.exitCode, std::optional<DWORD>(expected)) << "the exit code tells another end";
        EXPECT_EQ(StateOf(Src()), sourceBefore) << "the source changed";
        EXPECT_TRUE(Listed(Dst() + L"\\~mrv*").empty()) << "temporary file left";
        return result;
    }

    // The FAT32 volume fatdisk.sh mounted (MEROVEL_FAT_MOUNT, its Unix
    // folder), under a drive letter of this test's own. With its loop device
    // (MEROVEL_FAT_DEVICE) Wine names its file system FAT32; without, NTFS.
    // Null when there is none: the test is then skipped, or failed.
    std::unique_ptr<ScratchDrive> FatVolume(bool named) {
        const char* mount = std::getenv("MEROVEL_FAT_MOUNT");
        const char* device = std::getenv("MEROVEL_FAT_DEVICE");
        if (!mount || !*mount || (named && (!device || !*device))) {
            [] { GTEST_SKIP() << "no FAT32 volume (fatdisk.sh)"; }();
            return nullptr;
        }
        auto drive = std::make_unique<ScratchDrive>(L"Z:" + Widen(mount),
                                                    named ? DRIVE_REMOVABLE : DRIVE_FIXED,
                                                    named ? std::string(device) : std::string());
        if (drive->Root().empty()) ADD_FAILURE() << "no drive letter for the FAT32 volume";
        return drive->Root().empty() ? nullptr : std::move(drive);
    }

    Workspace workspace_;
    HWND window_ = nullptr;  // the window of the run under way, for a watch
};

using Texts = std::vector<std::wstring>;

// Read-only, hidden and system copies are replaced as xcopy /R /H does, and
// take the source's attributes; one with the source's time is there already.
TEST_F(Faults, ProtectedTargetsAreReplacedWholeOrReported) {
    const struct {
        const char* row;
        DWORD attributes;
        std::int64_t previousTime;
        bool replaced;
    } cases[] = {
        {"read-only, older", FILE_ATTRIBUTE_READONLY, kYesterday, true},
        {"hidden, same time", FILE_ATTRIBUTE_HIDDEN, kToday, false},
        {"hidden and read-only, older", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, kYesterday,
         true},
        {"system, older", FILE_ATTRIBUTE_SYSTEM, kYesterday, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RemoveTree(Dst());
        CreateDirectoryW(Dst().c_str(), nullptr);
        WriteFileAt(Src() + L"\\informe.doc", "informe de hoy", kToday);
        WriteFileAt(Dst() + L"\\informe.doc", "informe de ayer", c.previousTime, c.attributes);
        const FolderState source = StateOf(Src());
        const FolderState before = StateOf(Dst());

        const RunResult run = Run(Src() + L"\\", Dst());

        const FolderState after = StateOf(Dst());
        ExpectWholeBackup(before, source, after);
        EXPECT_TRUE(run.boxes.empty()) << Utf8(run.boxes.empty() ? L"" : run.boxes[0].full);
        EXPECT_EQ(after.at(L"informe.doc") == source.at(L"informe.doc"), c.replaced);
        const DWORD attributes = GetFileAttributesW((Dst() + L"\\informe.doc").c_str()) &
                                 (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        EXPECT_EQ(attributes, c.replaced ? 0 : c.attributes);
        SetFileAttributesW((Dst() + L"\\informe.doc").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Wine lets a folder be renamed while a file in it is open: here that stands
// for a memory stick pulled out in the middle of a copy. The folder was there
// when the run began, so nothing asks to make it again (which would put the
// backup on another disk, or ask once a file): every file the run did not
// back up is counted and named, the rest as an unavailable device.
TEST_F(Faults, DestinationTakenAwayInTheMiddleOfAFile) {
    // The file the program takes first is large, so that however fast the
    // copy, the folder goes while it is partly written; the others are small.
    constexpr std::int64_t kLarge = 1LL << 30;
    const std::vector<std::wstring> small = {L"uno.bin", L"dos.bin", L"tres.bin", L"cuatro.bin",
                                             L"cinco.bin"};
    for (const std::wstring& name : small) WriteFileAt(Src() + L"\\" + name, "fin", kToday);
    const std::wstring first = Listed(Src() + L"\\*").front();
    WriteFileAt(Src() + L"\\" + first, "fin del grande", kToday, 0, kLarge);
    ASSERT_EQ(Listed(Src() + L"\\*").front(), first);
    const FolderState source = StateOf(Src());
    const std::wstring aside = workspace_.Folder(L"apartado");
    std::int64_t writtenWhenTaken = -1;

    // Whether the first file is written in place or to a temporary name,
    // the first entry to show up is that copy, begun.
    const RunResult run = Run(Src() + L"\\", Dst(), {IDOK}, nullptr, [&] {
        if (writtenWhenTaken >= 0) return;
        const std::vector<std::wstring> entries = Listed(Dst() + L"\\*");
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (entries.empty() || !GetFileAttributesExW((Dst() + L"\\" + entries[0]).c_str(),
                                                     GetFileExInfoStandard, &data)) {
            return;
        }
        const std::int64_t written =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow);
        if (written > 0 && MoveFileW(Dst().c_str(), aside.c_str())) writtenWhenTaken = written;
    });

    ASSERT_GT(writtenWhenTaken, 0) << "no copy was seen under way";
    ASSERT_LT(writtenWhenTaken, kLarge) << "the folder went only after the large file";
    EXPECT_FALSE(Exists(Dst())) << "the destination was made again";
    // The file under way went whole with the folder, or is reported; each
    // of the others is named as not copied.
    ASSERT_EQ(run.boxes.size(), 1u);
    const SeenBox& notice = run.boxes[0];
    const FolderState gone = StateOf(aside);
    const bool largeWent = gone.count(first) && gone.at(first) == source.at(first);
    const std::size_t lost = small.size() - 1 + (largeWent ? 0 : 1);
    EXPECT_EQ(notice.text, L"No se pudieron copiar " + std::to_wstring(lost) +
                               L" archivos. La copia de seguridad está incompleta.");
    for (const std::wstring& name : Listed(Src() + L"\\*")) {
        if (name == first) continue;
        EXPECT_NE(notice.full.find(Upper(Src()) + L"\\" + name + L": Dispositivo no disponible"),
                  std::wstring::npos) << Utf8(notice.full);
    }
    EXPECT_EQ(notice.destino, L"Dispositivo no disponible NO COPIADO!");
    // Whatever went with the folder is whole or is not the file's name: a
    // temporary copy there is Wine's, which deletes a file on close by the
    // path it had when opened.
    const auto copy = gone.find(first);
    if (copy != gone.end()) {
        EXPECT_TRUE(copy->second == source.at(first));
    }
}

TEST_F(Faults, MissingClipOnlyLosesTheAnimation) {
    ASSERT_TRUE(DeleteFileW((App() + L"\\filecopy.avi").c_str()));
    WriteFileAt(Src() + L"\\carta.txt", "carta", kToday);
    const RunResult run = Run(Src() + L"\\", Dst());
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(StateOf(Dst()), StateOf(Src()));
    EXPECT_EQ(ReadAll(Ini()), Utf8(Dst()) + "\r\n");
}

// The settings file is never reported: the backup itself must still be done.
TEST_F(Faults, SettingsFileThatCannotBeWrittenDoesNotStopTheBackup) {
    const struct {
        const char* row;
        bool folderInTheWay;
    } cases[] = {
        {"read-only Merovel.ini", false},
        {"a folder named Merovel.ini", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RemoveTree(Dst());
        CreateDirectoryW(Dst().c_str(), nullptr);
        RemoveTree(Ini());
        DeleteFileW(Ini().c_str());
        if (c.folderInTheWay) {
            Check(CreateDirectoryW(Ini().c_str(), nullptr), "CreateDirectoryW ini");
        } else {
            WriteFileAt(Ini(), "D:\\ANTERIOR\r\n", kYesterday, FILE_ATTRIBUTE_READONLY);
        }
        WriteFileAt(Src() + L"\\carta.txt", "carta", kToday);

        const RunResult run = Run(Src() + L"\\", Dst());

        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(StateOf(Dst()), StateOf(Src()));
        if (c.folderInTheWay) {
            EXPECT_TRUE(GetFileAttributesW(Ini().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        } else {
            const std::string ini = ReadAll(Ini());
            EXPECT_TRUE(ini == "D:\\ANTERIOR\r\n" || ini == Utf8(Dst()) + "\r\n") << ini;
        }
        SetFileAttributesW(Ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The folder cannot be made (its parent is missing): every answer to the
// box that follows does what it says.
TEST_F(Faults, DestinationWhoseParentIsMissing) {
    const std::wstring parent = Dst() + L"\\falta";
    const std::wstring typed = parent + L"\\nueva";
    const std::wstring notCopied = std::wstring(kPathNotFound) + L" NO COPIADO!";
    const struct {
        const char* row;
        std::vector<int> answers;
        Texts texts;
        bool makeParentOnRetry;
        bool copied;
    } cases[] = {
        {"No", {IDNO}, {kQuestion}, false, false},
        {"Abort", {IDYES, IDABORT}, {kQuestion, kPathNotFound}, false, false},
        {"Retry, Abort", {IDYES, IDRETRY, IDABORT}, {kQuestion, kPathNotFound, kPathNotFound},
         false, false},
        {"Retry once the parent is there", {IDYES, IDRETRY}, {kQuestion, kPathNotFound}, true, true},
        {"Ignore", {IDYES, IDIGNORE, IDYES, IDOK}, {kQuestion, kPathNotFound, kQuestion, kNotCopiedTwo},
         false, false},
    };
    WriteFileAt(Src() + L"\\uno.txt", "uno", kToday);
    WriteFileAt(Src() + L"\\dos.txt", "dos", kToday);
    const FolderState source = StateOf(Src());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RemoveTree(parent);
        DeleteFileW(Ini().c_str());
        const RunResult run = Run(Src() + L"\\", typed, c.answers, [&](const SeenBox& box) {
            if (c.makeParentOnRetry && box.text == kPathNotFound) {
                CreateDirectoryW(parent.c_str(), nullptr);
            }
        });

        EXPECT_EQ(run.Texts(), c.texts);
        for (const SeenBox& box : run.boxes) {
            const std::wstring expected = box.text == kQuestion ? L"YN"
                                          : box.text == kPathNotFound ? L"ARI" : L"OK";
            EXPECT_EQ(box.buttons, expected) << Utf8(box.text);
        }
        if (c.texts.back() == kNotCopiedTwo && !run.boxes.empty()) {
            EXPECT_EQ(run.boxes.back().destino, notCopied);
        }
        EXPECT_EQ(StateOf(typed), c.copied ? source : FolderState{});
        EXPECT_EQ(Exists(parent), c.makeParentOnRetry);
        // The run reached its end, so the destination is remembered as typed.
        EXPECT_EQ(ReadAll(Ini()), Utf8(typed) + "\r\n");
    }
}

// Input whose outcome the real file system decides. Each row gets the right
// copies or Spanish messages, and the process always reaches its normal end.
TEST_F(Faults, InputTheFileSystemDecides) {
    const std::wstring greek = L"\u03a9\u03bc\u03ad\u03b3\u03b1.txt";
    const std::wstring chinese = L"\u6587\u4ef6.txt";
    const std::wstring cyrillic = L"\u041a\u043e\u043f\u0438\u044f";  // an existing folder
    const std::wstring cyrillicTyped = L"\u043a\u043e\u043f\u0438\u044f";
    const std::wstring deep = L"\\" + std::wstring(90, L'a') + L"\\" + std::wstring(90, L'b') +
                              L"\\" + std::wstring(90, L'c');
    const std::wstring access = L"Error de acceso a la ruta o al archivo";
    const auto oneFile = [&] { WriteFileAt(Src() + L"\\a.txt", "a", kToday); };
    struct Row {
        const char* row;
        std::function<void()> setUp;
        std::wstring source;
        std::wstring destination;
        std::vector<int> answers;
        Texts texts;
        std::function<void()> verify;
    };
    // The folder the row's files were copied to holds them whole, names and all.
    const auto copied = [&](const std::wstring& from, const std::wstring& to) {
        return [&, from, to] {
            EXPECT_FALSE(StateOf(from).empty());
            EXPECT_EQ(StateOf(to), StateOf(from));
        };
    };
    const Row rows[] = {
        {"names outside the code page",
         [&] {
             for (const std::wstring& name : {greek, chinese, std::wstring(L"\u00d1and\u00fa.txt")}) {
                 WriteFileAt(Src() + L"\\" + name, Utf8(name), kToday);
             }
             CreateDirectoryW((Dst() + L"\\" + cyrillic).c_str(), nullptr);
         },
         Src() + L"\\", Dst() + L"\\" + cyrillicTyped, {}, {},
         [&] {
             copied(Src(), Dst() + L"\\" + cyrillic)();
             // Remembered as typed, in UTF-8 since the code page cannot hold it.
             EXPECT_EQ(ReadAll(Ini()), "\xEF\xBB\xBF" + Utf8(Dst() + L"\\" + cyrillicTyped) + "\r\n");
         }},
        {"paths longer than 260 characters",
         [&] {
             std::wstring from = Src();
             std::wstring to = Dst();
             for (std::size_t at = 1; at != 0; at = deep.find(L'\\', at) + 1) {
                 const std::wstring part = deep.substr(at, deep.find(L'\\', at) - at);
                 from += L"\\" + part;
                 to += L"\\" + part;
                 Check(CreateDirectoryW(from.c_str(), nullptr) && CreateDirectoryW(to.c_str(), nullptr),
                       "CreateDirectoryW deep");
             }
             WriteFileAt(from + L"\\largo.txt", "largo", kToday);
         },
         Src() + deep + L"\\", Dst() + deep, {}, {}, copied(Src() + deep, Dst() + deep)},
        // The name also stands for the target, whose test fails first.
        {"reserved name as the source", nullptr, Src() + L"\\CON", Dst(),
         {IDIGNORE, IDIGNORE, IDOK}, {access, access, kNotCopiedOne}, nullptr},
        {"serial port as the source", nullptr, Src() + L"\\COM1", Dst(),
         {IDIGNORE, IDIGNORE, IDOK}, {access, access, kNotCopiedOne}, nullptr},
        // Wine makes a real folder of that name (Windows refuses it, which the
        // box after Yes would report).
        {"reserved name as the destination", oneFile, Src() + L"\\", Dst() + L"\\NUL", {IDYES},
         {kQuestion}, copied(Src(), L"\\\\?\\" + Dst() + L"\\NUL")},
        {"network destination", oneFile, Src() + L"\\", L"\\\\SERVIDOR\\COPIAS", {IDYES, IDABORT},
         {kQuestion, kPathNotFound}, nullptr},
        {"network source", nullptr, L"\\\\SERVIDOR\\DATOS\\", Dst(), {IDABORT}, {kPathNotFound}, nullptr},
        {"missing source folder", nullptr, Src() + L"\\noexiste\\", Dst(), {IDABORT},
         {kPathNotFound}, nullptr},
        {"wildcard in the destination", oneFile, Src() + L"\\", Dst() + L"\\co*", {IDABORT},
         {kBadName}, nullptr},
        {"trailing dot in the destination", oneFile, Src() + L"\\", Dst() + L"\\copia.", {IDYES},
         {kQuestion}, copied(Src(), Dst() + L"\\copia")},
        {"40,000 characters as the destination", oneFile, Src() + L"\\",
         L"C:\\" + std::wstring(40000, L'x'), {IDYES, IDABORT}, {kQuestion, kPathNotFound}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        RemoveTree(Src());
        RemoveTree(Dst());
        Check(CreateDirectoryW(Src().c_str(), nullptr) && CreateDirectoryW(Dst().c_str(), nullptr),
              "CreateDirectoryW");
        DeleteFileW(Ini().c_str());
        if (r.setUp) r.setUp();

        const RunResult run = Run(r.source, r.destination, r.answers);

        EXPECT_EQ(run.Texts(), r.texts);
        for (const SeenBox& box : run.boxes) {
            const std::wstring buttons = box.text == kQuestion        ? L"YN"
                                         : box.text == kNotCopiedOne ? L"OK"
                                                                     : L"ARI";
            EXPECT_EQ(box.buttons, buttons) << Utf8(box.text);
        }
        if (!r.texts.empty() && r.texts.back() == kNotCopiedOne && !run.boxes.empty()) {
            EXPECT_EQ(run.boxes.back().destino, access + L" NO COPIADO!");
        }
        if (r.verify) r.verify();
    }
}

TEST_F(Faults, CommandLineKeepsNamesOutsideTheCodePage) {
    const std::wstring source = Src() + L"\\\u0391\u03c1\u03c7\u03b5\u03af\u03b1\\";
    const std::wstring destination = Dst() + L"\\\u5907\u4efd";
    Program program(L"/s" + source + L"," + destination, Exe());
    const HWND window = program.WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TXTFIELDS_0)), source);
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TXTFIELDS_1)), destination);
}

// A destination on a small file system: the run says it is short of room
// before it writes anything. "Sí" copies what fits, and the disk fills up in
// the middle of the file, its previous copy kept; "No" ends the run with
// nothing written. Needs the mount made by smalldisk.sh, which names the
// folder in MEROVEL_SMALL_DISK.
TEST_F(Faults, DiskFullIsToldBeforehandAndKeepsThePreviousCopy) {
    const char* smallDisk = std::getenv("MEROVEL_SMALL_DISK");
    if (!smallDisk || !*smallDisk) GTEST_SKIP() << "no small file system mounted (smalldisk.sh)";
    const std::wstring target = std::wstring(smallDisk, smallDisk + std::strlen(smallDisk)) +
                                L"\\copia";
    const struct {
        const char* row;
        bool withPrevious;
        int answer;
    } cases[] = {
        {"over a previous copy", true, IDYES},
        {"a first copy", false, IDYES},
        {"a first copy, no to copying what fits", false, IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RemoveTree(target);
        Check(CreateDirectoryW(target.c_str(), nullptr), "CreateDirectoryW on the small disk");
        ULARGE_INTEGER free{};
        Check(GetDiskFreeSpaceExW(target.c_str(), &free, nullptr, nullptr), "GetDiskFreeSpaceExW");
        ASSERT_LT(free.QuadPart, 8u << 20) << "not a small file system";
        const auto room = static_cast<std::size_t>(free.QuadPart);
        // The new version needs more room than is left beside the old one.
        if (c.withPrevious) WriteFileAt(target + L"\\base.dat", std::string(room / 2, 'a'), kYesterday);
        WriteFileAt(Src() + L"\\base.dat", std::string(c.withPrevious ? room * 3 / 4 : room + 4096, 'b'),
                    kToday);
        const FolderState before = StateOf(target);
        std::optional<FolderState> atTheQuestion;

        const RunResult run = Run(Src() + L"\\base.dat", target, {c.answer, IDOK},
                                  [&](const SeenBox&) {
                                      if (!atTheQuestion) atTheQuestion = StateOf(target);
                                  });

        ASSERT_EQ(run.boxes.size(), c.answer == IDYES ? 2u : 1u);
        EXPECT_EQ(run.boxes[0].text, L"No hay espacio suficiente en el destino.");
        EXPECT_EQ(run.boxes[0].buttons, L"YN");
        const std::wstring question = L"\n\u00bfDesea copiar lo que quepa?";
        const std::wstring& full = run.boxes[0].full;
        EXPECT_TRUE(full.size() > question.size() &&
                    full.compare(full.size() - question.size(), question.size(), question) == 0)
            << Utf8(full);
        EXPECT_EQ(atTheQuestion, std::optional<FolderState>(before)) << "written before the question";
        EXPECT_EQ(StateOf(target), before) << "the previous copy is whole, nothing half-written";
        if (c.answer == IDNO) continue;  // Run checked exit code 2
        EXPECT_EQ(run.boxes[1].text, kNotCopiedOne);
        EXPECT_EQ(run.boxes[1].full, std::wstring(kNotCopiedOne) + L"\n\n" + Upper(Src()) +
                                         L"\\base.dat: Disco lleno");
        EXPECT_EQ(run.boxes[1].destino, L"Disco lleno NO COPIADO!");
    }

    // Every file takes whole clusters: 300 notes of 80 bytes need more room
    // than the volume has, though their lengths fit many times over. The run
    // asks first; then it copies what fits and refuses the rest unwritten.
    RemoveTree(target);
    Check(CreateDirectoryW(target.c_str(), nullptr), "CreateDirectoryW on the small disk");
    DeleteFileW((Src() + L"\\base.dat").c_str());
    ULARGE_INTEGER free{};
    Check(GetDiskFreeSpaceExW(target.c_str(), &free, nullptr, nullptr), "GetDiskFreeSpaceExW");
    constexpr int kNotes = 300;
    const int fit = static_cast<int>(free.QuadPart / 4096);
    ASSERT_LT(fit, kNotes) << "the notes fit";
    for (int i = 0; i < kNotes; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"\\nota%03d.txt", i);
        WriteFileAt(Src() + name, std::string(80, static_cast<char>('a' + i % 26)), kToday);
    }
    const RunResult run = Run(Src() + L"\\", target, {IDYES, IDOK});
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].text, L"No hay espacio suficiente en el destino.");
    // The labels end on the last copy read back; the box names the refused.
    EXPECT_NE(run.boxes[1].full.find(L".txt: Disco lleno\n"), std::wstring::npos) << Utf8(run.boxes[1].full);
    const FolderState copies = StateOf(target);
    const FolderState source = StateOf(Src());
    for (const auto& [name, state] : copies) EXPECT_EQ(state, source.at(name)) << Utf8(name);
    EXPECT_GE(static_cast<int>(copies.size()), fit - 2);
    EXPECT_LE(static_cast<int>(copies.size()), fit);
    EXPECT_EQ(run.boxes[1].text, L"No se pudieron copiar " + std::to_wstring(kNotes - copies.size()) +
                                     L" archivos. La copia de seguridad est\u00e1 incompleta.");
    RemoveTree(target);
}

// --- Failures named, killed runs, two runs at once, real media -------------

// The id of a process of this wineserver that ran and has ended.
DWORD EndedProcessId() {
    wchar_t system[MAX_PATH];
    Check(GetSystemDirectoryW(system, MAX_PATH) != 0, "GetSystemDirectoryW");
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"\"" + cmd + L"\" /c exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    Check(CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                         nullptr, nullptr, &startup, &info),
          "CreateProcessW");
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

// Which file a run copied again shows in the file's identity: a copy is a
// new file put in place of the old one.
std::uint64_t FileId(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "opening for the file id");
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    Check(ok, "GetFileInformationByHandle");
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

TEST_F(Faults, EndNoticeNamesTheFilesNotCopiedWithTheirReasons) {
    for (int i = 0; i < 12; ++i) {
        WriteFileAt(Src() + L"\\ocupado" + std::to_wstring(i) + L".txt", "ocupado", kToday);
    }
    WriteFileAt(Src() + L"\\libre.txt", "libre", kToday);
    // Held without sharing by another program; the notice names them in the
    // order the program meets them, the listing's.
    std::vector<std::wstring> held;
    std::vector<HANDLE> handles;
    for (const std::wstring& name : Listed(Src() + L"\\*")) {
        if (name == L"libre.txt") continue;
        held.push_back(name);
        handles.push_back(CreateFileW((Src() + L"\\" + name).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
    }

    const RunResult run = Run(Src() + L"\\", Dst(), {IDOK});
    for (HANDLE handle : handles) CloseHandle(handle);

    std::wstring expected =
        L"No se pudieron copiar 12 archivos. La copia de seguridad está incompleta.\n";
    for (std::size_t i = 0; i < 10; ++i) {
        expected += L"\n" + Upper(Src()) + L"\\" + held[i] + L": Otro programa tiene abierto el archivo: ci\u00e9rrelo y vuelva a hacer la copia de seguridad";
    }
    expected += L"\ny 2 más";
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].full, expected);
    EXPECT_EQ(run.boxes[0].buttons, L"OK");
    EXPECT_EQ(StateOf(Dst()), (FolderState{{L"libre.txt", {"libre", kToday}}}));
}

// A run killed in the middle of a file (End Task) takes its unfinished copy
// with it. A temporary copy that no run holds, as a power cut leaves one,
// goes with the next run whatever process id its name carries (ids are given
// out again); one that a running copy holds stays.
TEST_F(Faults, KilledRunLeavesNoCopyAndLeftoversGoWithTheNextRun) {
    WriteFileAt(Src() + L"\\grande.bin", "fin de grande", kToday, 0, 1LL << 30);
    WriteFileAt(Dst() + L"\\grande.bin", "la copia de ayer", kYesterday);
    {
        Program killed(L"/s" + Src() + L"\\," + Dst(), Exe());
        const HWND window = killed.WaitForMainWindow();
        ASSERT_NE(window, nullptr);
        Click(GetDlgItem(window, IDC_CMDINICIAR));
        const DWORD start = GetTickCount();
        while (Listed(Dst() + L"\\~mrv*.tmp").empty() &&
               GetTickCount() - start < Scaled(kRunTimeoutMs) && !killed.WaitForExit(0)) {
            Sleep(5);
        }
        ASSERT_EQ(Listed(Dst() + L"\\~mrv*.tmp").size(), 1u) << "no copy was under way when the run was killed";
        killed.Terminate();
    }
    // The system closes a dead process's files a moment after it ends.
    const DWORD start = GetTickCount();
    while (!Listed(Dst() + L"\\~mrv*.tmp").empty() && GetTickCount() - start < Scaled(5000)) Sleep(20);
    EXPECT_TRUE(Listed(Dst() + L"\\~mrv*.tmp").empty()) << "the killed run left its copy";
    EXPECT_EQ(ReadAll(Dst() + L"\\grande.bin"), "la copia de ayer");

    const std::wstring stale = L"~mrv" + Hex(GetCurrentProcessId()) + L"-1.tmp";
    WriteFileAt(Dst() + L"\\" + stale, "a medias", kToday);
    const std::wstring held = L"~mrv" + Hex(GetCurrentProcessId()) + L"-2.tmp";
    WriteFileAt(Dst() + L"\\" + held, "en curso", kToday);
    HANDLE holder = CreateFileW((Dst() + L"\\" + held).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    WriteFileAt(Src() + L"\\carta.txt", "carta", kToday);
    ASSERT_TRUE(DeleteFileW((Src() + L"\\grande.bin").c_str()));

    Program again(L"/s" + Src() + L"\\," + Dst(), Exe());
    const HWND window = again.WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    Click(GetDlgItem(window, IDC_CMDINICIAR));
    const RunOutcome run = again.RunToExit([](const MessageBoxInfo& box) {
        ADD_FAILURE() << "unexpected box: " << Utf8(box.text);
        return IDOK;
    }, kRunTimeoutMs);
    CloseHandle(holder);

    EXPECT_EQ(run.exitCode, std::optional<DWORD>(0));
    EXPECT_EQ(Listed(Dst() + L"\\~mrv*"), std::vector<std::wstring>{held});
    EXPECT_EQ(ReadAll(Dst() + L"\\carta.txt"), "carta");
    EXPECT_EQ(ReadAll(Dst() + L"\\grande.bin"), "la copia de ayer");
}

// Two runs into one folder at once, as two users of one share might start
// them: both end normally, and every backup file is whole.
TEST_F(Faults, TwoRunsIntoOneFolderAtOnce) {
    for (int i = 0; i < 40; ++i) {
        WriteFileAt(Src() + L"\\f" + std::to_wstring(i) + L".txt",
                    std::string(1000 + 97 * i, static_cast<char>('a' + i % 26)), kToday + i);
    }
    for (int i = 0; i < 3; ++i) {
        WriteFileAt(Src() + L"\\grande" + std::to_wstring(i) + L".bin", "fin " + std::to_string(i),
                    kToday, 0, 24 << 20);
        WriteFileAt(Dst() + L"\\grande" + std::to_wstring(i) + L".bin", "vieja", kYesterday);
    }
    const FolderState source = StateOf(Src());

    Program first(L"/s" + Src() + L"\\," + Dst(), Exe());
    Program second(L"/s" + Src() + L"\\," + Dst(), Exe());
    const HWND firstWindow = first.WaitForMainWindow();
    const HWND secondWindow = second.WaitForMainWindow();
    ASSERT_NE(firstWindow, nullptr);
    ASSERT_NE(secondWindow, nullptr);
    Click(GetDlgItem(firstWindow, IDC_CMDINICIAR));
    Click(GetDlgItem(secondWindow, IDC_CMDINICIAR));
    // A file the other run held at that very moment may be reported; no
    // question may come.
    const auto answer = [](const MessageBoxInfo& box) {
        EXPECT_EQ(box.text.rfind(L"No se pud", 0), 0u) << Utf8(box.text);
        return IDOK;
    };
    const RunOutcome one = first.RunToExit(answer, 2 * kRunTimeoutMs);
    const RunOutcome two = second.RunToExit(answer, 2 * kRunTimeoutMs);

    EXPECT_EQ(one.exitCode, std::optional<DWORD>(one.boxes.empty() ? 0 : 1));
    EXPECT_EQ(two.exitCode, std::optional<DWORD>(two.boxes.empty() ? 0 : 1));
    EXPECT_EQ(StateOf(Dst()), source);
    EXPECT_TRUE(Listed(Dst() + L"\\~mrv*").empty()) << "temporary file left";
}

// Every text lblnfiles and SpanDestino showed while a run was watched.
struct LabelsSeen {
    std::set<std::wstring> files;
    std::set<std::wstring> destino;
    void Look(HWND window) {
        if (!window) return;
        if (auto text = TryText(GetDlgItem(window, IDC_LBLNFILES), 200)) files.insert(*text);
        if (auto text = TryText(GetDlgItem(window, IDC_SPANDESTINO), 200)) destino.insert(*text);
    }
};

// A FAT32 memory stick, mounted for this test by fatdisk.sh: MEROVEL_FAT_MOUNT
// is its Unix folder, MEROVEL_FAT_DEVICE the loop device from which Wine
// reads the file system's name. FAT keeps times in 2-second steps, so the
// copies' times differ from their sources'; the next run must still find
// nothing to copy. FAT holds times from 1980 to 2107 only: a file dated
// outside gets the nearest it holds, once. A file rewritten an hour later
// (what daylight saving does to every FAT time) with other contents is
// copied. A file of 4 GiB cannot go there at all.
TEST_F(Faults, Fat32StickKeepsItsBackupAndRefusesFilesOf4GiB) {
    const std::unique_ptr<ScratchDrive> drive = FatVolume(true);
    if (!drive) return;
    const std::wstring root = drive->Root();
    Win32Host host;
    ASSERT_EQ(host.FileSystemName(root + L"COPIAS\\"), L"FAT32");
    const std::wstring target = root + L"COPIAS";
    Check(CreateDirectoryW(target.c_str(), nullptr), "CreateDirectoryW on the FAT32 volume");

    // Odd seconds and 100-ns digits, which FAT cannot keep.
    for (int i = 0; i < 12; ++i) {
        WriteFileAt(Src() + L"\\foto" + std::to_wstring(i) + L".jpg", "foto " + std::to_string(i),
                    kToday + i * 10'000'001LL + 1'234'567);
    }
    constexpr std::int64_t kYear = 365LL * 864'000'000'000;
    WriteFileAt(Src() + L"\\viejo.txt", "de 1975", 119'600'064'000'000'000 - 5 * kYear);
    WriteFileAt(Src() + L"\\futuro.txt", "de 2150", 159'992'927'980'000'000 + 42 * kYear);
    FolderState source = StateOf(Src());
    const auto expectCopies = [&] {
        const FolderState copies = StateOf(target);
        ASSERT_EQ(copies.size(), source.size());
        for (const auto& [name, state] : source) {
            ASSERT_EQ(copies.count(name), 1u) << Utf8(name);
            EXPECT_EQ(copies.at(name).content, state.content) << Utf8(name);
            EXPECT_LE(std::llabs(copies.at(name).time - host.NearestFatTime(state.time)), 20'000'000)
                << Utf8(name);
        }
    };

    const RunResult first = Run(Src() + L"\\", target);
    EXPECT_TRUE(first.boxes.empty());
    expectCopies();
    ASSERT_NE(StateOf(target).begin()->second.time, source.begin()->second.time)
        << "the volume keeps exact times: not FAT";

    LabelsSeen seen;
    const RunResult second = Run(Src() + L"\\", target, {}, nullptr, [&] { seen.Look(window_); });
    EXPECT_TRUE(second.boxes.empty());
    for (const std::wstring& files : seen.files) EXPECT_EQ(files, L"0") << "files copied again";
    for (const std::wstring& destino : seen.destino) {
        EXPECT_TRUE(destino == L"...." || destino == L"Sin modificacion alguna!") << Utf8(destino);
    }
    expectCopies();

    WriteFileAt(Src() + L"\\foto3.jpg", "foto 3, retocada",
                source.at(L"foto3.jpg").time + 36'000'000'000);
    source = StateOf(Src());
    const RunResult third = Run(Src() + L"\\", target);
    EXPECT_TRUE(third.boxes.empty());
    expectCopies();

    // A file of 4 GiB, sparse here: refused before a byte is written.
    const std::wstring big = workspace_.Folder(L"grandes");
    Check(CreateDirectoryW(big.c_str(), nullptr), "CreateDirectoryW");
    WriteFileAt(big + L"\\pelicula.mkv", "fin", kToday, 0, 1LL << 32);
    const RunResult fourth = Run(big + L"\\pelicula.mkv", target, {IDOK});
    ASSERT_EQ(fourth.boxes.size(), 1u);
    EXPECT_EQ(fourth.boxes[0].full, std::wstring(kNotCopiedOne) + L"\n\n" + Upper(big) +
                                        L"\\pelicula.mkv: FAT32 no admite archivos de 4 GB o más");
    EXPECT_EQ(fourth.boxes[0].destino, L"FAT32 no admite archivos de 4 GB o más NO COPIADO!");
    EXPECT_FALSE(Exists(target + L"\\pelicula.mkv"));
    RemoveTree(target);
}

// Every copy of the destination rewritten with other bytes of the same
// length and at the given time: a file the next run copies shows by its bytes.
void MarkCopies(const std::wstring& folder, const std::function<std::int64_t(std::int64_t)>& time) {
    for (const auto& [name, state] : StateOf(folder)) {
        const std::wstring path = folder + L"\\" + name;
        std::string bytes(static_cast<std::size_t>(state.content.length), 'x');
        WriteFileAt(path, bytes, time(state.time));
    }
}

// The file index of each file of a folder: a copy put in place anew has another.
std::map<std::wstring, std::uint64_t> FileIds(const std::wstring& folder) {
    std::map<std::wstring, std::uint64_t> ids;
    for (const std::wstring& name : Listed(folder + L"\\*")) {
        HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info)) {
            ids[name] = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        CloseHandle(file);
    }
    return ids;
}

std::vector<std::wstring> CopiedAgain(const FolderState& source, const FolderState& copies) {
    std::vector<std::wstring> names;
    for (const auto& [name, state] : copies) {
        if (source.count(name) && state.content == source.at(name).content) names.push_back(name);
    }
    return names;
}

// A camera card or a stick as the source: Windows gives FAT's local times
// with today's offset from UTC, so after a change of daylight saving every
// file on it seems an hour off its copy. Moving the copies by an hour stands
// for that. Only a file of another length is copied again.
TEST_F(Faults, Fat32CardAsTheSourceKeepsItsBackupAcrossAClockChange) {
    const std::unique_ptr<ScratchDrive> drive = FatVolume(true);
    if (!drive) return;
    const std::wstring root = drive->Root();
    Win32Host host;
    ASSERT_EQ(host.FileSystemName(root + L"DCIM\\"), L"FAT32");
    const std::wstring card = root + L"DCIM";
    Check(CreateDirectoryW(card.c_str(), nullptr), "CreateDirectoryW on the FAT32 volume");
    for (int i = 0; i < 6; ++i) {
        WriteFileAt(card + L"\\foto" + std::to_wstring(i) + L".jpg", "foto " + std::to_string(i),
                    kToday + i * 10'000'001LL + 1'234'567);
    }
    const RunResult first = Run(card + L"\\", Dst());
    EXPECT_TRUE(first.boxes.empty());
    FolderState source = StateOf(card);
    ASSERT_EQ(StateOf(Dst()).size(), source.size());

    constexpr std::int64_t kHour = 36'000'000'000;
    MarkCopies(Dst(), [](std::int64_t t) { return t + kHour; });
    WriteFileAt(card + L"\\foto5.jpg", "foto 5, recortada", source.at(L"foto5.jpg").time);
    source = StateOf(card);
    const RunResult second = Run(card + L"\\", Dst());
    EXPECT_TRUE(second.boxes.empty());
    EXPECT_EQ(CopiedAgain(source, StateOf(Dst())), std::vector<std::wstring>{L"foto5.jpg"});
    RemoveTree(card);
}

// A NAS, or a router sharing a stick, says NTFS and keeps times in steps.
// Here the FAT32 volume without its device: Wine cannot name its file
// system and says NTFS, and it keeps 2-second steps. The copies there show
// the step before the run compares, and every file is compared within it:
// nothing is copied again (a copy put in place anew has another file index).
TEST_F(Faults, Fat32VolumeThatDoesNotSayFatIsComparedWithinItsStep) {
    const std::unique_ptr<ScratchDrive> drive = FatVolume(false);
    if (!drive) return;
    const std::wstring root = drive->Root();
    Win32Host host;
    const std::wstring target = root + L"COPIAS";
    Check(CreateDirectoryW(target.c_str(), nullptr), "CreateDirectoryW on the volume");
    const std::wstring fileSystem = Upper(host.FileSystemName(target + L"\\"));
    ASSERT_NE(fileSystem.rfind(L"FAT", 0), 0u) << "the volume says FAT";
    ASSERT_NE(fileSystem, L"EXFAT");

    for (int i = 0; i < 12; ++i) {
        WriteFileAt(Src() + L"\\foto" + std::to_wstring(i) + L".jpg", "foto " + std::to_string(i),
                    kToday + i * 10'000'001LL + 1'234'567);
    }
    const FolderState source = StateOf(Src());
    const RunResult first = Run(Src() + L"\\", target);
    EXPECT_TRUE(first.boxes.empty());
    const FolderState copies = StateOf(target);
    ASSERT_EQ(copies.size(), source.size());
    ASSERT_NE(copies.begin()->second.time, source.begin()->second.time)
        << "the volume keeps exact times";

    const std::map<std::wstring, std::uint64_t> ids = FileIds(target);
    ASSERT_EQ(ids.size(), source.size());
    const RunResult second = Run(Src() + L"\\", target);
    EXPECT_TRUE(second.boxes.empty());
    const std::map<std::wstring, std::uint64_t> after = FileIds(target);
    ASSERT_EQ(after.size(), ids.size());
    int replaced = 0;
    for (const auto& [name, id] : after) replaced += ids.at(name) != id ? 1 : 0;
    EXPECT_EQ(replaced, 0);
    RemoveTree(target);
}

// informe, informe. and informe  are three files on a share or another
// system, though Windows reads the last two as the first; and a file may be
// named like the short name the destination gives another file's copy.
// Each is copied under exactly its own name, or not at all and named.
TEST_F(Faults, NamesThatReachAnotherFileAreKeptApart) {
    const std::vector<std::wstring> names = {L"informe", L"informe.", L"informe "};
    const auto exact = [](const std::wstring& path) { return L"\\\\?\\" + path; };
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteFileAt(exact(Src() + L"\\" + names[i]), std::string(i + 1, 'x'), kToday);
    }
    WriteFileAt(Src() + L"\\Abcdefghij.txt", "largo", kToday);
    const auto expectCopies = [&] {
        for (const std::wstring& name : names) {
            EXPECT_EQ(ContentOf(exact(Dst() + L"\\" + name)), ContentOf(exact(Src() + L"\\" + name)))
                << Utf8(name);
        }
        EXPECT_EQ(ContentOf(Dst() + L"\\Abcdefghij.txt"), ContentOfBytes("largo"));
    };
    const RunResult first = Run(Src() + L"\\", Dst());
    EXPECT_TRUE(first.boxes.empty());
    expectCopies();
    EXPECT_EQ(Listed(Dst() + L"\\*").size(), 4u);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((Dst() + L"\\Abcdefghij.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const std::wstring alias = data.cAlternateFileName;
    if (alias.empty()) GTEST_SKIP() << "no short names here";
    // In another folder: in the first one Wine would take the name for
    // Abcdefghij.txt there too.
    const std::wstring other = workspace_.Folder(L"otra");
    Check(CreateDirectoryW(other.c_str(), nullptr), "CreateDirectoryW");
    WriteFileAt(other + L"\\" + alias, "otro archivo", kToday + 1);
    ASSERT_EQ(Listed(other + L"\\*"), std::vector<std::wstring>{alias});
    const RunResult second = Run(other + L"\\", Dst(), {IDOK});
    const std::wstring reason = L"En el destino este nombre es el nombre corto de otro archivo";
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_EQ(second.boxes[0].full,
              std::wstring(kNotCopiedOne) + L"\n\n" + Upper(other) + L"\\" + alias + L": " + reason);
    EXPECT_EQ(second.boxes[0].destino, reason + L" NO COPIADO!");
    expectCopies();
    EXPECT_EQ(Listed(Dst() + L"\\*").size(), 4u);
}

// Sets hidden and system before read-only: Wine, as an ordinary user, cannot
// change them on a read-only file.
void SetAttributes(const std::wstring& path, DWORD attributes) {
    const DWORD first = attributes & ~FILE_ATTRIBUTE_READONLY;
    Check(SetFileAttributesW(path.c_str(), first ? first : FILE_ATTRIBUTE_NORMAL), "attributes");
    Check(SetFileAttributesW(path.c_str(), attributes), "attributes");
}

DWORD AttributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) &
           (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// As root Wine writes over read-only files; as an ordinary user it refuses,
// as Windows does, to write or delete one, and it cannot change the hidden
// or system bit of one. asuser.sh runs this test so (MEROVEL_ORDINARY_USER).
TEST_F(Faults, AsAnOrdinaryUserProtectedCopiesAreReplacedAndLeftoversGo) {
    if (!std::getenv("MEROVEL_ORDINARY_USER")) GTEST_SKIP() << "for an ordinary user (asuser.sh)";
    const std::wstring probe = Dst() + L"\\prueba.txt";
    WriteFileAt(probe, "x", kToday, FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const DWORD refused = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    ASSERT_EQ(file, INVALID_HANDLE_VALUE) << "read-only files can be written here";
    EXPECT_EQ(refused, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    Check(DeleteFileW(probe.c_str()), "DeleteFileW");

    constexpr DWORD kReadOnlyHidden = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    WriteFileAt(Src() + L"\\protegido.doc", "protegido de hoy", kToday);
    WriteFileAt(Dst() + L"\\protegido.doc", "protegido de ayer", kYesterday);
    SetAttributes(Dst() + L"\\protegido.doc", kReadOnlyHidden);
    WriteFileAt(Src() + L"\\oculto.doc", "oculto de hoy", kToday);
    SetAttributes(Src() + L"\\oculto.doc", kReadOnlyHidden);
    WriteFileAt(Dst() + L"\\oculto.doc", "oculto de ayer", kYesterday);
    ASSERT_EQ(AttributesOf(Src() + L"\\oculto.doc"), kReadOnlyHidden);
    // A killed run's copy, read-only already: its attributes were set just
    // before the end.
    const std::wstring leftover = Dst() + L"\\~mrv" + Hex(EndedProcessId()) + L"-1.tmp";
    WriteFileAt(leftover, "a medias", kToday, FILE_ATTRIBUTE_READONLY);

    const RunResult first = Run(Src() + L"\\", Dst());
    EXPECT_TRUE(first.boxes.empty()) << Utf8(first.boxes.empty() ? L"" : first.boxes[0].full);
    EXPECT_EQ(ReadAll(Dst() + L"\\protegido.doc"), "protegido de hoy");
    EXPECT_EQ(AttributesOf(Dst() + L"\\protegido.doc"), 0u);
    EXPECT_EQ(ReadAll(Dst() + L"\\oculto.doc"), "oculto de hoy");
    EXPECT_EQ(AttributesOf(Dst() + L"\\oculto.doc"), kReadOnlyHidden);
    EXPECT_FALSE(Exists(leftover));

    // The next run finds every file there already, the hidden read-only one too.
    const std::uint64_t protegido = FileId(Dst() + L"\\protegido.doc");
    const std::uint64_t oculto = FileId(Dst() + L"\\oculto.doc");
    const RunResult second = Run(Src() + L"\\", Dst());
    EXPECT_TRUE(second.boxes.empty());
    EXPECT_EQ(FileId(Dst() + L"\\protegido.doc"), protegido);
    EXPECT_EQ(FileId(Dst() + L"\\oculto.doc"), oculto);
    SetFileAttributesW((Src() + L"\\oculto.doc").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace merovel::e2e
