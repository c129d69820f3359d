/*
 * Tests of Win32Host's text files, error numbers, locale helpers and command-line handling, each
 * on a fresh Win32Host and, where files are needed, a TempFolder. ReadAll and WriteAll drive a
 * whole file through OpenForInput/ReadLine or OpenForOutput/WriteLine and then CloseFile, while
 * ReadBytes checks the exact bytes on disk. Rows that depend on the code page first assert it is
 * 1252.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TempFolder.h"
#include "host/Win32Host.h"

namespace merovel {
namespace {

using test::ErrorOf;

using test::ReadBytes;
using test::TempFolder;

// Reads until ReadLine raises HostError; past-end-of-file is the expected end, and any other
// number fails the test but still ends the loop, so the file is closed.
std::vector<std::wstring> ReadAll(Win32Host& host, const std::wstring& path) {
    const int file = host.OpenForInput(path);
    std::vector<std::wstring> lines;
    for (;;) {
        try {
            lines.push_back(host.ReadLine(file));
        } catch (const HostError& e) {
            EXPECT_EQ(e.number(), err::kPastEndOfFile);
            break;
        }
    }
    host.CloseFile(file);
    return lines;
}

void WriteAll(Win32Host& host, const std::wstring& path, const std::vector<std::wstring>& lines) {
    const int file = host.OpenForOutput(path);
    for (const std::wstring& line : lines) host.WriteLine(file, line);
    host.CloseFile(file);
}

TEST(Win32HostTextFiles, AnsiRoundTrip) {
    TempFolder dir;
    Win32Host host;
    const std::wstring path = dir[L"Merovel.ini"];
    // Longer earlier content: any leftover tail would show in the byte check, so opening for
    // output must truncate.
    test::WriteBytes(path, "a longer previous content that must go");
    const std::vector<std::wstring> lines = {L"E:\\COPIAS\\SEÑAL\\", L"", L"fin"};
    WriteAll(host, path, lines);
    ASSERT_EQ(GetACP(), 1252u) << "the byte check below is written for Western Europe";
    // Each line, the empty one included, ends with CR LF, and the Ñ is written as a single
    // code-page byte.
    EXPECT_EQ(ReadBytes(path), "E:\\COPIAS\\SE\xD1" "AL\\\r\n\r\nfin\r\n");
    EXPECT_EQ(ReadAll(host, path), lines);
}

// A path the code page cannot hold would come back as question marks.
TEST(Win32HostTextFiles, LineOutsideTheCodePageKeepsWholeFile) {
    TempFolder dir;
    Win32Host host;
    const std::wstring path = dir[L"Merovel.ini"];
    const std::vector<std::wstring> lines = {L"Señal", L"E:\\Ελληνικά\\文件\\", L"después"};
    WriteAll(host, path, lines);
    // One line the code page can't hold makes the file start with the byte-order mark, and reading
    // it back gives the same wide lines, the ones that would fit included.
    EXPECT_EQ(ReadBytes(path).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(ReadAll(host, path), lines);
}

// Merovel.ini edited by hand: Notepad saves UTF-8 without a byte-order
// mark; anything that is not valid UTF-8 is read in the code page, as before.
TEST(Win32HostTextFiles, UnmarkedUtf8IsReadAsUtf8) {
    ASSERT_EQ(GetACP(), 1252u) << "the code-page rows below are written for Western Europe";
    // Each row is a one-line file: the first two are valid UTF-8, the third has a lone byte and
    // the fourth a valid pair beside a stray byte, both read byte by byte in the code page; the
    // fifth is plain ASCII and the sixth starts with the mark.
    const struct {
        const char* bytes;
        const wchar_t* line;
    } cases[] = {
        {"D:\\Copias\\A\xC3\xB1o\\\r\n", L"D:\\Copias\\A\u00f1o\\"},
        {"E:\\\xE6\x96\x87\xE4\xBB\xB6\r\n", L"E:\\\u6587\u4ef6"},
        {"D:\\Copias\\A\xF1o\\\r\n", L"D:\\Copias\\A\u00f1o\\"},
        {"D:\\\xC3\xB1\xF1\r\n", L"D:\\\u00c3\u00b1\u00f1"},  // one bad byte: all ANSI
        {"D:\\COPIAS\\\r\n", L"D:\\COPIAS\\"},
        {"\xEF\xBB\xBF" "D:\\A\xC3\xB1o\r\n", L"D:\\A\u00f1o"},
    };
    TempFolder dir;
    Win32Host host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The same name is rewritten each row; the file is created anew, so no earlier row's bytes
        // remain.
        const std::wstring path = dir.MakeFile(L"Merovel.ini", c.bytes);
        EXPECT_EQ(ReadAll(host, path), std::vector<std::wstring>{c.line});
    }
}

TEST(Win32HostTextFiles, LineEnds) {
    TempFolder dir;
    Win32Host host;
    // CR LF, LF and a lone CR each end one line; the doubled CR LF gives an empty line, and the
    // unterminated last line is still returned.
    const std::wstring path = dir.MakeFile(L"ends.txt", "uno\r\ndos\ntres\rcuatro\r\n\r\ncinco");
    EXPECT_EQ(ReadAll(host, path),
              (std::vector<std::wstring>{L"uno", L"dos", L"tres", L"cuatro", L"", L"cinco"}));
    // An empty file yields no lines: the first ReadLine is already past the end.
    EXPECT_EQ(ReadAll(host, dir.MakeFile(L"empty.txt", "")), std::vector<std::wstring>{});
}

TEST(Win32HostTextFiles, FileNumbers) {
    TempFolder dir;
    Win32Host host;
    const int out = host.OpenForOutput(dir[L"a.txt"]);
    const int in = host.OpenForInput(dir.MakeFile(L"b.txt", "b"));
    EXPECT_NE(out, in);
    // A number opened for output can't be read, nor one opened for input written; after CloseFile
    // the number is unknown until OpenForOutput hands it out again.
    EXPECT_EQ(ErrorOf([&] { host.ReadLine(out); }), err::kBadFileName);
    EXPECT_EQ(ErrorOf([&] { host.WriteLine(in, L"x"); }), err::kBadFileName);
    host.CloseFile(out);
    EXPECT_EQ(ErrorOf([&] { host.WriteLine(out, L"x"); }), err::kBadFileName);
    EXPECT_EQ(ErrorOf([&] { host.CloseFile(out); }), err::kBadFileName);
    EXPECT_EQ(host.OpenForOutput(dir[L"c.txt"]), out);  // its number is free again
    EXPECT_EQ(ErrorOf([&] { host.OpenForInput(dir[L"missing.txt"]); }), err::kFileNotFound);
    EXPECT_EQ(ErrorOf([&] { host.OpenForOutput(dir[L"missing\\a.txt"]); }), err::kPathNotFound);
}

TEST(Win32HostErrors, ErrorNumberFor) {
    // Several Win32 codes share one number, e.g. sharing and lock violations both give 1008 and
    // both disk-full codes give 61.
    const std::pair<DWORD, int> cases[] = {
        {ERROR_FILE_NOT_FOUND, 53},     {ERROR_PATH_NOT_FOUND, 76},  {ERROR_ACCESS_DENIED, 70},
        {ERROR_SHARING_VIOLATION, 1008}, {ERROR_LOCK_VIOLATION, 1008}, {ERROR_WRITE_PROTECT, 70},
        {ERROR_INVALID_NAME, 52},       {ERROR_BAD_PATHNAME, 52},    {ERROR_FILENAME_EXCED_RANGE, 52},
        {ERROR_DIRECTORY, 52},          {ERROR_NOT_READY, 71},       {ERROR_INVALID_DRIVE, 68},
        {ERROR_BAD_NETPATH, 68},        {ERROR_BAD_NET_NAME, 68},    {ERROR_DEV_NOT_EXIST, 68},
        {ERROR_DISK_FULL, 61},          {ERROR_HANDLE_DISK_FULL, 61}, {ERROR_ALREADY_EXISTS, 58},
        {ERROR_FILE_EXISTS, 58},        {ERROR_CRC, 57},             {ERROR_READ_FAULT, 57},
        {ERROR_WRITE_FAULT, 57},        {ERROR_GEN_FAILURE, 57},     {ERROR_IO_DEVICE, 57},
        {ERROR_NOT_ENOUGH_MEMORY, 7},   {ERROR_OUTOFMEMORY, 7},      {ERROR_TOO_MANY_OPEN_FILES, 67},
        {ERROR_HANDLE_EOF, 62},         {ERROR_INVALID_FUNCTION, 75}, {ERROR_NO_MORE_FILES, 75},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32Host::ErrorNumberFor(c.first), c.second) << "Win32 error " << c.first;
    }
    Win32Host host;
    EXPECT_EQ(host.ErrorText(70), L"Permiso denegado");
    // In use by another program, not a matter of permissions: the user is told what to do.
    EXPECT_EQ(host.ErrorText(1008),
              L"Otro programa tiene abierto el archivo: ci\u00e9rrelo y vuelva a hacer la copia de seguridad");
}

// The location lists look for folders only: what the pass tells apart as a
// missing file (53), a bad name (52) or a failed access (75) is, for a
// folder picked or typed, a path that is not there (76). Drives and access
// are said alike.
TEST(Win32HostErrors, LocationErrorForAFolderNotThereIs76) {
    // lists is what LocationErrorFor gives and pass what ErrorNumberFor gives for the same code,
    // e.g. ERROR_SHARING_VIOLATION is 70 for a location but 1008 in the pass, and ERROR_BAD_UNIT
    // 68 against 75.
    const struct {
        DWORD code;
        int lists;
        int pass;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, 76, 53},    {ERROR_PATH_NOT_FOUND, 76, 76},
        {ERROR_INVALID_NAME, 76, 52},      {ERROR_DIRECTORY, 76, 52},
        {ERROR_NO_MORE_FILES, 76, 75},     {ERROR_INVALID_FUNCTION, 76, 75},
        {ERROR_NOT_READY, 71, 71},         {ERROR_INVALID_DRIVE, 68, 68},
        {ERROR_BAD_UNIT, 68, 75},          {ERROR_DEV_NOT_EXIST, 68, 68},
        {ERROR_BAD_NETPATH, 68, 68},       {ERROR_BAD_NET_NAME, 68, 68},
        {ERROR_ACCESS_DENIED, 70, 70},     {ERROR_SHARING_VIOLATION, 70, 1008},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32Host::LocationErrorFor(c.code), c.lists) << "Win32 error " << c.code;
        EXPECT_EQ(Win32Host::ErrorNumberFor(c.code), c.pass) << "Win32 error " << c.code;
    }
}

TEST(Win32HostLocale, FormatNumber) {
    Win32Host host;
    wchar_t sep[8] = {};
    // The separator comes from the user's locale, so the expectations hold whatever grouping
    // character is set.
    ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, sep, 8), 0);
    const std::wstring s = sep;
    // Zero formats as an empty string, not as 0.
    EXPECT_EQ(host.FormatNumber(0), L"");
    EXPECT_EQ(host.FormatNumber(7), L"7");
    EXPECT_EQ(host.FormatNumber(999), L"999");
    EXPECT_EQ(host.FormatNumber(1234567), L"1" + s + L"234" + s + L"567");
    EXPECT_EQ(host.FormatNumber(5'000'000'000LL), L"5" + s + L"000" + s + L"000" + s + L"000");
    const std::wstring negative = host.FormatNumber(-1234);
    // Only the presence of a minus and of the grouped digits is checked, not where the sign sits.
    EXPECT_NE(negative.find(L'-'), std::wstring::npos) << testing::PrintToString(negative);
    EXPECT_NE(negative.find(L"1" + s + L"234"), std::wstring::npos);
}

TEST(Win32HostLocale, ToUpper) {
    Win32Host host;
    // Non-ASCII letters are raised too, while backslashes and punctuation stay as they are.
    EXPECT_EQ(host.ToUpper(L"ñandú"), L"ÑANDÚ");
    EXPECT_EQ(host.ToUpper(L"e:\\copias\\über\\"), L"E:\\COPIAS\\ÜBER\\");
    EXPECT_EQ(host.ToUpper(L""), L"");
}

TEST(Win32HostProcess, ArgumentsOf) {
    // The program name is dropped whether quoted or not, with any spaces or tabs after it; a
    // closing quote may be followed directly by the arguments, and trailing spaces are kept.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"\"C:\\Archivos de programa\\merovel.exe\" /s C:\\a\\,D:\\", L"/s C:\\a\\,D:\\"},
        {L"merovel.exe  \t/s x", L"/s x"},
        {L"\"C:\\a b\\merovel.exe\"/s x", L"/s x"},
        {L"\"C:\\a b\\merovel.exe\"", L""},
        {L"merovel.exe", L""},
        {L"merovel.exe trailing  ", L"trailing  "},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32Host::ArgumentsOf(c.first), c.second) << testing::PrintToString(c.first);
    }
}

TEST(Win32HostProcess, AppFolder) {
    Win32Host host;
    const std::wstring folder = host.AppFolder();
    ASSERT_FALSE(folder.empty());
    // No trailing backslash; the running test program is found in that folder.
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_NE(GetFileAttributesW((folder + L"\\host_tests.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace merovel
