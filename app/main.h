#pragma once

// Start-up and the message loop (app/main.cpp), declared for the tests.

namespace merovel {

class MainWindow;

// What the whole process needs before any window or drive is touched.
void StartProcess();

// Pumps messages for the window, dialog keys included, until WM_QUIT.
int RunMessageLoop(MainWindow& window);

}  // namespace merovel
