# What the Windows x64 build adds to the common build description. Included
# by the root CMakeLists.txt after the platform libraries are chosen; does
# nothing on other platforms. The sources are the same; only the platform
# files (_win.cpp) and these settings differ.
if(NOT WIN32)
  return()
endif()

# Winsock 2 for the sockets (the tick's timer queue is in kernel32).
list(APPEND NELU_PLATFORM_LIBS ws2_32)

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
  # library libNeluFTDAPI.dll.a. It exports exactly the API_ functions that
  # the module definition lists; the version variable is not exported here.
  set_target_properties(NeluFTDAPI PROPERTIES PREFIX "" RUNTIME_OUTPUT_NAME NeluFTDAPI)
  target_link_options(NeluFTDAPI PRIVATE ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def
    -Wl,--no-undefined)
  set_property(TARGET NeluFTDAPI APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/NeluFTDAPI.def)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nelu_windows_finish)
