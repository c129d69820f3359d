/*
 * Tests how Win32Host lists folders: ListFirst starts a listing of a path under an attribute mask
 * and returns its first name, ListNext returns each further one, and an empty name ends it;
 * Matches answers whether that listing would find anything. The fixture builds a folder holding
 * plain, read-only, hidden, system and hidden-system files, a subfolder, an empty folder and a
 * hidden folder. The tests check which mask shows which entries, that one listing runs at a time,
 * that missing paths answer empty rather than fail, and that Matches agrees with ListFirst for
 * every path and mask, on drive roots and non-code-page names as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TempFolder.h"
#include "host/Win32Host.h"
#include "support/ScratchDrive.h"

namespace merovel {
namespace {

using test::ScratchDrive;
using test::TempFolder;

constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;

// normal.txt, readonly.txt, hidden.txt, system.txt, hidsys.txt, sub\inner.txt,
// an empty folder and a hidden folder.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.MakeFile(L"normal.txt");
        dir.MakeFile(L"readonly.txt", "x", FILE_ATTRIBUTE_READONLY);
        dir.MakeFile(L"hidden.txt", "x", kHidden);
        dir.MakeFile(L"system.txt", "x", kSystem);
        dir.MakeFile(L"hidsys.txt", "x", kHidden | kSystem);
        dir.MakeFolder(L"sub");
        dir.MakeFile(L"sub\\inner.txt");
        dir.MakeFolder(L"empty");
        dir.MakeFolder(L"hiddensub", kHidden);
        dir.MakeFile(L"hiddensub\\inner.txt");
    }

    // Gathers a whole listing and sorts it, so the order the file system returns names in does not
    // matter; the loop relies on an empty name meaning the end.
    std::vector<std::wstring> ListAll(const std::wstring& path, int mask) {
        std::vector<std::wstring> names;
        for (std::wstring name = host.ListFirst(path, mask); !name.empty(); name = host.ListNext()) {
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder dir;
    Win32Host host;
};

TEST_F(ListingTest, MaskSelectsHiddenSystemAndFolders) {
    const std::vector<std::wstring> files = {L"normal.txt", L"readonly.txt"};
    struct Case {
        int mask;
        std::vector<std::wstring> extra;
    };
    // Read-only files show under every mask; 2 adds hidden files, 4 system ones, 16 folders with
    // "." and "..", and 22 is 2 + 4 + 16. hidsys.txt needs both bits, so it shows under 6 but not
    // under 2 or 4, and hiddensub needs both hidden and folder bits, so only 22 shows it.
    const Case cases[] = {
        {0, {}},
        {2, {L"hidden.txt"}},
        {4, {L"system.txt"}},
        {6, {L"hidden.txt", L"hidsys.txt", L"system.txt"}},
        {16, {L".", L"..", L"empty", L"sub"}},
        {22, {L".", L"..", L"empty", L"hidden.txt", L"hiddensub", L"hidsys.txt", L"sub",
              L"system.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::vector<std::wstring> expected = files;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListAll(dir.Path(), c.mask), expected);
    }
    // A path without a trailing backslash names entries, never lists inside a folder.
    EXPECT_EQ(ListAll(dir[L"sub"], 22), std::vector<std::wstring>{L"sub"});
    // A wildcard matches names inside the folder, and mask 0 still drops the hidden and system
    // .txt files.
    EXPECT_EQ(ListAll(dir[L"*.txt"], 0), files);
    // A hidden file named exactly is still filtered out by mask 0.
    EXPECT_EQ(ListAll(dir[L"hidden.txt"], 0), std::vector<std::wstring>{});
}

TEST_F(ListingTest, OneListingAtATime) {
    // With no listing started ListNext answers empty instead of failing.
    EXPECT_EQ(host.ListNext(), L"");  // none started

    EXPECT_EQ(host.ListFirst(dir.Path(), 0), L"normal.txt");
    // A new listing replaces the first one.
    EXPECT_EQ(host.ListFirst(dir[L"sub\\"], 0), L"inner.txt");
    // Once a listing is over, each further ListNext keeps answering empty.
    EXPECT_EQ(host.ListNext(), L"");
    EXPECT_EQ(host.ListNext(), L"");

    // Existence tests in between, answered either way, leave the listing where it was.
    std::vector<std::wstring> names{host.ListFirst(dir.Path(), 0)};
    // Matches calls, true or false, between ListFirst and ListNext must not disturb the listing
    // under way: the names gathered afterwards still come out as the two plain files.
    EXPECT_TRUE(host.Matches(dir[L"sub\\"], 22));
    EXPECT_TRUE(host.Matches(dir[L"*.txt"], 0));
    EXPECT_FALSE(host.Matches(dir[L"missing*"], 22));
    for (std::wstring name = host.ListNext(); !name.empty(); name = host.ListNext()) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"normal.txt", L"readonly.txt"}));
}

TEST_F(ListingTest, MissingEntriesAreNoError) {
    // A missing file, a missing folder, a file inside a missing folder and a file used as a folder
    // all answer empty; an empty folder under mask 0 does too, since "." and ".." need the folder
    // bit.
    EXPECT_EQ(host.ListFirst(dir[L"missing.txt"], 22), L"");
    EXPECT_EQ(host.ListFirst(dir[L"missing\\"], 22), L"");
    EXPECT_EQ(host.ListFirst(dir[L"missing\\x.txt"], 22), L"");
    EXPECT_EQ(host.ListFirst(dir[L"normal.txt\\"], 22), L"");
    EXPECT_EQ(host.ListFirst(dir[L"empty\\"], 0), L"");
}

// Keeps either what was found or the HostError number, so Matches and ListFirst can be compared on
// both.
struct Outcome {
    bool found = false;
    int error = 0;
};

template <class F>
Outcome OutcomeOf(F&& f) {
    Outcome o;
    try {
        o.found = f();
    } catch (const HostError& e) {
        o.error = e.number();
    }
    return o;
}

// The existence test answers from attributes where it can; it must agree with a listing.
TEST_F(ListingTest, MatchesAgreesWithListFirst) {
    struct Case {
        const wchar_t* path;
        bool normal;  // expected with mask 0
        bool all;     // expected with mask 22
    };
    // "sub" without a backslash names the folder itself and needs the folder bit, while "sub\\"
    // lists inside it and finds inner.txt under mask 0; "hiddensub\\" is found under mask 0 for
    // the same reason, and "empty\\" only under a mask that shows "." and "..".
    const Case cases[] = {
        {L"sub", false, true},
        {L"sub\\", true, true},
        {L"sub\\.", false, true},
        {L"empty\\", false, true},
        {L"hiddensub\\", true, true},
        {L"hiddensub", false, true},
        {L"normal.txt", true, true},
        {L"readonly.txt", true, true},
        {L"hidden.txt", false, true},
        {L"system.txt", false, true},
        {L"missing.txt", false, false},
        {L"missing\\", false, false},
        {L"missing\\x.txt", false, false},
        {L"*.txt", true, true},
        {L"hid*.txt", false, true},
        {L"*.zzz", false, false},
        {L"normal.txt\\", false, false},
        {L"normal.txt\\x", false, false},
        {L"", true, true},  // the fixture folder itself, with its backslash
    };
    for (const Case& c : cases) {
        const std::wstring path = dir[c.path];
        // Agreement is checked under every mask; the table's answers only under 0 and 22.
        for (int mask : {0, 2, 4, 6, 16, 22}) {
            SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(path)
                                            << " mask " << mask);
            const Outcome fast = OutcomeOf([&] { return host.Matches(path, mask); });
            const Outcome listed = OutcomeOf([&] { return !host.ListFirst(path, mask).empty(); });
            EXPECT_EQ(fast.error, listed.error);
            EXPECT_EQ(fast.found, listed.found);
            if (mask == 0) {
                EXPECT_EQ(fast.found, c.normal);
            } else if (mask == 22) {
                EXPECT_EQ(fast.found, c.all);
            }
        }
    }
    EXPECT_TRUE(host.Matches(L"C:\\", 22));
    EXPECT_FALSE(host.ListFirst(L"C:\\", 22).empty());
}

TEST_F(ListingTest, NamesOutsideTheCodePage) {
    const std::wstring greek = dir.MakeFolder(L"Ελληνικά");
    test::WriteBytes(greek + L"文件.txt", "datos");
    // The path from MakeFolder ends in a backslash, so this lists inside the folder.
    EXPECT_EQ(host.ListFirst(greek, 0), L"文件.txt");
    EXPECT_TRUE(host.Matches(greek + L"文件.txt", 0));
}

// A new memory stick: its root lists nothing, yet a backup may go there
// without being asked to create it.
TEST_F(ListingTest, EmptyDriveRootExists) {
    const std::wstring stick = dir.MakeFolder(L"stick");
    ScratchDrive drive(stick.substr(0, stick.size() - 1), DRIVE_REMOVABLE);
    const std::wstring root = drive.Root();
    if (root.empty()) GTEST_SKIP() << "no drive letter could be defined here";

    EXPECT_EQ(host.GetDriveType(root.substr(0, 2)), kDriveRemovable);
    EXPECT_EQ(host.ListFirst(root, 22), L"");
    // An empty root lists nothing even under mask 22, as it has no "." or ".." entries, yet
    // Matches still finds it with the folder bit; under mask 0 it is not found.
    EXPECT_TRUE(host.Matches(root, 22));
    EXPECT_FALSE(host.Matches(root, 0));
    EXPECT_FALSE(host.Matches(root + L"file.txt", 22));

    test::WriteBytes(root + L"file.txt", "x");
    EXPECT_EQ(host.ListFirst(root, 0), L"file.txt");
    EXPECT_TRUE(host.Matches(root, 0));
    EXPECT_TRUE(host.Matches(root + L"file.txt", 0));
}

TEST(Win32HostDrives, DriveTypes) {
    Win32Host host;
    EXPECT_EQ(host.GetDriveType(L"C:"), kDriveFixed);
    EXPECT_EQ(host.GetDriveType(L"C:\\"), kDriveFixed);
    const DWORD used = GetLogicalDrives();
    // Looks from Y down to D for a letter GetLogicalDrives marks as unused; the first one found
    // must answer that there is no root, and if every letter is taken nothing is checked.
    for (wchar_t c = L'Y'; c >= L'D'; --c) {
        if ((used & (1u << (c - L'A'))) == 0) {
            EXPECT_EQ(host.GetDriveType(std::wstring{c, L':'}), kDriveNoRoot);
            break;
        }
    }
}

}  // namespace
}  // namespace merovel
