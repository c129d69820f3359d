#include <gtest/gtest.h>

#include "TempFolder.h"
#include "host/Win32Host.h"

namespace merovel {
namespace {

using test::NamesIn;
using test::Pattern;
using test::ReadBytes;
using test::TempFolder;

constexpr std::int64_t kOldTime = 126'938'592'001'234'567;

struct Interrupted {};

// The host with its folder snapshots on or off, and a read of the source
// that can fail all of a sudden, as a copy cut short does.
class IndexHost : public Win32Host {
public:
    explicit IndexHost(bool snapshots) { UseSnapshots(snapshots); }
    bool interrupt = false;

protected:
    unsigned long ReadSource(void* file, void* buffer, unsigned long size, unsigned long& got) override {
        if (interrupt) throw Interrupted();
        return Win32Host::ReadSource(file, buffer, size, got);
    }
};

std::int64_t FolderTime(const std::wstring& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data));
    return (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

// Another program's change that leaves the folder's time where it was, as
// one made within the same tick of the file system's clock would.
void SetFolderTime(const std::wstring& folder, std::int64_t time) {
    HANDLE dir = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(time);
    t.dwHighDateTime = static_cast<DWORD>(time >> 32);
    EXPECT_TRUE(SetFileTime(dir, nullptr, nullptr, &t));
    CloseHandle(dir);
}

class NewTargetTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        content = Pattern(2 * (1 << 20) + 123, 3);
        source = from.MakeFile(L"Datos.bin", content, FILE_ATTRIBUTE_HIDDEN);
        test::SetModifiedTime(source, kOldTime);
        target = to[L"Datos.bin"];
    }

    TempFolder from;
    TempFolder to;
    std::string content;
    std::wstring source;
    std::wstring target;
};

// As the copy pass does it: is it there? no: copy it.
TEST_P(NewTargetTest, CopyOfAMissingFile) {
    IndexHost host(GetParam());
    to.MakeFile(L"otro.txt");
    ASSERT_FALSE(host.Matches(target, kMaskNormal));
    host.CopyFile(source, target);
    EXPECT_TRUE(ReadBytes(target) == content);
    EXPECT_EQ(host.GetModifiedTime(target), kOldTime);
    EXPECT_EQ(host.GetAttributes(target) & ~kAttrArchive, kAttrHidden);
    EXPECT_EQ(NamesIn(to.Path()), (std::vector<std::wstring>{L"Datos.bin", L"otro.txt"}));
    // What this host just wrote, and only that, is now there.
    EXPECT_TRUE(host.Matches(target, kMaskAll));
    EXPECT_FALSE(host.Matches(target, kMaskNormal));  // hidden
    EXPECT_TRUE(host.Matches(to[L"OTRO.TXT"], kMaskNormal));
    EXPECT_FALSE(host.Matches(to[L"falta.bin"], kMaskAll));
}

TEST_P(NewTargetTest, InterruptedCopyOfAMissingFileLeavesNothing) {
    IndexHost host(GetParam());
    ASSERT_FALSE(host.Matches(target, kMaskNormal));
    host.interrupt = true;
    EXPECT_THROW(host.CopyFile(source, target), Interrupted);
    EXPECT_TRUE(NamesIn(to.Path()).empty());
    EXPECT_FALSE(host.Matches(target, kMaskAll));
}

// A file another program puts there after the folder was looked at.
TEST_P(NewTargetTest, NameAddedMeanwhileInOtherCase) {
    IndexHost host(GetParam());
    ASSERT_FALSE(host.Matches(target, kMaskNormal));
    const std::int64_t before = FolderTime(to.Path());
    to.MakeFile(L"DATOS.BIN", "anterior");
    SetFolderTime(to.Path(), before + 10'000'000);
    EXPECT_TRUE(host.Matches(target, kMaskNormal));

    // The same, unseen: the copy still replaces that file rather than adding a second one.
    ASSERT_FALSE(host.Matches(to[L"nuevo.bin"], kMaskNormal));
    const std::int64_t seen = FolderTime(to.Path());
    to.MakeFile(L"NUEVO.BIN", "anterior");
    SetFolderTime(to.Path(), seen);
    host.CopyFile(source, to[L"nuevo.bin"]);
    const std::vector<std::wstring> names = NamesIn(to.Path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(ReadBytes(to.Path() + names[1]) == content);
    EXPECT_EQ(host.GetModifiedTime(to[L"nuevo.bin"]), kOldTime);
}

// Answers after the folder was looked at agree with a listing, in any letter case.
TEST_P(NewTargetTest, MatchesAgreesWithListFirstInAnyCase) {
    IndexHost host(GetParam());
    to.MakeFile(L"Normal.txt");
    to.MakeFile(L"Oculto.txt", "x", FILE_ATTRIBUTE_HIDDEN);
    to.MakeFolder(L"Carpeta");
    ASSERT_FALSE(host.Matches(to[L"falta.txt"], kMaskAll));
    for (const wchar_t* name : {L"Normal.txt", L"NORMAL.TXT", L"normal.txt", L"oculto.TXT",
                                L"CARPETA", L"falta.txt", L"Falta.Txt", L"Normal.txt~1"}) {
        for (int mask : {kMaskNormal, kMaskAll}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(name))
                                            << " mask " << mask);
            EXPECT_EQ(host.Matches(to[name], mask), !host.ListFirst(to[name], mask).empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FolderSnapshots, NewTargetTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "On" : "Off";
                         });

}  // namespace
}  // namespace merovel
