/*
 * Tests how the destination folder is saved to and read from Merovel.ini in the program's folder,
 * using a FakeHost that gives the drive and folder. GuardaDatos writes the destination as one line
 * ending in CRLF and replaces the whole file. It leaves the file alone when the destination holds
 * a line break. LeerDatos returns the first line with its spaces, and it leaves its argument
 * untouched when there is no file or no line. ReadPrefill fills the source and destination from a
 * "/s" command line, and it reads the settings only when the destination after the comma is blank.
 */
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "app/Settings.h"

namespace merovel::test {
namespace {

// The folder matches the one the fixture creates, so the file can be written and read there.
const wchar_t kIni[] = L"C:\\APP\\Merovel.ini";

class SettingsTest : public ::testing::Test {
protected:
    // Each test starts with drive C: and the folder C:\APP in place but no settings file.
    SettingsTest() {
        host.AddDrive(L"C:");
        host.AddFolder(L"C:\\APP");
    }
    FakeHost host;
};

TEST_F(SettingsTest, StoresTheDestinationAsOneLineAndReadsItBack) {
    const struct {
        const wchar_t* destination;
        const char* stored;
    } cases[] = {
        {L"d:\\copias", "d:\\copias\r\n"},
        {L"  E:\\Mis Copias  ", "  E:\\Mis Copias  \r\n"},
        {L"D:\\A\u00d1O", "D:\\A\xd1O\r\n"},
        {L"", "\r\n"},
    };
    for (const auto& c : cases) {
        // The file starts longer than any stored line, so the check on its content shows that the
        // old tail does not survive the write.
        host.AddFile(kIni, "an older, longer line\r\nand a second one\r\n");
        GuardaDatos(host, c.destination);
        // Text goes to the file byte for byte: the spaces are kept, U+00D1 is stored as the single
        // byte D1, and an empty destination still writes an empty line.
        EXPECT_EQ(host.Content(kIni), c.stored) << c.destination;
        std::wstring Linea = L"before";
        LeerDatos(host, Linea);
        EXPECT_EQ(Linea, c.destination);
    }
    // Four cases, with one write and one read each, give eight closes, so each file opened is
    // closed.
    EXPECT_EQ(host.CountCalls(L"CloseFile"), 8);
}

// Only its first line would come back: another folder than the one typed.
TEST_F(SettingsTest, DestinationWithALineBreakKeepsThePreviousOne) {
    // The last one came from fuzzing.
    for (const wchar_t* destination :
         {L"D:\\A\nB", L"D:\\A\r\nB", L"\r", L"\u00ff\\ULTIMA\nD:\\COPIAS"}) {
        host.AddFile(kIni, "E:\\ANTES\r\n");
        GuardaDatos(host, destination);
        std::wstring Linea;
        LeerDatos(host, Linea);
        EXPECT_EQ(Linea, L"E:\\ANTES") << destination;
        // The file is byte-for-byte what it was, so nothing was written over it.
        EXPECT_EQ(host.Content(kIni), "E:\\ANTES\r\n") << destination;
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(SettingsTest, ReadsOnlyTheFirstLineWithItsSpaces) {
    host.AddFile(kIni, "   E:\\ULTIMA  \r\nF:\\OTRA\r\n");
    std::wstring Linea;
    LeerDatos(host, Linea);
    EXPECT_EQ(Linea, L"   E:\\ULTIMA  ");
}

TEST_F(SettingsTest, MissingOrUnwritableFileIsNeverReported) {
    std::wstring Linea = L"kept";
    EXPECT_NO_THROW(LeerDatos(host, Linea));
    EXPECT_EQ(Linea, L"kept");

    // An empty file gives no line, so the previous value stays.
    host.AddFile(kIni, "");  // an empty file has no line to read
    EXPECT_NO_THROW(LeerDatos(host, Linea));
    EXPECT_EQ(Linea, L"kept");

    // Pointing the app folder at one that does not exist makes the write fail, and that failure
    // must stay silent.
    host.SetAppFolder(L"C:\\GONE");
    EXPECT_NO_THROW(GuardaDatos(host, L"D:\\COPIAS"));
    EXPECT_FALSE(host.Exists(L"C:\\GONE\\Merovel.ini"));
    EXPECT_TRUE(host.messages.empty());
}

// Only "/s" in lower case at the very start counts. The text is split at the first comma, and each
// side is trimmed. If there is no comma, nothing is filled. A blank destination falls back to the
// trimmed first line of the settings, or to empty when there is no file.
TEST(ReadPrefill, CommandLineFillsTheFields) {
    const struct {
        const wchar_t* commandLine;
        const char* settings;  // nullptr: no settings file
        bool filled;
        const wchar_t* source;
        const wchar_t* destination;
        bool readsSettings;
    } cases[] = {
        {L"/sC:\\DATOS\\,D:\\COPIAS\\", "E:\\ULTIMA\r\n", true, L"C:\\DATOS\\", L"D:\\COPIAS\\", false},
        {L"/sC:\\DATOS\\,", "  E:\\ULTIMA \r\n", true, L"C:\\DATOS\\", L"E:\\ULTIMA", true},
        {L"/sC:\\DATOS\\,   ", "E:\\ULTIMA\r\n", true, L"C:\\DATOS\\", L"E:\\ULTIMA", true},
        {L"/sC:\\DATOS\\,", nullptr, true, L"C:\\DATOS\\", L"", true},
        {L"/sC:\\DATOS\\", "E:\\ULTIMA\r\n", false, L"", L"", false},
        {L"/SC:\\DATOS\\,D:\\COPIAS\\", "E:\\ULTIMA\r\n", false, L"", L"", false},
        {L" /sC:\\DATOS\\,D:\\COPIAS\\", "E:\\ULTIMA\r\n", false, L"", L"", false},
        {L"", "E:\\ULTIMA\r\n", false, L"", L"", false},
        {L"/s", "E:\\ULTIMA\r\n", false, L"", L"", false},
        {L"/s,D:\\X", "E:\\ULTIMA\r\n", true, L"", L"D:\\X", false},
        {L"/s  C:\\MIS DATOS\\ ,  D:\\MIS COPIAS\\  ", nullptr, true, L"C:\\MIS DATOS\\",
         L"D:\\MIS COPIAS\\", false},
        {L"/sC:\\A\\,D:\\B,C,D", nullptr, true, L"C:\\A\\", L"D:\\B,C,D", false},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.AddDrive(L"C:");
        host.AddFolder(L"C:\\APP");
        if (c.settings) host.AddFile(kIni, c.settings);
        host.SetCommandLine(c.commandLine);
        std::wstring Linea;
        const Prefill prefill = ReadPrefill(host, Linea);
        EXPECT_EQ(prefill.fromCommandLine, c.filled) << c.commandLine;
        EXPECT_EQ(prefill.source, c.source) << c.commandLine;
        EXPECT_EQ(prefill.destination, c.destination) << c.commandLine;
        // Opening the settings is counted, so the file is read only when the command line leaves
        // the destination blank.
        EXPECT_EQ(host.CountCalls(L"OpenForInput"), c.readsSettings ? 1 : 0) << c.commandLine;
        EXPECT_TRUE(host.messages.empty());
    }
}

}  // namespace
}  // namespace merovel::test
