find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

# liblzo2 ships no CMake package; find it by hand.
find_path(LZO2_INCLUDE_DIR lzo/lzo1x.h REQUIRED)
find_library(LZO2_LIBRARY NAMES lzo2 REQUIRED)
add_library(Nelu::lzo2 UNKNOWN IMPORTED)
set_target_properties(Nelu::lzo2 PROPERTIES
  IMPORTED_LOCATION ${LZO2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LZO2_INCLUDE_DIR})

# libgcrypt deciphers received SM4 frames on Linux (its bulk SM4 is several
# times faster than libcrypto's there); the Windows build keeps libcrypto.
set(NELU_SM4_LIBS)
if(NOT WIN32)
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  find_library(GCRYPT_LIBRARY NAMES gcrypt REQUIRED)
  add_library(Nelu::gcrypt UNKNOWN IMPORTED)
  set_target_properties(Nelu::gcrypt PROPERTIES
    IMPORTED_LOCATION ${GCRYPT_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${GCRYPT_INCLUDE_DIR})
  set(NELU_SM4_LIBS Nelu::gcrypt)
endif()

if(NELU_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NELU_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks are not built")
    set(NELU_BUILD_BENCH OFF)
  endif()
endif()
