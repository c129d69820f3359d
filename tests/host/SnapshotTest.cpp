#include <gtest/gtest.h>
#include <cwctype>

#include "TempFolder.h"
#include "host/Win32Host.h"

// The host answers a pass's questions about the files of a folder it has
// listed from that listing. These tests hold those answers to the file
// system's, also when another program changes the folder meanwhile.

namespace merovel {
namespace {

using test::ListAll;
using test::TempFolder;

constexpr std::int64_t kTime = 126'938'592'001'234'567;

class SnapshotHost : public Win32Host {
public:
    explicit SnapshotHost(bool snapshots) { UseSnapshots(snapshots); }
};

// The host looks at a folder's time at most once per clock tick, by
// GetTickCount64: waited for on that clock, which may lag a sleep's (Wine
// moves it only when its server wakes).
void NextTick() {
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start <= Win32Host::kFolderLookMs) Sleep(1);
}

TEST(Snapshots, ListedAnswersAreTheFileSystemsInAnySpelling) {
    TempFolder folder;
    folder.MakeFile(L"Normal.txt", "12345");
    folder.MakeFile(L"Oculto.txt", "x", FILE_ATTRIBUTE_HIDDEN);
    folder.MakeFile(L"Sistema.sys", "xy", FILE_ATTRIBUTE_SYSTEM);
    folder.MakeFile(L"Lectura.txt", "xyz", FILE_ATTRIBUTE_READONLY);
    folder.MakeFile(L"Año.txt", std::string(70000, 'a'));
    folder.MakeFolder(L"Carpeta");
    test::SetModifiedTime(folder[L"Normal.txt"], kTime);

    SnapshotHost listed(true);
    SnapshotHost plain(false);
    ListAll(listed, folder.Path());
    std::wstring upper = folder.Path();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));

    for (const std::wstring& base : {folder.Path(), upper}) {
        for (const wchar_t* name : {L"Normal.txt", L"NORMAL.TXT", L"oculto.txt", L"Sistema.sys",
                                    L"Lectura.txt", L"AÑO.TXT", L"Carpeta", L"Falta.txt"}) {
            const std::wstring path = base + name;
            SCOPED_TRACE(testing::PrintToString(path));
            for (int mask : {kMaskNormal, kMaskAll}) {
                EXPECT_EQ(listed.Matches(path, mask), plain.Matches(path, mask)) << mask;
            }
            if (!plain.Matches(path, kMaskAll)) {
                EXPECT_THROW(listed.GetModifiedTime(path), HostError);
                continue;
            }
            EXPECT_EQ(listed.GetAttributes(path) & ~kAttrArchive,
                      plain.GetAttributes(path) & ~kAttrArchive);
            EXPECT_EQ(listed.GetModifiedTime(path), plain.GetModifiedTime(path));
            if (std::wstring(name) != L"Carpeta") {
                EXPECT_EQ(listed.GetFileLength(path), plain.GetFileLength(path));
            }
        }
    }
}

// Another program adds, removes or renames files in the destination while
// the pass runs: the answers follow within a clock tick, so a removed target
// is copied again and an added one is never overwritten unseen.
TEST(Snapshots, ChangesByAnotherProgramShowWithinATick) {
    TempFolder folder;
    folder.MakeFile(L"a.txt");
    folder.MakeFile(L"b.txt");
    SnapshotHost host(true);
    // The second name asked for reads the folder.
    ASSERT_TRUE(host.Matches(folder[L"a.txt"], kMaskNormal));
    ASSERT_TRUE(host.Matches(folder[L"b.txt"], kMaskNormal));
    ASSERT_FALSE(host.Matches(folder[L"c.txt"], kMaskNormal));

    ASSERT_TRUE(DeleteFileW(folder[L"a.txt"].c_str()));
    folder.MakeFile(L"c.txt");
    NextTick();
    EXPECT_FALSE(host.Matches(folder[L"a.txt"], kMaskNormal));
    EXPECT_TRUE(host.Matches(folder[L"c.txt"], kMaskNormal));
    EXPECT_THROW(host.GetModifiedTime(folder[L"a.txt"]), HostError);

    ASSERT_TRUE(MoveFileW(folder[L"b.txt"].c_str(), folder[L"d.txt"].c_str()));
    NextTick();
    EXPECT_FALSE(host.Matches(folder[L"b.txt"], kMaskNormal));
    EXPECT_TRUE(host.Matches(folder[L"d.txt"], kMaskNormal));
}

