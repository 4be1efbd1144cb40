# Cross-compiling the Windows edition with Debian's mingw-w64.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model compilers are used: the default (win32 model) ones have no
# std::mutex, which GoogleTest needs. Everything is linked statically, so rdpbatch.exe
# imports only system DLLs and needs nothing copied beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RDPBATCH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RDPBATCH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RDPBATCH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RDPBATCH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RDPBATCH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The linker leaves the PE header's time stamp at zero, so linking the same objects twice
# gives the same exe. (objcopy, which moves the debug data out of a RelWithDebInfo build's
# exe, writes SOURCE_DATE_EPOCH there, or the time of the build when that is not set.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# The program's entry point is wWinMain, which needs -municode at link time. It cannot go
# into the flags above: GoogleTest's main() and CMake's own compiler checks would then look
# for wmain. Targets with a wide entry point add it themselves.
set(RDPBATCH_WIDE_ENTRY_LINK_OPTION -municode)

# Cross-built executables (the tests) run under Wine. Debian 12 has no /usr/bin/wine64.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(RDPBATCH_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(RDPBATCH_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RDPBATCH_WINE})
  endif()
endif()
