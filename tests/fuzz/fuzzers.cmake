# libFuzzer targets (clang): one per decoder of outside input. Configure with
#   -DNELU_FUZZ=ON -DNELU_SANITIZE=address,undefined -DCMAKE_CXX_COMPILER=clang++-14
# (scripts/fuzz.sh does this in build/fuzz). Every subsystem library is built
# with coverage instrumentation, so the fuzzers are guided by the code they
# test and not only by their own few lines.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "NELU_FUZZ needs clang")
endif()
get_property(nelu_fuzzed_libs GLOBAL PROPERTY NELU_LIBRARIES)
foreach(lib IN LISTS nelu_fuzzed_libs)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
if(TARGET nelu_gwsim)
  target_compile_options(nelu_gwsim PRIVATE -fsanitize=fuzzer-no-link)
endif()
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
if(TARGET nelu_decode)
  target_compile_options(nelu_decode PRIVATE -fsanitize=fuzzer-no-link)
else()  # the capture decoder needs libpcap
  list(FILTER fuzz_sources EXCLUDE REGEX "/fuzz_capture_decode\\.cpp$")
endif()
foreach(src IN LISTS fuzz_sources)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE nelu_core nelu_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()

# The seed generator (an ordinary program): nelu_fuzz_seeds tests/fuzz/corpus
add_executable(nelu_fuzz_seeds ${PROJECT_SOURCE_DIR}/tests/fuzz/make_seeds.cpp)
target_link_libraries(nelu_fuzz_seeds PRIVATE nelu_core nelu_warnings)
# The call-sequence and simulator fuzzers play against the simulator in the
# same process.
foreach(name fuzz_call_sequence fuzz_gwsim_requests)
  target_link_libraries(${name} PRIVATE nelu_gwsim)
endforeach()
if(TARGET fuzz_capture_decode)
  target_link_libraries(fuzz_capture_decode PRIVATE nelu_decode)
endif()
