#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "host/Win32Host.h"

// Names a destination may take for another file's: an 8.3 short name, and a
// name ending in a dot or a space, which the system's usual reading trims.
// A copy goes under exactly its own name, or not at all.
namespace merovel {
namespace {

using test::ListAll;
using test::ErrorOf;
using test::NamesIn;
using test::TempFolder;

using Names = std::vector<std::wstring>;

constexpr std::int64_t kTime = 126'938'592'001'234'567;

// The \\?\ form, so that a final dot or space stays.
std::wstring Exact(const std::wstring& path) { return L"\\\\?\\" + path; }

class NameHost : public Win32Host {
public:
    explicit NameHost(bool snapshots) { UseSnapshots(snapshots); }
    // Stands for the destination's own answer when set.
    std::function<std::wstring(const std::wstring&)> reported;

protected:
    unsigned long ReportedName(const std::wstring& path, std::wstring& name) override {
        const unsigned long code = Win32Host::ReportedName(path, name);
        if (code == ERROR_SUCCESS && reported) name = reported(name);
        return code;
    }
};

// The short name the system gives a file, empty when it gives none.
std::wstring ShortNameOf(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::wstring();
    FindClose(find);
    return data.cAlternateFileName;
}

// A source file literally named like the short name of another file's copy
// (both can be in a folder of a share or of a volume without short names)
// would be written onto that copy, and the two would take turns there on
// every run. Wine gives short names to long ones too, in its own form
// (ABCD~XYZ.TXT); Windows' own form (ABCDEF~1.TXT) goes through the seam.
TEST(Names, ShortNameOfAnotherCopyIsNeverWrittenOver) {
    for (const bool throughSeam : {false, true}) {
        for (const bool snapshots : {false, true}) {
            SCOPED_TRACE(testing::Message() << (throughSeam ? "seam" : "Wine's short names")
                                            << (snapshots ? ", listed" : ""));
            TempFolder from;
            TempFolder to;
            const std::wstring copy = to.MakeFile(L"Abcdefghij.txt", "copia de Abcdefghij");
            std::wstring alias = L"ABCDEF~1.TXT";
            NameHost host(snapshots);
            if (throughSeam) {
                to.MakeFile(alias, "copia de Abcdefghij");  // the same file, as Windows sees it
                host.reported = [&](const std::wstring& name) {
                    return name == alias ? std::wstring(L"Abcdefghij.txt") : name;
                };
            } else {
                alias = ShortNameOf(copy);
                if (alias.empty()) GTEST_SKIP() << "no short names here";
            }
            const std::wstring source = from.MakeFile(alias, "otro archivo");
            ListAll(host, to.Path());
            EXPECT_EQ(ErrorOf([&] { host.CopyFile(source, to[alias]); }), err::kNameOfAnotherFile);
            EXPECT_EQ(test::ReadBytes(copy), "copia de Abcdefghij");
            EXPECT_EQ(NamesIn(to.Path()).size(), throughSeam ? 2u : 1u);
        }
    }
}

// informe, informe. and informe  are three files; read and written the usual
// way all three would be informe.
TEST(Names, NamesEndingInADotOrASpaceAreCopiedAsTheyAre) {
    const Names names = {L"informe", L"informe.", L"informe "};
    for (const bool snapshots : {false, true}) {
        SCOPED_TRACE(snapshots ? "listed" : "not listed");
        TempFolder from;
        TempFolder to;
        for (const std::wstring& name : names) {
            test::WriteBytes(Exact(from[name]), "[" + std::string(name.begin(), name.end()) + "]");
        }
        NameHost host(snapshots);
        for (int run = 0; run < 2; ++run) {
            ListAll(host, to.Path());
            Names listed;
            for (std::wstring name = host.ListFirst(from.Path(), kMaskAll); !name.empty();
                 name = host.ListNext()) {
                if (name != L"." && name != L"..") listed.push_back(name);
            }
            for (const std::wstring& name : listed) host.CopyFile(from[name], to[name]);
            EXPECT_EQ(NamesIn(to.Path()), (Names{L"informe", L"informe ", L"informe."}));
            for (const std::wstring& name : names) {
                EXPECT_EQ(test::ReadBytes(Exact(to[name])), test::ReadBytes(Exact(from[name])));
                EXPECT_EQ(host.GetFileLength(to[name]), static_cast<std::int64_t>(name.size() + 2));
            }
            // The second run replaces the copies, each with its own.
            for (const std::wstring& name : names) test::SetModifiedTime(Exact(from[name]), kTime + run);
        }
    }
}

// A volume that trims a final dot or space would put informe. under the name
// informe: another file, or at least not this one. So too where the
// destination was listed first, which sends most new names straight to
// their place, unchecked.
TEST(Names, AVolumeThatTrimsTheNameGetsNoCopy) {
    for (const bool oldCopy : {false, true}) {
        for (const bool snapshots : {false, true}) {
            SCOPED_TRACE(testing::Message() << (oldCopy ? "an old copy there" : "a new name")
                                            << (snapshots ? ", listed" : ""));
            TempFolder from;
            TempFolder to;
            const std::wstring source = Exact(from[L"informe."]);
            test::WriteBytes(source, "con punto");
            to.MakeFile(L"informe", "sin punto");
            if (oldCopy) test::WriteBytes(Exact(to[L"informe."]), "con punto, de ayer");
            NameHost host(snapshots);
            host.reported = [](std::wstring name) {
                while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
                    name.pop_back();
                }
                return name;
            };
            if (snapshots) ListAll(host, to.Path());
            EXPECT_EQ(ErrorOf([&] { host.CopyFile(from[L"informe."], to[L"informe."]); }),
                      err::kNameNotKept);
            EXPECT_EQ(test::ReadBytes(to[L"informe"]), "sin punto");
            EXPECT_EQ(NamesIn(to.Path()), oldCopy ? (Names{L"informe", L"informe."}) : Names{L"informe"});
            if (oldCopy) {
                EXPECT_EQ(test::ReadBytes(Exact(to[L"informe."])), "con punto, de ayer");
            }
        }
    }
}

}  // namespace
}  // namespace merovel
