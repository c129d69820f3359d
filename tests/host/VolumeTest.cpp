// What the Win32 host tells of a destination's room and of a source folder's spelling.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TempFolder.h"
#include "host/Win32.h"
#include "host/Win32Host.h"

namespace merovel::test {
namespace {

TEST(Volumes, FreeBytesAreTheCallersAndAMissingFolderCannotSay) {
    TempFolder temp;
    Win32Host host;
    const std::int64_t told = host.FreeBytes(temp.Path());
    ULARGE_INTEGER callers{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(temp.Path().c_str(), &callers, nullptr, nullptr));
    const auto direct = static_cast<std::int64_t>(callers.QuadPart);
    EXPECT_GT(told, 0);
    // Other programs write meanwhile: the two answers are close, not equal.
    EXPECT_LT(told > direct ? told - direct : direct - told, std::int64_t{64} << 20);
    EXPECT_THROW(host.FreeBytes(temp[L"no-existe\\"]), HostError);
}

// Under Wine the upper-cased path is found too, but by a search of every
// folder along it; the stored spelling is what the pass asks with, every
// name of it, the long ones too (GetLongPathNameW leaves those as typed).
TEST(Volumes, AFolderIsSpelledAsItIsStored) {
    TempFolder temp;
    temp.MakeFolder(L"Datos");
    temp.MakeFolder(L"Datos\\Fotos");
    Win32Host host;
    const std::wstring asked = host.ToUpper(temp.Path() + L"Datos\\Fotos\\");
    const std::wstring stored = host.StoredSpelling(asked);
    EXPECT_EQ(host.ToUpper(stored), asked);
    EXPECT_EQ(stored, temp.Path() + L"Datos\\Fotos\\");
    EXPECT_THROW(host.StoredSpelling(temp[L"NO-EXISTE\\"]), HostError);
}

}  // namespace
}  // namespace merovel::test
