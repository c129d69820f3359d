# Cross toolchain: 32-bit Windows with MinGW-w64 (posix threads, needed by GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine, in the prefix the scripts prepare. The
# prefix is cached so that a re-configure from a bare shell keeps it.
if(DEFINED ENV{WINEPREFIX})
  set(MEROVEL_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "Wine prefix for running built programs" FORCE)
elseif(NOT MEROVEL_WINEPREFIX)
  set(MEROVEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for running built programs")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${MEROVEL_WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= wine)