// A folder taken away is missed at the next tick, snapshot or not.
TEST(Snapshots, AFolderTakenAwayIsMissing) {
    TempFolder parent;
    const std::wstring folder = parent.MakeFolder(L"destino") + L"\\";
    parent.MakeFile(L"destino\\a.txt");
    parent.MakeFile(L"destino\\b.txt");
    SnapshotHost host(true);
    ASSERT_TRUE(host.Matches(folder, kMaskAll));
    ASSERT_TRUE(host.Matches(folder + L"a.txt", kMaskNormal));
    ASSERT_TRUE(host.Matches(folder + L"b.txt", kMaskNormal));
    ASSERT_TRUE(MoveFileW(parent[L"destino"].c_str(), parent[L"movido"].c_str()));
    NextTick();
    EXPECT_FALSE(host.Matches(folder, kMaskAll));
    EXPECT_FALSE(host.Matches(folder + L"a.txt", kMaskNormal));
}

// The host's own copies keep the snapshot true without reading the folder
// again: what it wrote is there, with the source's time.
TEST(Snapshots, OwnCopiesKeepTheAnswersTrue) {
    TempFolder from;
    TempFolder to;
    for (const wchar_t* name : {L"uno.txt", L"dos.txt", L"tres.txt"}) {
        test::SetModifiedTime(from.MakeFile(name, "contenido"), kTime);
    }
    to.MakeFile(L"dos.txt", "anterior");
    SnapshotHost host(true);
    ListAll(host, from.Path());
    for (const wchar_t* name : {L"uno.txt", L"dos.txt", L"tres.txt"}) {
        const std::wstring target = to[name];
        if (!host.Matches(target, kMaskNormal) ||
            host.GetModifiedTime(target) != host.GetModifiedTime(from[name])) {
            host.CopyFile(from[name], target);
        }
        EXPECT_TRUE(host.Matches(target, kMaskNormal));
        EXPECT_EQ(host.GetModifiedTime(target), kTime);
        EXPECT_EQ(test::ReadBytes(target), "contenido");
    }
    EXPECT_EQ(test::NamesIn(to.Path()),
              (std::vector<std::wstring>{L"dos.txt", L"tres.txt", L"uno.txt"}));
}

// A file's time changes and its folder's does not: the listing is behind,
// as NTFS's entry of a file held open for writing is. The listed answer
// stands for the pass's listing; the stored time is the file's own.
TEST(Snapshots, StoredTimeIsTheFilesOwnWhateverTheListingSays) {
    TempFolder folder;
    folder.MakeFile(L"correo.pst", "correo");
    test::SetModifiedTime(folder[L"correo.pst"], kTime);
    SnapshotHost host(true);
    ListAll(host, folder.Path());
    ASSERT_EQ(host.GetModifiedTime(folder[L"correo.pst"]), kTime);

    test::SetModifiedTime(folder[L"correo.pst"], kTime + 10'000'000);
    ASSERT_EQ(host.GetModifiedTime(folder[L"correo.pst"]), kTime) << "the listing is not kept";
    EXPECT_EQ(host.GetStoredTime(folder[L"correo.pst"]), kTime + 10'000'000);
    EXPECT_EQ(test::ErrorOf([&] { host.GetStoredTime(folder[L"falta.pst"]); }), err::kFileNotFound);
}

// A file symbolic link: its own entry has its own time and no length; a copy
// of it gets the file it leads to, and is compared with that file's.
TEST(Snapshots, ALinkAnswersForTheFileItLeadsTo) {
    TempFolder folder;
    folder.MakeFile(L"destino.txt", "lo que el enlace alcanza");
    test::SetModifiedTime(folder[L"destino.txt"], kTime);
    if (!CreateSymbolicLinkW(folder[L"enlace.txt"].c_str(), folder[L"destino.txt"].c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "no symbolic links here: " << GetLastError();
    }
    // Wine 8 makes a link that leads nowhere, or one it follows itself.
    WIN32_FILE_ATTRIBUTE_DATA own;
    if (!GetFileAttributesExW(folder[L"enlace.txt"].c_str(), GetFileExInfoStandard, &own) ||
        (own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        !GetFileAttributesExW(folder[L"destino.txt"].c_str(), GetFileExInfoStandard, &own)) {
        GTEST_SKIP() << "no file symbolic link as Windows makes one here";
    }
    SnapshotHost host(true);
    ListAll(host, folder.Path());
    EXPECT_EQ(host.GetStoredTime(folder[L"enlace.txt"]), kTime);
    EXPECT_EQ(host.GetFileLength(folder[L"enlace.txt"]), 24);
}

}  // namespace
}  // namespace merovel
