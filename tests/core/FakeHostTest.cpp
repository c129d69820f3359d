// The scripted host must behave like the real one where the program relies on it.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "support/HostCases.h"

namespace merovel::test {
namespace {

class FakeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddDrive(L"C:");
        host.AddFolder(L"C:\\DATOS");
        host.AddFile(L"C:\\DATOS\\b.txt", "bb", 7);
        host.AddFolder(L"C:\\DATOS\\Sub");
        host.AddFile(L"C:\\DATOS\\h.txt", "h", 8, kAttrHidden | kAttrArchive);
        host.AddFile(L"C:\\DATOS\\a.doc", "a", 9, kAttrReadOnly);
        host.AddFile(L"C:\\raiz.txt", "r", 1);
    }

    // Collects a whole listing: ListFirst, then ListNext until an empty name ends it.
    std::vector<std::wstring> All(const std::wstring& path, int mask) {
        std::vector<std::wstring> names;
        for (auto name = host.ListFirst(path, mask); !name.empty(); name = host.ListNext()) {
            names.push_back(name);
        }
        return names;
    }

    FakeHost host;
};

// A path ending in a backslash lists "." and ".." first, except at a root, and then the children
// in the order they were added. kMaskNormal drops the dot entries, the folder and the hidden file.
// Case does not matter in the path.
TEST_F(FakeHostTest, ListsWithTheMaskRule) {
    using V = std::vector<std::wstring>;
    EXPECT_EQ(All(L"C:\\DATOS\\", kMaskAll), (V{L".", L"..", L"b.txt", L"Sub", L"h.txt", L"a.doc"}));
    EXPECT_EQ(All(L"c:\\datos\\", kMaskNormal), (V{L"b.txt", L"a.doc"}));
    EXPECT_EQ(All(L"C:\\", kMaskAll), (V{L"DATOS", L"raiz.txt"}));
    EXPECT_EQ(All(L"C:\\DATOS\\*.txt", kMaskAll), (V{L"b.txt", L"h.txt"}));
    // "?" matches exactly one character, so only the one-letter stems match; h.txt is then dropped
    // by the mask.
    EXPECT_EQ(All(L"C:\\DATOS\\?.*", kMaskNormal), (V{L"b.txt", L"a.doc"}));
    // A folder named without its backslash lists as itself, and only when the mask admits folders.
    EXPECT_EQ(All(L"C:\\DATOS\\SUB", kMaskAll), (V{L"Sub"}));
    EXPECT_EQ(All(L"C:\\DATOS\\SUB", kMaskNormal), V{});
    EXPECT_EQ(All(L"C:\\DATOS\\h.txt", kMaskNormal), V{});
    EXPECT_EQ(All(L"C:\\NADA\\", kMaskAll), V{});
}

// Found by fuzzing: a listed name of many stars took the listing minutes.
TEST_F(FakeHostTest, ManyStarsMatchAtOnce) {
    using V = std::vector<std::wstring>;
    const std::wstring stars(60, L'*');
    host.AddFile(L"C:\\DATOS\\" + std::wstring(40, L'x') + L".txt");
    // The "#" matches no name, so all sixty stars must fail quickly. The next pattern spreads the
    // stars around an "x" before ".t?t" and must still match the forty-x name.
    EXPECT_EQ(All(L"C:\\DATOS\\" + stars + L"#", kMaskNormal), V{});
    EXPECT_EQ(All(L"C:\\DATOS\\" + stars + L"x" + stars + L".t?t", kMaskNormal),
              (V{std::wstring(40, L'x') + L".txt"}));
    EXPECT_EQ(All(L"C:\\DATOS\\B*" + stars, kMaskNormal), V{L"b.txt"});
}

// Matches must not move the open listing's cursor. ListNext goes on from b.txt to a.doc, skipping
// Sub and h.txt under kMaskNormal.
TEST_F(FakeHostTest, MatchesLeavesTheActiveListingAlone) {
    EXPECT_EQ(host.ListFirst(L"C:\\DATOS\\", kMaskNormal), L"b.txt");
    EXPECT_TRUE(host.Matches(L"C:\\DATOS\\Sub", kMaskAll));
    EXPECT_FALSE(host.Matches(L"C:\\x\\", kMaskAll));
    EXPECT_EQ(host.ListNext(), L"a.doc");
    EXPECT_EQ(host.ListNext(), L"");
}

