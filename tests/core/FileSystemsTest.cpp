#include <gtest/gtest.h>

#include "helpers/FileSystems.h"

namespace merovel::test {
namespace {

// The pass and the host both decide by these: the time tolerance and the
// refusal of files of 4 GiB on the destination, the times kept in range.
TEST(FileSystems, FatAndExFatByTheirNamesInAnyCase) {
    const struct {
        const wchar_t* name;
        bool fat;        // a length in 32 bits
        bool fatFamily;  // 2-second steps and local time
    } cases[] = {
        {L"FAT", true, true},
        {L"FAT12", true, true},
        {L"FAT16", true, true},
        {L"FAT32", true, true},
        {L"fat32", true, true},
        {L"Fat16", true, true},
        {L"exFAT", false, true},
        {L"exfat", false, true},
        {L"EXFAT", false, true},
        {L"NTFS", false, false},
        {L"ReFS", false, false},
        {L"UDF", false, false},
        {L"CDFS", false, false},
        {L"FA", false, false},
        {L"exFAT32", false, false},
        {L" FAT32", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(IsFat(c.name), c.fat);
        EXPECT_EQ(IsFatFamily(c.name), c.fatFamily);
    }
}

}  // namespace
}  // namespace merovel::test
