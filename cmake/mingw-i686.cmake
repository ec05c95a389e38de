# Cross toolchain of the 32-bit Windows build: mingw-w64 for i686 with POSIX threads, tests run
# under Wine. Third-party libraries come from the prefix that scripts/build-win32 fills.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZV_MINGW_TRIPLE}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The prefix holding the libraries built for this target. Its default is found from this file's
# place in the repository, so the check builds of try_compile and the libraries' own builds
# (which have other source dirs) see the same folder as the project.
get_filename_component(_zv_repo_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZV_WIN32_DEPS "${_zv_repo_dir}/build-win32/deps/prefix"
    CACHE PATH "Third-party libraries built for 32-bit Windows (made by scripts/build-win32)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_WIN32_DEPS)

# Headers, libraries and packages only from the mingw sysroot and the prefix: never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ZV_MINGW_TRIPLE} "${ZV_WIN32_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) goes inside every binary: a Windows
# host or Wine has none of its DLLs.
# Floating point in SSE2 registers, as on x86-64: the x87 unit's 80-bit intermediates would
# round date-times and durations differently from the Linux build (every CPU that runs a
# supported Windows has SSE2).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