// The same table as the Win32 host's (tests/host/HostAgreementTest.cpp).
TEST(FakeHostAgreement, AnswersTheCasesAsTheRealHost) {
    FakeHost host;
    host.AddDrive(L"C:");
    const std::wstring base = L"C:\\CASOS\\";
    host.AddFolder(base);
    for (const EntrySpec& e : kCaseTree) {
        if (e.folder) {
            host.AddFolder(base + e.path, e.attributes);
        } else {
            // Every case file gets content "x", time 1 and the archive bit added to its listed
            // attributes.
            host.AddFile(base + e.path, "x", 1, e.attributes | kAttrArchive);
        }
    }
    ExpectCases(host, base, kTreeCases);

    // E: is checked first as an empty removable root, then again with one file and one folder.
    host.AddDrive(L"E:", kDriveRemovable);
    ExpectCases(host, L"E:\\", kEmptyRootCases);
    host.AddFile(L"E:\\file.txt", "x", 1);
    host.AddFolder(L"E:\\SUB");
    ExpectCases(host, L"E:\\", kRootCases);
}

// The copy takes the source's time 9 and its read-only attribute. It is added last in the root's
// listing, and lookups find it in any case.
TEST_F(FakeHostTest, CopiesContentTimeAndAttributes) {
    host.CopyFile(L"C:\\DATOS\\a.doc", L"C:\\copia.doc");
    EXPECT_EQ(host.Content(L"C:\\COPIA.DOC"), "a");
    EXPECT_EQ(host.Time(L"C:\\copia.doc"), 9);
    EXPECT_EQ(host.Attributes(L"C:\\copia.doc"), kAttrReadOnly);
    EXPECT_EQ(host.Entries(L"C:\\").back(), L"copia.doc");
    // A read-only copy is replaced all the same, and takes the new attributes.
    host.CopyFile(L"C:\\DATOS\\b.txt", L"C:\\copia.doc");
    EXPECT_EQ(host.Content(L"C:\\copia.doc"), "bb");
    EXPECT_EQ(host.Attributes(L"C:\\copia.doc"), kAttrArchive);
    EXPECT_THROW(host.CopyFile(L"C:\\nada.txt", L"C:\\x.txt"), HostError);
}

// MakeFolder creates one level only, so a missing parent gives kPathNotFound.
TEST_F(FakeHostTest, MakeFolderNeedsItsParent) {
    try {
        host.MakeFolder(L"C:\\NO\\NUEVA\\");
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_EQ(e.number(), err::kPathNotFound);
    }
    host.MakeFolder(L"C:\\NUEVA\\");
    EXPECT_TRUE(host.Matches(L"C:\\NUEVA\\", kMaskAll));
}

// Only calls naming b.txt count, in any case. onCall 2 skips two of them, and times 2 makes the
// third and fourth fail. The a.doc call neither counts nor fails, and CountCalls counts the failed
// calls as well.
TEST_F(FakeHostTest, InjectedFailuresCountCallsPerPath) {
    host.Fail(L"GetAttributes", 57, L"C:\\DATOS\\b.txt", 2, 2);
    EXPECT_NO_THROW(host.GetAttributes(L"C:\\DATOS\\b.txt"));
    EXPECT_NO_THROW(host.GetAttributes(L"C:\\DATOS\\a.doc"));
    EXPECT_THROW(host.GetAttributes(L"c:\\datos\\B.TXT"), HostError);
    EXPECT_THROW(host.GetAttributes(L"C:\\DATOS\\b.txt"), HostError);
    EXPECT_NO_THROW(host.GetAttributes(L"C:\\DATOS\\b.txt"));
    EXPECT_EQ(host.CountCalls(L"GetAttributes", L"C:\\DATOS\\B.TXT"), 4);
}

// Each character is written as one byte, so Ñ becomes 0xD1, and each line ends with CR LF. Reading
// past the last line throws, and so does closing the same handle twice.
TEST_F(FakeHostTest, TextFilesUseOneByteCharacters) {
    const int out = host.OpenForOutput(L"C:\\t.ini");
    host.WriteLine(out, L"D:\\A\u00d1O");
    host.CloseFile(out);
    EXPECT_EQ(host.Content(L"C:\\t.ini"), "D:\\A\xd1O\r\n");
    const int in = host.OpenForInput(L"C:\\t.ini");
    EXPECT_EQ(host.ReadLine(in), L"D:\\A\u00d1O");
    EXPECT_THROW(host.ReadLine(in), HostError);
    host.CloseFile(in);
    EXPECT_THROW(host.CloseFile(in), HostError);
}

}  // namespace
}  // namespace merovel::test
