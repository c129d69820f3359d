// The same table as the scripted host's (tests/core/FakeHostTest.cpp), here
// on real folders and a real drive root.
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "host/Win32Host.h"
#include "support/HostCases.h"
#include "support/ScratchDrive.h"

namespace merovel {
namespace {

using namespace merovel::test;

// Turns the test's own attribute bits into Win32 file attributes; only read-only, hidden and
// system carry over, so whether an entry is a folder comes from e.folder alone.
DWORD Win32Attributes(int attributes) {
    DWORD bits = 0;
    if (attributes & kAttrReadOnly) bits |= FILE_ATTRIBUTE_READONLY;
    if (attributes & kAttrHidden) bits |= FILE_ATTRIBUTE_HIDDEN;
    if (attributes & kAttrSystem) bits |= FILE_ATTRIBUTE_SYSTEM;
    return bits;
}

TEST(Win32HostAgreement, AnswersTheCasesAsTheScriptedHost) {
    TempFolder dir;
    // Every entry of the shared case tree is made on disk, a folder or a one-byte file with its
    // attributes, before any case is asked.
    for (const EntrySpec& e : kCaseTree) {
        if (e.folder) {
            dir.MakeFolder(e.path, Win32Attributes(e.attributes));
        } else {
            dir.MakeFile(e.path, "x", Win32Attributes(e.attributes));
        }
    }
    Win32Host host;
    ExpectCases(host, dir.Path(), kTreeCases);

    // A folder mapped to a removable drive letter gives a real root, asked once while empty and
    // again after a file and a folder are put in it.
    const std::wstring stick = dir.MakeFolder(L"stick");
    ScratchDrive drive(stick.substr(0, stick.size() - 1), DRIVE_REMOVABLE);
    const std::wstring root = drive.Root();
    if (root.empty()) GTEST_SKIP() << "no drive letter could be defined here";
    ExpectCases(host, root, kEmptyRootCases);
    WriteBytes(root + L"file.txt", "x");
    ASSERT_TRUE(CreateDirectoryW((root + L"SUB").c_str(), nullptr));
    ExpectCases(host, root, kRootCases);
}

}  // namespace
}  // namespace merovel
