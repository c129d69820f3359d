/*
 * Runs the built program end to end on folders made in a per-test Workspace. Each test gives it a
 * command line, or types into its fields, presses Iniciar, and answers each message box through
 * the callback to RunToExit, reading labels and window height at that moment. Afterwards it checks
 * the exit code (0 for a complete run, 1 when some file was not copied, 2 when refused or
 * stopped), the boxes shown, the files and times in the destination, and the settings file. File
 * times are set to the 100 ns tick, so any copy that loses precision is caught.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "app/resource.h"
#include "backup/Texts.h"
#include "e2e/Driver.h"
#include "support/Files.h"

// Whole runs of merovel.exe on real folders: start it, press Iniciar, answer
// its boxes, then look at the disk.
namespace merovel::e2e {
namespace {

using namespace merovel::test;

using texts::kCreateQuestion;
using texts::kMissing;
using texts::kNoChange;
using texts::kNotCopiedOne;
using texts::kShared;

// File times in 100 ns units since 1601; odd digits so that a copy that
// rounds to seconds or to 2 s shows.
constexpr std::int64_t kMonday = 126'230'000'001'234'567;
// One hour: 3600 s times 10,000,000 ticks of 100 ns each.
constexpr std::int64_t kHour = 36'000'000'000;
constexpr DWORD kRunTimeoutMs = 20000;

FILETIME ToFileTime(std::int64_t time) {
    // Splits the tick count into FILETIME's low and high halves.
    return {static_cast<DWORD>(time), static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32)};
}

struct FileSpec {
    std::wstring name;
    std::string content;
    std::int64_t time;
    // Zero leaves the attributes the file was created with.
    DWORD attributes = 0;
};

// A folder (made if missing) holding the given files with their times.
void MakeTree(const std::wstring& folder, const std::vector<FileSpec>& files) {
    // The result is ignored, so an existing folder is reused. CREATE_ALWAYS then overwrites any
    // file of the same name, which is how later calls apply changes.
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const FileSpec& f : files) {
        const std::wstring path = folder + L"\\" + f.name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        Check(file != INVALID_HANDLE_VALUE, "CreateFileW");
        DWORD written = 0;
        const FILETIME t = ToFileTime(f.time);
        const bool ok = (f.content.empty() ||
                         WriteFile(file, f.content.data(), static_cast<DWORD>(f.content.size()),
                                   &written, nullptr)) &&
                        SetFileTime(file, nullptr, nullptr, &t);
        CloseHandle(file);
        Check(ok, "writing a file");
        if (f.attributes != 0) Check(SetFileAttributesW(path.c_str(), f.attributes), "attributes");
    }
}

std::int64_t ModifiedTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // -1 marks an unreadable file. It never equals the positive times the tests expect.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
}

std::vector<std::wstring> SortedNamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names = Listed(folder + L"\\*");
    // Sorting by code unit makes comparisons independent of listing order. Upper case sorts first:
    // "Informe.TXT" comes before "datos.bin" because 'I' (0x49) is below 'd' (0x64).
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring Lower(std::wstring text) {
    // Case changes in place on the copy and covers letters beyond ASCII, so "Año" becomes "año".
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Keeps the low byte of each code unit, so only ASCII text comes through unchanged.
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// How much the run grows the window: the animation, the bar below it and a gap.
int GrowthPixels() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The sizes are in units of 1/1440 inch. At 96 dpi, 1175 * 96 / 1440 is 78.33, and MulDiv
    // rounds it to 78 pixels.
    return MulDiv(615 + 360 + 200, dpi, 1440);  // the animation, the bar's row, a gap
}

// The settings file's whole content.
void WriteSettings(const std::wstring& path, const std::string& content) {
    // CREATE_ALWAYS empties any earlier settings, so the file holds exactly the given content.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "CreateFileW");
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

// Every distinct text a label showed while it was looked at.
struct LabelWatch {
    HWND label;
    std::set<std::wstring> seen;
    void Look() {
        // A set, so repeated readings of the same text collapse. A label that yields no text adds
        // nothing.
        if (auto text = TryText(label, 200)) seen.insert(*text);
    }
};

class RunTest : public ::testing::Test {
protected:
    std::wstring Folder(const std::wstring& name) const { return workspace_.Folder(name); }

    // Waits for the window and presses Iniciar; null when no window showed up.
    static HWND Start(Program& program, int* heightAtStart = nullptr) {
        // Without a window nothing is pressed, and the caller asserts on the null.
        const HWND window = program.WaitForMainWindow();
        if (!window) return nullptr;
        if (heightAtStart) *heightAtStart = OuterHeight(window);
        Click(GetDlgItem(window, IDC_CMDINICIAR));
        return window;
    }

    // No space follows /s, and a comma separates the two paths. For example, "C:\a\" and "C:\b"
    // give "/sC:\a\,C:\b".
    static std::wstring CommandLine(const std::wstring& source, const std::wstring& destination) {
        return L"/s" + source + L"," + destination;
    }

    // A new fixture, and with it a new workspace, is made for each test.
    Workspace workspace_;
};

TEST_F(RunTest, FirstBackupCreatesTheDestinationAndCopiesTheFilesOfTheFolder) {
    const std::wstring source = Folder(L"Música");
    const std::vector<FileSpec> files = {
        {L"Informe.TXT", "informe anual", kMonday},
        {L"datos.bin", std::string("\0\x01\xff\r\n\x1a", 6) + std::string(70000, 'z'), kMonday + 1},
        {L"oculto.txt", "no se ve", kMonday - kHour, FILE_ATTRIBUTE_HIDDEN},
        {L"vacio.txt", "", kMonday + 2 * kHour},
    };
    MakeTree(source, files);
    // Made one level down so that it can be shown to be left out.
    MakeTree(source + L"\\sub", {{L"dentro.txt", "no va", kMonday}});
    ASSERT_TRUE(GetFileAttributesW((source + L"\\oculto.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // Typed in lower case without the final backslash; the run normalizes its own copy.
    const std::wstring typed = Lower(Folder(L"Copia Año"));

    Program program(CommandLine(source + L"\\", typed), workspace_.Exe());
    int heightAtStart = 0;
    const HWND window = Start(program, &heightAtStart);
    ASSERT_NE(window, nullptr);
    int heightAsked = 0;
    std::wstring sourceShown, filesShown;
    // Runs when the box appears and records what the window shows at that point. IDYES agrees to
    // create the destination.
    const RunOutcome run = program.RunToExit([&](const MessageBoxInfo&) {
        heightAsked = OuterHeight(window);
        sourceShown = Text(GetDlgItem(window, IDC_SPANFUENTE));
        filesShown = Text(GetDlgItem(window, IDC_LBLNFILES));
        return IDYES;
    }, kRunTimeoutMs);

    ASSERT_TRUE(run.exitCode.has_value()) << "still running";
    EXPECT_EQ(*run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, L"Atención!");
    EXPECT_EQ(run.boxes[0].text, kCreateQuestion);
    // Asked while the first file is handled: its path shown, nothing counted yet.
    EXPECT_NEAR(heightAsked - heightAtStart, GrowthPixels(), 1);
    // A starts-with test: the path shown begins with the upper-cased source and a backslash.
    EXPECT_EQ(sourceShown.rfind(Upper(source) + L"\\", 0), 0u) << sourceShown;
    EXPECT_EQ(filesShown, L"0");

    // The folder was typed in lower case. The expected names list holds only files, with their
    // original case.
    const std::wstring target = Folder(L"copia año");
    EXPECT_EQ(SortedNamesIn(target),
              (std::vector<std::wstring>{L"Informe.TXT", L"datos.bin", L"oculto.txt", L"vacio.txt"}))
        << "the sub-folder is skipped, names keep their case, no temporary file is left";
    for (const FileSpec& f : files) {
        // Content and time are checked per file, including the empty file and the one with NULs.
        EXPECT_TRUE(ReadAll(target + L"\\" + f.name) == f.content) << f.name.c_str();
        EXPECT_EQ(ModifiedTime(target + L"\\" + f.name), f.time) << f.name.c_str();
    }
    EXPECT_TRUE(GetFileAttributesW((target + L"\\oculto.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // The settings file holds the destination in the form it was typed, followed by CRLF.
    EXPECT_EQ(ReadAll(workspace_.Ini()), InCodePage(typed) + "\r\n");
}

TEST_F(RunTest, LaterRunsCopyOnlyFilesWhoseTimeChanged) {
    const std::wstring source = Folder(L"origen");
    const std::wstring target = Folder(L"destino");
    const std::vector<FileSpec> files = {
        {L"uno.txt", "uno", kMonday},
        {L"dos.txt", "dos", kMonday + 1},
        {L"tres.txt", "tres", kMonday + 2},
    };
    MakeTree(source, files);
    // Same times, other contents: any file copied without need shows.
    std::vector<FileSpec> backup = files;
    // The backup files have different contents but the same times, so a file copied without need
    // would show up as a changed content.
    for (FileSpec& f : backup) f.content = "copia de " + f.content;
    MakeTree(target, backup);

    struct Case {
        const char* what;
        std::vector<FileSpec> changes;  // made to the source before the run
        std::set<std::wstring> allowedCounts;
    };
    // The cases run in order on the same folders. The second case builds on the state the first
    // one left.
    const Case cases[] = {
        {"nothing changed", {}, {L"0"}},
        {"one file with a new time", {{L"dos.txt", "dos, cambiado", kMonday + kHour}}, {L"0", L"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTree(source, c.changes);
        Program program(CommandLine(source + L"\\", target), workspace_.Exe());
        const HWND window = Start(program);
        ASSERT_NE(window, nullptr);
        LabelWatch counted{GetDlgItem(window, IDC_LBLNFILES), {}};
        LabelWatch destino{GetDlgItem(window, IDC_SPANDESTINO), {}};
        // The third argument is called while the run goes on, collecting every text both labels
        // showed.
        const RunOutcome run = program.RunToExit(nullptr, kRunTimeoutMs, [&] {
            counted.Look();
            destino.Look();
        });

        ASSERT_TRUE(run.exitCode.has_value()) << "still running";
        EXPECT_EQ(*run.exitCode, 0u) << "a complete backup tells so";
        // The ternary guards the index, so the message is built only when a box exists.
        EXPECT_TRUE(run.boxes.empty()) << Narrow(run.boxes.empty() ? L"" : run.boxes[0].text);
        for (const std::wstring& seen : counted.seen) {
            EXPECT_EQ(c.allowedCounts.count(seen), 1u) << "files counted: " << Narrow(seen);
        }
        for (const FileSpec& f : backup) {
            auto changed = std::find_if(c.changes.begin(), c.changes.end(),
                                        [&](const FileSpec& x) { return x.name == f.name; });
            // A changed file must now match the source's new content and time. Every other file
            // must still hold its "copia de" content.
            const FileSpec& expected = changed != c.changes.end() ? *changed : f;
            EXPECT_EQ(ReadAll(target + L"\\" + f.name), expected.content);
            EXPECT_EQ(ModifiedTime(target + L"\\" + f.name), expected.time);
        }
        if (c.changes.empty()) {
            for (const std::wstring& seen : destino.seen) {
                // With nothing to copy, the destination label may show only "...." or the
                // no-change text.
                EXPECT_TRUE(seen == L"...." || seen == kNoChange) << Narrow(seen);
            }
        }
        EXPECT_EQ(SortedNamesIn(target).size(), files.size());
        EXPECT_EQ(ReadAll(workspace_.Ini()), Narrow(target) + "\r\n");
    }
}

// A letter no drive uses in this prefix, Q: when free.
std::optional<wchar_t> FreeDriveLetter() {
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter : std::wstring(L"QRSTUVWXY")) {
        // Bit 0 of the mask is A:, so Q tests bit 16. The loop stops at the first letter whose bit
        // is clear.
        if ((used & (1u << (letter - L'A'))) == 0) return letter;
    }
    return std::nullopt;
}

TEST_F(RunTest, RefusedParametersEndTheProcessWithTheWindowGrownAndNothingStored) {
    const std::wstring source = Folder(L"origen");
    MakeTree(source, {{L"a.txt", "a", kMonday}});
    const auto letter = FreeDriveLetter();
    ASSERT_TRUE(letter.has_value()) << "no free drive letter";
    const std::wstring drive = std::wstring(1, *letter) + L":";

    struct Case {
        std::wstring source;
        std::wstring destination;
        std::wstring message;
    };
    const Case cases[] = {
        {source + L"\\", Lower(drive) + L"\\x", L"Drive Destino " + drive + L" No Valido!"},
        {source + L"\\", L"", kMissing},
        {L"   ", Folder(L"destino"), kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.message + L" for " + c.destination));
        // An empty command line, so the fields are filled in through the window before Iniciar is
        // pressed.
        Program program(L"", workspace_.Exe());
        const HWND window = program.WaitForMainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(SetText(GetDlgItem(window, IDC_TXTFIELDS_0), c.source));
        ASSERT_TRUE(SetText(GetDlgItem(window, IDC_TXTFIELDS_1), c.destination));
        const int heightAtStart = OuterHeight(window);
        Click(GetDlgItem(window, IDC_CMDINICIAR));
        int heightShown = 0;
        const RunOutcome run = program.RunToExit([&](const MessageBoxInfo&) {
            heightShown = OuterHeight(window);
            return IDOK;
        }, kRunTimeoutMs);

        ASSERT_TRUE(run.exitCode.has_value()) << "still running";
        EXPECT_EQ(*run.exitCode, 2u) << "a run refused tells so";
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, c.message);
        EXPECT_NEAR(heightShown - heightAtStart, GrowthPixels(), 1);
        // A refused run must create neither the settings file nor the destination.
        EXPECT_FALSE(Exists(workspace_.Ini()));
        EXPECT_FALSE(Exists(Folder(L"destino")));
    }
}

TEST_F(RunTest, CancelOrCloseDuringALargeCopyKeepsThePreviousBackup) {
    const std::wstring source = Folder(L"origen");
    const std::wstring target = Folder(L"destino");
    CreateDirectoryW(source.c_str(), nullptr);
    {
        // Sparse where the file system allows: quick to make, long to copy.
        HANDLE file = CreateFileW((source + L"\\grande.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        // 1 GiB, made only by moving the end of file, so the long copy costs the test little time
        // to set up.
        size.QuadPart = 1LL << 30;
        const FILETIME t = ToFileTime(kMonday + kHour);
        const bool made = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
                          SetFileTime(file, nullptr, nullptr, &t);
        CloseHandle(file);
        ASSERT_TRUE(made);
    }
    // The backup is an hour older than the source, so the run must copy the file.
    MakeTree(target, {{L"grande.bin", "la copia de ayer", kMonday}});
    WriteSettings(workspace_.Ini(), "D:\\ANTERIOR\r\n");

    // Alt+C reaches Cancelar only through the dialog keys of the yield
    // inside the copy.
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so each converts to this plain function pointer.
        void (*stop)(HWND window);
    };
    const Case cases[] = {
        {"Cancelar pressed", [](HWND window) { Click(GetDlgItem(window, IDC_CMDCANCELAR)); }},
        {"Alt+C", [](HWND window) { PressAltKey(window, 'C'); }},
        {"window closed", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }},
    };
    const std::wstring temporary = target + L"\\~mrv*.tmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(CommandLine(source + L"\\", target), workspace_.Exe());
        const HWND window = Start(program);
        ASSERT_NE(window, nullptr);
        // Stops waiting when a temporary file appears, or when the program has already exited. The
        // next assertion then separates the two cases.
        ASSERT_TRUE(WaitUntil([&] { return !Listed(temporary).empty() || program.WaitForExit(0); },
                              kRunTimeoutMs));
        ASSERT_EQ(Listed(temporary).size(), 1u) << "no copy seen under way";

        // The window answers while the copy goes on, and its label shows the
        // target within a moment (labels change at the pace of the eye): the
        // temporary file is still there once both have come.
        std::optional<std::wstring> shown;
        const DWORD asked = GetTickCount();
        // Polls every 10 ms until the label names the file or the scaled timeout runs out. A null
        // text means the window did not answer in time.
        do {
            shown = TryText(GetDlgItem(window, IDC_SPANDESTINO), kRunTimeoutMs);
            ASSERT_TRUE(shown.has_value()) << "the window does not answer";
            if (*shown == Upper(target) + L"\\grande.bin") break;
            Sleep(10);
        } while (GetTickCount() - asked < Scaled(kRunTimeoutMs));
        EXPECT_EQ(*shown, Upper(target) + L"\\grande.bin");
        // The temporary file is still there, which shows the label answered during the copy and
        // not after it.
        ASSERT_EQ(Listed(temporary).size(), 1u) << "the window answered only after the copy";

        c.stop(window);
        const auto exitCode = program.WaitForExit(kRunTimeoutMs);
        ASSERT_TRUE(exitCode.has_value()) << "still running";
        EXPECT_EQ(*exitCode, 2u) << "a stopped run tells so";
        // Stopped in the middle of the file: had the copy ended first, the
        // new copy and the new settings would be there.
        EXPECT_EQ(SortedNamesIn(target), std::vector<std::wstring>{L"grande.bin"})
            << "the unfinished copy is removed";
        EXPECT_EQ(ModifiedTime(target + L"\\grande.bin"), kMonday);
        // The content is read only if the time already shows the old copy, so a replaced 1 GiB
        // file is never read whole.
        if (ModifiedTime(target + L"\\grande.bin") == kMonday) {
            EXPECT_EQ(ReadAll(target + L"\\grande.bin"), "la copia de ayer");
        }
        // The settings written before the run stay as they were.
        EXPECT_EQ(ReadAll(workspace_.Ini()), "D:\\ANTERIOR\r\n");
    }
}

// A file another program holds open.
class HeldFile {
public:
    // OPEN_EXISTING: a missing file leaves the handle invalid, and held() reports that.
    HeldFile(const std::wstring& path, DWORD access, DWORD share)
        : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (held()) CloseHandle(handle_);
    }
    // Copying is deleted so that only one object ever closes the handle.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Held without sharing, or kept open for writing (a database, an open
// mailbox): a copy made meanwhile could mix two versions of the file. The
// run says it is shared; the end notice says another program has it open,
// and what to do.
TEST_F(RunTest, AFileHeldOpenIsReportedNotCopiedAndTheRunGoesOn) {
    const struct {
        const wchar_t* folder;
        DWORD access;
        DWORD share;
    } holders[] = {
        {L"sin-compartir", GENERIC_READ, 0},
        {L"escritor", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(Narrow(holder.folder));
        CreateDirectoryW(Folder(holder.folder).c_str(), nullptr);
        // Nested under the holder's folder, which was created first because MakeTree makes only
        // one level.
        const std::wstring source = Folder(std::wstring(holder.folder) + L"\\origen");
        const std::wstring target = Folder(std::wstring(holder.folder) + L"\\destino");
        MakeTree(source, {{L"libre.txt", "libre nuevo", kMonday + kHour},
                          {L"ocupado.txt", "ocupado nuevo", kMonday + kHour}});
        MakeTree(target, {{L"libre.txt", "libre viejo", kMonday}, {L"ocupado.txt", "ocupado viejo", kMonday}});
        // Hold the file the program lists last, so its report is the last word.
        const std::wstring heldName = Listed(source + L"\\*").back();
        const std::wstring freeName = heldName == L"libre.txt" ? L"ocupado.txt" : L"libre.txt";
        HeldFile held(source + L"\\" + heldName, holder.access, holder.share);
        ASSERT_TRUE(held.held());

        Program program(CommandLine(source + L"\\", target), workspace_.Exe());
        int heightAtStart = 0;
        const HWND window = Start(program, &heightAtStart);
        ASSERT_NE(window, nullptr);
        std::wstring destino, files, bytes;
        int heightAtEnd = 0;
        const RunOutcome run = program.RunToExit([&](const MessageBoxInfo&) {
            destino = Text(GetDlgItem(window, IDC_SPANDESTINO));
            files = Text(GetDlgItem(window, IDC_LBLNFILES));
            bytes = Text(GetDlgItem(window, IDC_LBLNBYTES));
            heightAtEnd = OuterHeight(window);
            return IDOK;
        }, kRunTimeoutMs);

        ASSERT_TRUE(run.exitCode.has_value()) << "still running";
        EXPECT_EQ(*run.exitCode, 1u) << "some files were not copied";
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].caption, L"Atención!");
        // The notice gives the held file's path under the upper-cased source, after two line
        // breaks.
        EXPECT_EQ(run.boxes[0].text, std::wstring(kNotCopiedOne) + L"\n\n" + Upper(source) + L"\\" +
                                         heldName + L": Otro programa tiene abierto el archivo: ci\u00e9rrelo y vuelva a hacer la copia de seguridad");
        // The shared file was told as it came; the labels end on the copy
        // made, read back at the end.
        EXPECT_EQ(destino, Upper(target) + L"\\" + freeName);
        // Both files were decided for, so both are counted.
        EXPECT_EQ(files, L"2");
        // "libre nuevo" is 11 bytes and "ocupado nuevo" is 13, so the bytes label shows 24 for
        // both files.
        EXPECT_EQ(bytes, L"24");
        EXPECT_EQ(heightAtEnd, heightAtStart) << "the window shrinks before the report";

        // The name up to its first dot: "ocupado.txt" gives "ocupado", so the expected content is
        // "ocupado viejo".
        const auto stem = [](const std::wstring& name) { return Narrow(name.substr(0, name.find(L'.'))); };
        EXPECT_EQ(ReadAll(target + L"\\" + heldName), stem(heldName) + " viejo");
        // The held file keeps its old content and time. The free file takes the new ones.
        EXPECT_EQ(ModifiedTime(target + L"\\" + heldName), kMonday);
        EXPECT_EQ(ReadAll(target + L"\\" + freeName), stem(freeName) + " nuevo");
        EXPECT_EQ(ModifiedTime(target + L"\\" + freeName), kMonday + kHour);
        EXPECT_EQ(SortedNamesIn(target).size(), 2u);
        EXPECT_EQ(ReadAll(workspace_.Ini()), Narrow(target) + "\r\n");
    }
}

}  // namespace
}  // namespace merovel::e2e
