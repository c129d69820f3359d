/*
 * Launches the built program with a /s command line naming a source and a destination, waits for
 * its main window, and checks the title, both filled fields and several fixed labels, including
 * accented ones. It then clicks Cancel and expects the process to exit within five seconds with
 * code 2.
 */
#include <gtest/gtest.h>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace merovel::e2e {
namespace {

TEST(Startup, CommandLineFillsTheFieldsAndCancelEndsTheProgram) {
    const Workspace workspace;
    // The argument is /s, the source, one comma, then the destination, with no space after /s.
    Program program(L"/sC:\\DATOS\\,D:\\COPIAS\\", workspace.Exe());
    const HWND window = program.WaitForMainWindow();
    ASSERT_NE(window, nullptr) << "no window shown";

    EXPECT_EQ(Text(window), L"Copia de Seguridad");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TXTFIELDS_0)), L"C:\\DATOS\\");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TXTFIELDS_1)), L"D:\\COPIAS\\");
    // The source field took the focus before the window was seen.
    EXPECT_EQ(Text(GetDlgItem(window, IDC_FRMUBICACION)), L"Origen");
    // Accented texts come through the build intact.
    EXPECT_EQ(Text(GetDlgItem(window, IDC_FRMINFO)), L"Información");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_LABEL5)), L"N°Achivos:");

    ASSERT_TRUE(Click(GetDlgItem(window, IDC_CMDCANCELAR)));
    const auto exitCode = program.WaitForExit(5000);
    ASSERT_TRUE(exitCode.has_value()) << "still running after Cancel";
    EXPECT_EQ(*exitCode, 2u) << "no backup was made";
}

}  // namespace
}  // namespace merovel::e2e
