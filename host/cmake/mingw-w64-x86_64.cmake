# Cross-compiling the host for 64-bit Windows with mingw-w64 (Debian's -posix thread
# flavour: std::thread, std::mutex and std::jthread need it).
#   cmake -S host -B build/windows -DCMAKE_TOOLCHAIN_FILE=$PWD/host/cmake/mingw-w64-x86_64.cmake
# The Windows builds of the libraries come from scripts/windows-deps.sh, installed under
# TOLVA_WINDOWS_DEPS (build/windows-deps by default).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOLVA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED TOLVA_WINDOWS_DEPS)
  set(TOLVA_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps")
endif()
get_filename_component(TOLVA_WINDOWS_DEPS "${TOLVA_WINDOWS_DEPS}" ABSOLUTE)
set(TOLVA_WINDOWS_DEPS "${TOLVA_WINDOWS_DEPS}" CACHE PATH "Windows builds of the host's libraries")
# try_compile projects get a toolchain of their own: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVA_WINDOWS_DEPS)

# Libraries, headers and CMake packages only from the mingw-w64 sysroot and the Windows
# dependencies; programs (the Linux build tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVA_MINGW_TRIPLE} "${TOLVA_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libgcc, libstdc++, winpthread) linked in: each .exe runs on its own, on
# Windows and under Wine, with no DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests added as `add_test(COMMAND <target>)` run under Wine, in the project's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/platform/windows/with_wine.sh")
