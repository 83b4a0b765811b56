# What the Windows x64 build adds to the common build description. Included
# by the root CMakeLists.txt after the platform libraries are chosen; does
# nothing on other platforms. The sources are the same; only the platform
# files (_win.cpp) and these settings differ.
if(NOT WIN32)
  return()
endif()

# Winsock 2 for the sockets (the tick's timer queue is in kernel32).
list(APPEND NELU_PLATFORM_LIBS ws2_32)

# Test programs cross-built to run under Wine have their tests listed once
# they are built, by a bounded run of the program judged by its output
# (tests/windows/wine_run.sh), into a CTest file in the build tree: CTest
# itself starts no Wine process to learn the tests, so a Wine process that
# does not start or does not end cannot stop the whole run. Each test runs
# through the same script, which starts the program again when Wine did not
# start it, and stops a process that Wine does not end after its summary.
# A program whose tests cannot be listed gets one failing test that says so.
# Every Wine process of the build and of the tests uses the build tree's
# prefix, whatever the environment says.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(NELU_BASH bash NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(NELU_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh)
  set(NELU_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # Each retried start and each stopped process, one line each.
  set(NELU_WINE_LOG ${CMAKE_BINARY_DIR}/wine_run.log)

  # nelu_windows_list_tests(<program> <test properties...>)
  function(nelu_windows_list_tests name)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    set(tests ${dir}/${name}_tests.cmake)
    set(stamp ${dir}/${name}_tests.stamp)
    add_custom_command(OUTPUT ${stamp}
      BYPRODUCTS ${tests}
      COMMAND ${NELU_BASH} ${NELU_WINE_RUN} list ${CMAKE_CROSSCOMPILING_EMULATOR}
        ${NELU_WINE_PREFIX} ${NELU_WINE_LOG} $<TARGET_FILE:${name}> ${tests} ${stamp} ${ARGN}
      DEPENDS ${name} ${NELU_WINE_RUN}
      WORKING_DIRECTORY ${dir}
      COMMENT "Listing the tests of ${name} under Wine"
      VERBATIM)
    add_custom_target(${name}_list ALL DEPENDS ${stamp})
    set(include ${dir}/${name}_include.cmake)
    file(WRITE ${include}
      "if(EXISTS [==[${tests}]==])\n"
      "  include([==[${tests}]==])\n"
      "else()\n"
      "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  endfunction()
endif()

# Every program and the DLL in one folder, so that the programs find the DLL
# without a search path (Wine looks beside the program first).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The static libcrypto calls into the system's socket and certificate
# libraries.
if(TARGET OpenSSL::Crypto)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
endif()

# The rest needs the targets: run it once the whole build is described.
function(nelu_windows_finish)
  # NeluFTDAPI.dll (no "lib" prefix, no version in the name) with the import
  # library libNeluFTDAPI.dll.a. It exports exactly the functions that the
  # module definition lists; the version variable is not exported here.
  set_target_properties(NeluFTDAPI PROPERTIES PREFIX "" RUNTIME_OUTPUT_NAME NeluFTDAPI)
  target_link_options(NeluFTDAPI PRIVATE ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def
    -Wl,--no-undefined)
  set_property(TARGET NeluFTDAPI APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def)

  nelu_windows_package_install()
  if(TARGET nelu_test_support)
    nelu_windows_tests()
  endif()
endfunction()

# NeluFTDAPI.lib: the import library in Microsoft's format, for Visual Studio
# (and clang-cl) users, made from the module definition with llvm-dlltool.
# MinGW users link libNeluFTDAPI.dll.a, which the linker writes.
find_program(NELU_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool NO_CMAKE_FIND_ROOT_PATH)
if(NELU_LLVM_DLLTOOL)
  set(NELU_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/NeluFTDAPI.lib)
  add_custom_command(OUTPUT ${NELU_MSVC_IMPORT_LIB}
    COMMAND ${NELU_LLVM_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def
            -l ${NELU_MSVC_IMPORT_LIB}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def
    COMMENT "Import library NeluFTDAPI.lib (Microsoft's format)")
  add_custom_target(nelu_import_lib ALL DEPENDS ${NELU_MSVC_IMPORT_LIB})
  install(FILES ${NELU_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  message(STATUS "llvm-dlltool not found: no NeluFTDAPI.lib (Debian package llvm-14)")
endif()

# Programs of the Windows package besides the example clients: each one that
# this build has goes into bin/. A new tool is added here.
set(NELU_WINDOWS_PACKAGE_TOOLS nelu-gwsim nelu-catalog nelu-decode)

# What `cmake --install` adds for the Windows package (scripts/package-windows.sh):
# the tools, every example client with its sources, every public header, the
# CMake target file for Windows consumers, README-windows.txt and the message
# catalogue.
function(nelu_windows_package_install)
  set(win ${PROJECT_SOURCE_DIR}/cmake/windows)
  foreach(tool IN LISTS NELU_WINDOWS_PACKAGE_TOOLS)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  set(examples ${PROJECT_SOURCE_DIR}/examples)
  if(EXISTS ${examples}/CMakeLists.txt)
    get_property(targets DIRECTORY ${examples} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      endif()
    endforeach()
    file(GLOB sources ${examples}/*.c ${examples}/*.cpp ${examples}/*.h ${examples}/*.hpp)
    install(FILES ${sources} DESTINATION examples)
    install(FILES ${win}/examples-CMakeLists.txt DESTINATION examples RENAME CMakeLists.txt)
  endif()
  file(GLOB headers ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/*.hpp)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${win}/NeluFTDAPITargets.cmake DESTINATION ${NELU_CMAKE_DIR})
  install(FILES ${win}/README-windows.txt DESTINATION .)
  # The message catalogue: which record and fields each message takes.
  file(GLOB docs ${PROJECT_SOURCE_DIR}/docs/catalog*.md)
  install(FILES ${docs} DESTINATION doc)
endfunction()

# Test sources that do not build for Windows yet (POSIX calls or names that
# only the Linux build has): left out of their programs here until they are
# split into platform files. Paths are relative to tests/.
set(NELU_WINDOWS_PENDING_TESTS)
# Tests left out of the run by name (those added with add_test whose
# program is left out above).
set(NELU_WINDOWS_PENDING_NAMED_TESTS)

# Every test program starts Winsock for the sockets it opens before (or
# without) API_Init; the test helpers' platform pairs need Winsock too.
function(nelu_windows_tests)
  set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
  set(win_dir ${tests_dir}/windows/support)
  target_link_libraries(nelu_test_support PUBLIC ws2_32)

  set(pending)
  foreach(rel IN LISTS NELU_WINDOWS_PENDING_TESTS)
    list(APPEND pending ${tests_dir}/${rel})
  endforeach()
  file(GLOB dirs LIST_DIRECTORIES true ${tests_dir}/*)
  foreach(dir IN LISTS dirs)
    # The Windows tests check the library's own Winsock start-up.
    if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/CMakeLists.txt OR dir STREQUAL ${tests_dir}/windows)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      get_target_property(sources ${t} SOURCES)
      set(kept)
      foreach(src IN LISTS sources)
        if(NOT IS_ABSOLUTE ${src})
          set(src ${dir}/${src})
        endif()
        if(NOT src IN_LIST pending)
          list(APPEND kept ${src})
        endif()
      endforeach()
      if(NOT kept)
        # Nothing of the program builds yet: it stays out of the build, and
        # its discovered tests out of the run.
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
        if(TARGET ${t}_list)
          set_target_properties(${t}_list PROPERTIES EXCLUDE_FROM_ALL ON)
        endif()
        get_property(includes DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
        list(FILTER includes EXCLUDE REGEX "/${t}(\\[[0-9]+\\])?_include\\.cmake$")
        set_property(DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES ${includes})
        continue()
      endif()
      # C programs (the public header's own checks) take C options only
      # and start Winsock through API_Init.
      set(cxx ${kept})
      list(FILTER cxx INCLUDE REGEX "\\.cpp$")
      if(cxx)
        list(APPEND kept ${win_dir}/WinsockForTests.cpp)
      endif()
      set_property(TARGET ${t} PROPERTY SOURCES ${kept})
      target_link_libraries(${t} PRIVATE ws2_32)
    endforeach()
  endforeach()
  set(ignore)
  foreach(name IN LISTS NELU_WINDOWS_PENDING_NAMED_TESTS)
    string(APPEND ignore " [=[${name}]=]")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
    "# Written by cmake/NeluWindows.cmake: tests whose programs do not build for Windows yet.\n"
    "list(APPEND CTEST_CUSTOM_TESTS_IGNORE${ignore})\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nelu_windows_finish)
