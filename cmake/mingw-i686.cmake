# Cross toolchain: 32-bit Windows with MinGW-w64, the program we ship.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MEROVEL_TRIPLE i686-w64-mingw32)
set(MEROVEL_WINEARCH win32)
set(MEROVEL_DEFAULT_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
