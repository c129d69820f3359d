#include <gtest/gtest.h>

#include <string>

#include "host/Win32.h"
#include "host/Win32Host.h"

namespace merovel {
namespace {

// Builds the expected form of a relative name: the current folder, always ending in a backslash,
// followed by that name.
std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    std::wstring text(folder, n);
    if (text.back() != L'\\') text += L'\\';
    return text;
}

TEST(PathForms, ExtendedPathReadsThePathAsTheSystemDoes) {
    const struct {
        const wchar_t* path;
        std::wstring extended;
    } cases[] = {
        {L"C:\\DATOS\\a.txt", L"\\\\?\\C:\\DATOS\\a.txt"},
        {L"C:\\DATOS\\", L"\\\\?\\C:\\DATOS\\"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/DATOS/a.txt", L"\\\\?\\C:\\DATOS\\a.txt"},
        {L"C:\\DATOS\\.\\X\\..\\COPIAS\\nota.", L"\\\\?\\C:\\DATOS\\COPIAS\\nota"},
        {L"C:\\DATOS\\nota. . ", L"\\\\?\\C:\\DATOS\\nota"},
        {L"\\\\SERVIDOR\\COPIAS\\a.txt", L"\\\\?\\UNC\\SERVIDOR\\COPIAS\\a.txt"},
        {L"\\\\SERVIDOR\\COPIAS\\", L"\\\\?\\UNC\\SERVIDOR\\COPIAS\\"},
        {L"datos.txt", L"\\\\?\\" + CurrentFolder() + L"datos.txt"},
        {L"\\\\?\\C:\\DATOS\\..\\a.txt", L"\\\\?\\C:\\DATOS\\..\\a.txt"},
        {L"\\\\?\\UNC\\SERVIDOR\\COPIAS\\a.txt", L"\\\\?\\UNC\\SERVIDOR\\COPIAS\\a.txt"},
        {L"\\\\.\\CON", L"\\\\.\\CON"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32Host::ExtendedPath(c.path), c.extended) << testing::PrintToString(std::wstring(c.path));
    }
}

// Plain paths are kept where the system takes them; only those past its
// limit, once read, get the extended form.
TEST(PathForms, SystemPathExtendsOnlyWhatWouldPassTheLimit) {
    // deep is 3 + 120 + 1 + 120 = 244 characters; the 13-character temporary name makes 257, which
    // is expected extended, while \..\x resolves back to a short path.
    const std::wstring deep = L"C:\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b');
    // 2 + 8 + 1 + 240 + 6 = 257 characters; its extended form drops the two leading backslashes
    // after \\?\UNC\.
    const std::wstring share = L"\\\\SERVIDOR\\" + std::wstring(240, L's') + L"\\x.txt";
    const struct {
        std::wstring path;
        std::wstring system;
    } cases[] = {
        {L"C:\\DATOS\\a.txt", L"C:\\DATOS\\a.txt"},
        {L"datos.txt", L"datos.txt"},
        {deep, deep},  // 244 characters
        {deep + L"\\~mrv1a-2.tmp", L"\\\\?\\" + deep + L"\\~mrv1a-2.tmp"},
        {deep + L"\\..\\x", deep + L"\\..\\x"},  // long as written, short once read
        {share, L"\\\\?\\UNC\\" + share.substr(2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32Host::SystemPath(c.path), c.system) << c.path.size();
    }
}

}  // namespace
}  // namespace merovel
