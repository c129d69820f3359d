/*
 * Checks that SeparaCampos on " a,b " at commas gives UBound 2.
 */
#include <gtest/gtest.h>
#include "helpers/Paths.h"
TEST(Smoke, Split) {
    std::wstring t = L" a,b ";
    auto l = merovel::SeparaCampos(t, L",");
    EXPECT_EQ(merovel::UBound(l), 2);
}
