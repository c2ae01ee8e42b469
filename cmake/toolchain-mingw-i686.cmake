# Cross-compiles for 32-bit Windows with MinGW-w64 (the posix thread flavour, which GoogleTest
# needs). Programs and DLLs carry the compiler's own run-time libraries statically, so nothing
# but Windows' system DLLs, "v60runx.dll" and the driver DLLs must be found when they run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Test programs run under Wine (tests/windows/run-wine-tests.sh gives them a prefix of their own).
find_program(DYNFILE_WINE wine)
if(DYNFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DYNFILE_WINE})
endif()
