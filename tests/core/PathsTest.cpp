/*
 * Checks the path helpers against fixed tables of inputs and expected parts. PartesRuta and
 * SeparaCampos split text by hand and throw the overflow error past 32767 characters. TipoDrive,
 * ExisteRuta and ExisteArchivo ask a FakeHost, so each case first sets up the drives, folders and
 * files it needs. NameOf, FolderOf, IsAbsolute and UpperAscii work on the text alone.
 */
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "helpers/Paths.h"

namespace merovel::test {
namespace {

// One row of the split table. drive is "X:" wherever the path starts with no drive letter, because
// the test presets it to that value.
struct PartesRutaCase {
    const wchar_t* ruta;
    const wchar_t* carpeta;
    const wchar_t* nombre;
    const wchar_t* drive;  // starts as "X:"
};

// The folder is the text before the last backslash, and the name is the text after it. So "C:\\"
// gives folder "C:", and "\\CARTA.DOC" gives an empty folder. With no backslash at all, the whole
// text is the name.
TEST(PartesRuta, SplitsAtTheLastBackslash) {
    const PartesRutaCase cases[] = {
        {L"C:\\DATOS\\CARTA.DOC", L"C:\\DATOS", L"CARTA.DOC", L"C:"},
        {L"C:\\DATOS\\", L"C:\\DATOS", L"", L"C:"},
        {L"C:\\", L"C:", L"", L"C:"},
        {L"d:\\a\\b\\c.txt", L"d:\\a\\b", L"c.txt", L"d:"},
        {L"", L"", L"", L"X:"},
        {L"\\\\SERVER\\SHARE\\", L"\\\\SERVER\\SHARE", L"", L"X:"},
        {L"CARTA.DOC", L"", L"CARTA.DOC", L"X:"},
        {L"C:CARTA.DOC", L"", L"C:CARTA.DOC", L"C:"},
        {L"\\CARTA.DOC", L"", L"CARTA.DOC", L"X:"},
        {L"A:", L"", L"A:", L"A:"},
    };
    for (const auto& c : cases) {
        // The preset values show that carpeta and nombre are always overwritten. drive changes
        // only when the path begins with a letter and a colon, as in "C:CARTA.DOC" and "A:".
        std::wstring carpeta = L"old folder", nombre = L"old name", drive = L"X:";
        PartesRuta(c.ruta, carpeta, nombre, drive);
        EXPECT_EQ(carpeta, c.carpeta) << c.ruta;
        EXPECT_EQ(nombre, c.nombre) << c.ruta;
        EXPECT_EQ(drive, c.drive) << c.ruta;
    }
}

// The limit is on the whole path. "C:\\" takes 3 characters and the name takes the other 32764, so
// exactly 32767 passes and 32768 throws.
TEST(PartesRuta, OverflowsPast32767Characters) {
    std::wstring carpeta, nombre, drive;
    const std::wstring longest = L"C:\\" + std::wstring(32767 - 3, L'A');
    PartesRuta(longest, carpeta, nombre, drive);
    EXPECT_EQ(nombre.size(), 32764u);
    try {
        PartesRuta(longest + L"A", carpeta, nombre, drive);
        ADD_FAILURE() << "no overflow";
    } catch (const HostError& e) {
        EXPECT_EQ(e.number(), err::kOverflow);
    }
}

// The list is 1-based: element 0 is an empty placeholder, and UBound gives the last field's index.
// That index is -1 when there are no fields.
struct SeparaCase {
    const wchar_t* texto;
    const wchar_t* sep;
    std::vector<std::wstring> fields;  // 1-based fields; empty list means UBound -1
    const wchar_t* trimmed;
};

// texto is trimmed of its outer blanks in place, while blanks inside fields stay, as in "A " and "
// B". A trailing separator adds no field, but a leading one gives an empty first field. The
// two-character separator ",," never matches "A,B". Empty or all-blank text yields UBound -1.
TEST(SeparaCampos, SplitsIntoOneBasedFields) {
    const SeparaCase cases[] = {
        {L"A,,B", L",", {L"A", L"", L"B"}, L"A,,B"},
        {L"A,B,", L",", {L"A", L"B"}, L"A,B,"},
        {L",A", L",", {L"", L"A"}, L",A"},
        {L",", L",", {L""}, L","},
        {L"  A , B  ", L",", {L"A ", L" B"}, L"A , B"},
        {L"A,B", L",,", {L"A,B"}, L"A,B"},
        {L"A;B", L",", {L"A;B"}, L"A;B"},
        {L"C:\\DATOS\\,D:\\COPIAS\\,Copia de Seguridad", L",",
         {L"C:\\DATOS\\", L"D:\\COPIAS\\", L"Copia de Seguridad"},
         L"C:\\DATOS\\,D:\\COPIAS\\,Copia de Seguridad"},
        {L"", L",", {}, L""},
        {L"    ", L",", {}, L""},
    };
    for (const auto& c : cases) {
        std::wstring texto = c.texto;
        const Lista list = SeparaCampos(texto, c.sep);
        EXPECT_EQ(texto, c.trimmed) << c.texto;
        EXPECT_EQ(UBound(list), c.fields.empty() ? -1 : static_cast<int>(c.fields.size()))
            << c.texto;
        if (list.empty()) continue;
        EXPECT_EQ(list[0], L"") << c.texto;
        EXPECT_EQ(Lista(list.begin() + 1, list.end()), c.fields) << c.texto;
    }
}

// A 32767-character text with no separator is one field, so UBound is 1. One more character throws
// kOverflow.
TEST(SeparaCampos, OverflowsPast32767Characters) {
    std::wstring longest(32767, L'a');
    EXPECT_EQ(UBound(SeparaCampos(longest, L",")), 1);
    std::wstring tooLong(32768, L'a');
    try {
        SeparaCampos(tooLong, L",");
        ADD_FAILURE() << "no overflow";
    } catch (const HostError& e) {
        EXPECT_EQ(e.number(), err::kOverflow);
    }
}

// Each row uses a new host so no earlier drive type remains. The unknown type, the no-root type
// and the undefined 7 all give an empty description.
TEST(TipoDrive, DescribesTheHostAnswer) {
    const struct {
        int type;
        const wchar_t* description;
    } cases[] = {
        {kDriveUnknown, L""},          {kDriveNoRoot, L""},
        {kDriveRemovable, L"Removable drive"}, {kDriveFixed, L"Fixed drive"},
        {kDriveRemote, L"Network drive"},      {kDriveCdRom, L"CD-ROM drive"},
        {kDriveRamDisk, L"RAM-disk"},          {7, L""},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.SetDriveType(L"E:", c.type);
        EXPECT_EQ(TipoDrive(host, L"E:"), c.description) << c.type;
    }
}

// An empty designator reaches GetDriveType as an empty path, and the host answers for the current
// drive, E:. Q: was never added, so its description is empty.
TEST(TipoDrive, EmptyDesignatorAsksForTheCurrentDrive) {
    FakeHost host;
    host.AddDrive(L"C:", kDriveFixed);
    host.AddDrive(L"E:", kDriveCdRom);
    host.SetCurrentFolder(L"E:\\");
    EXPECT_EQ(TipoDrive(host, L""), L"CD-ROM drive");
    EXPECT_EQ(host.calls.back().op, L"GetDriveType");
    EXPECT_EQ(host.calls.back().path, L"");
    EXPECT_EQ(TipoDrive(host, L"Q:"), L"");
}

// ExisteRuta is true for any entry the host matches, including roots and a folder named without
// its backslash. ExisteArchivo is true for a plain file, or for a folder path ending in a
// backslash that lists one. Hidden and system files, empty folders and bare folder names give
// false.
TEST(Existe, RutaSeesEverythingArchivoOnlyNormalFiles) {
    FakeHost host;
    host.AddDrive(L"C:");
    host.AddDrive(L"D:");
    host.AddFolder(L"C:\\DATOS");
    host.AddFolder(L"C:\\VACIA");
    host.AddFile(L"C:\\DATOS\\plain.txt");
    host.AddFile(L"C:\\DATOS\\hidden.txt", "", 1, kAttrHidden);
    host.AddFile(L"C:\\DATOS\\system.sys", "", 1, kAttrSystem);
    const struct {
        const wchar_t* path;
        bool ruta;
        bool archivo;
    } cases[] = {
        {L"C:\\DATOS\\", true, true},
        {L"C:\\VACIA\\", true, false},  // only its "." and ".." entries
        {L"C:\\DATOS", true, false},
        {L"C:\\DATOS\\plain.txt", true, true},
        {L"C:\\DATOS\\PLAIN.TXT", true, true},
        {L"C:\\DATOS\\hidden.txt", true, false},
        {L"C:\\DATOS\\system.sys", true, false},
        {L"C:\\DATOS\\missing.txt", false, false},
        {L"C:\\NADA\\", false, false},
        {L"D:\\", true, false},  // an empty root lists nothing, yet it is there
        {L"C:\\", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExisteRuta(host, c.path), c.ruta) << c.path;
        EXPECT_EQ(ExisteArchivo(host, c.path), c.archivo) << c.path;
    }
}

// A path's name and folder as the host takes them apart: either separator,
// a drive with no folder, a share; and what names its place in full.
TEST(PathParts, NameFolderAndWhetherAbsolute) {
    // Unlike PartesRuta, the folder here keeps its trailing separator, and "/" counts as a
    // separator. A path is absolute only with a drive and a separator, or as a share:
    // "C:carta.doc" and "\\DATOS\\a.txt" are not.
    const struct {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* folder;
        bool absolute;
    } cases[] = {
        {L"C:\\DATOS\\carta.doc", L"carta.doc", L"C:\\DATOS\\", true},
        {L"C:/DATOS/carta.doc", L"carta.doc", L"C:/DATOS/", true},
        {L"C:\\DATOS\\", L"", L"C:\\DATOS\\", true},
        {L"C:carta.doc", L"carta.doc", L"C:", false},
        {L"carta.doc", L"carta.doc", L"", false},
        {L"\\\\SERVIDOR\\Copias\\a.txt", L"a.txt", L"\\\\SERVIDOR\\Copias\\", true},
        {L"\\DATOS\\a.txt", L"a.txt", L"\\DATOS\\", false},
        {L"", L"", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameOf(c.path), c.name) << c.path;
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(IsAbsolute(c.path), c.absolute) << c.path;
    }
    // ASCII only: a name's other letters are the host's to case.
    EXPECT_EQ(UpperAscii(L"exFAT con1 \u00e1"), L"EXFAT CON1 \u00e1");
}

}  // namespace
}  // namespace merovel::test
