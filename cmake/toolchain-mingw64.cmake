# Cross-compiling the Windows x64 build on Debian with mingw-w64 (posix thread
# model: the win32 model of GCC 12 has no std::mutex or std::thread).
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DNELU_WIN_PREFIX=<deps>
# NELU_WIN_PREFIX is where scripts/windows-deps.sh installed the static
# LZO, libcrypto and GoogleTest (it prints the path).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NELU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NELU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NELU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NELU_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${NELU_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${NELU_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# The prefix of the cross-built dependencies; kept in the cache so that the
# compiler checks (which re-read this file) see it too.
set(NELU_WIN_PREFIX "$ENV{NELU_WIN_PREFIX}" CACHE PATH "Prefix of the Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NELU_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${NELU_MINGW_TRIPLE} ${NELU_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtimes: the programs and the DLL need no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Tests and tools run under Wine's 64-bit loader.
find_program(NELU_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT NELU_WINE64)
  find_program(NELU_WINE64 NAMES wine64 wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NELU_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NELU_WINE64})
endif()
