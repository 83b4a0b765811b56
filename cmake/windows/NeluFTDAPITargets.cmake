# The imported target NeluFTDAPI::NeluFTDAPI of the Windows package: the DLL
# in bin/, the headers in include/, and the import library that the
# consumer's toolchain reads: NeluFTDAPI.lib (Microsoft's format) for Visual
# Studio and clang-cl, libNeluFTDAPI.dll.a for MinGW-w64. Paths are relative
# to this file, so the unpacked folder may be anywhere.
get_filename_component(_nelu_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET NeluFTDAPI::NeluFTDAPI)
  if(MINGW)
    set(_nelu_implib "${_nelu_prefix}/lib/libNeluFTDAPI.dll.a")
  else()
    set(_nelu_implib "${_nelu_prefix}/lib/NeluFTDAPI.lib")
  endif()
  foreach(_nelu_file "${_nelu_prefix}/bin/NeluFTDAPI.dll" "${_nelu_implib}"
                     "${_nelu_prefix}/include/NeluFTDAPI.h")
    if(NOT EXISTS "${_nelu_file}")
      set(NeluFTDAPI_FOUND FALSE)
      set(NeluFTDAPI_NOT_FOUND_MESSAGE "the package lacks ${_nelu_file}")
      return()
    endif()
  endforeach()
  add_library(NeluFTDAPI::NeluFTDAPI SHARED IMPORTED)
  set_target_properties(NeluFTDAPI::NeluFTDAPI PROPERTIES
    IMPORTED_LOCATION "${_nelu_prefix}/bin/NeluFTDAPI.dll"
    IMPORTED_IMPLIB "${_nelu_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_nelu_prefix}/include")
  unset(_nelu_implib)
  unset(_nelu_file)
endif()
unset(_nelu_prefix)
