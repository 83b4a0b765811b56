# Installs the build into a fresh prefix, then builds the example clients
# against it through find_package(NeluFTDAPI) and through pkg-config, and
# runs the C++ client of each against the installed simulator.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Unspecified)

# The programs, headers and example sources a user gets.
foreach(f bin/nelu-gwsim bin/nelu-catalog include/NeluFTDAPI.h include/NeluFTDAPI.hpp
    include/NeluFTDCatalog.h share/NeluFTDAPI/examples/trading_client.c
    share/NeluFTDAPI/examples/trading_client.cpp share/NeluFTDAPI/examples/CMakeLists.txt
    share/NeluFTDAPI/catalog.json share/doc/NeluFTDAPI/catalog.md
    share/NeluFTDAPI/wireshark/nelu_ftd.lua share/NeluFTDAPI/wireshark/nelu_ftd_tables.lua
    share/NeluFTDAPI/wireshark/README.md)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND ${prefix}/bin/nelu-catalog 3 OUTPUT_VARIABLE catalog RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT catalog MATCHES "NELU_PID_ORDER_INSERT")
  message(FATAL_ERROR "the installed nelu-catalog does not work: ${rc}\n${catalog}")
endif()

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${EXAMPLE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
# The installed examples with their own build description.
run(${CMAKE_COMMAND} -S ${prefix}/share/NeluFTDAPI/examples -B ${WORK_DIR}/examples -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
run(${RUN_CLIENT} ${prefix}/bin/nelu-gwsim ${WORK_DIR}/examples/trading_client_cpp
    ${WORK_DIR}/run-find-package)

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
find_program(CXX NAMES c++ g++ REQUIRED)
file(GLOB_RECURSE pcfile ${prefix}/*/NeluFTDAPI.pc)
get_filename_component(pcdir "${pcfile}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs NeluFTDAPI
  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know NeluFTDAPI")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -std=c99 -D_POSIX_C_SOURCE=200809L -D_DEFAULT_SOURCE ${EXAMPLE} ${flags} -lpthread
    -o ${WORK_DIR}/client_pkgconfig)
# C++17, with the library's directory as the program's RUNPATH.
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir NeluFTDAPI
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
run(${CXX} -std=c++17 ${EXAMPLE_CPP} ${flags} -Wl,-rpath,${libdir} -lpthread
    -o ${WORK_DIR}/client_cpp_pkgconfig)
run(${RUN_CLIENT} ${prefix}/bin/nelu-gwsim ${WORK_DIR}/client_cpp_pkgconfig
    ${WORK_DIR}/run-pkg-config)
message(STATUS "examples built with find_package and with pkg-config, and run")
