# Shared by the MinGW-w64 toolchain files; MEROVEL_TRIPLE names the target
# (posix threads, which GoogleTest needs).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MEROVEL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEROVEL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEROVEL_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MEROVEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine, in the prefix the scripts prepare. The
# prefix and the loader are cached so that a re-configure from a bare shell
# keeps them. MEROVEL_WINE is the loader: plain "wine" where 32-bit programs
# run, Wine's 64-bit loader itself where they do not.
if(DEFINED ENV{WINEPREFIX})
  set(MEROVEL_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "Wine prefix for running built programs" FORCE)
elseif(NOT MEROVEL_WINEPREFIX)
  set(MEROVEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for running built programs")
endif()
set(MEROVEL_WINE "${MEROVEL_DEFAULT_WINE}" CACHE STRING "Wine loader for running built programs")
set(_loader)
if(IS_ABSOLUTE "${MEROVEL_WINE}")
  set(_loader WINELOADER=${MEROVEL_WINE})  # so that Wine starts child processes with it too
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${MEROVEL_WINEPREFIX} WINEARCH=${MEROVEL_WINEARCH} ${_loader}
        WINEDLLOVERRIDES=mscoree,mshtml= ${MEROVEL_WINE})
