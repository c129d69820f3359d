# Cross toolchain: 64-bit Windows with MinGW-w64, for testing on machines that
# run no 32-bit code. Debian's "wine" wrapper takes the 32-bit loader whenever
# wine32 is installed, so the 64-bit loader is called directly.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MEROVEL_TRIPLE x86_64-w64-mingw32)
set(MEROVEL_WINEARCH win64)
set(MEROVEL_DEFAULT_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
