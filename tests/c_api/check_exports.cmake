# The public header, the export list (cmake/NeluFTDAPI.def) and a built
# library must name the same exports: nothing internal leaks, nothing declared
# is missing, nothing listed is undeclared.
#   cmake -DHEADER=<NeluFTDAPI.h> -DDEF=<NeluFTDAPI.def> -DMODE=<mode> -DLIB=<file>
#         -DTOOL=<program> -P check_exports.cmake
# Without MODE only the header and the list are compared.
# MODE  elf     LIB is the Linux shared library, read with TOOL (nm -D)
#       dll     LIB is NeluFTDAPI.dll, its export table read with TOOL (llvm-readobj)
#       implib  LIB is an import library (Microsoft's or MinGW's), read with
#               TOOL (llvm-nm); with -DREADOBJ=<llvm-readobj> -DDLL_NAME=<dll>
#               it must be in Microsoft's format and every import name DLL_NAME.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/NeluExports.cmake)

nelu_read_exports(${DEF} listed)
nelu_header_exports(${HEADER} functions variables)

# Compares two lists of names; fails with both differences.
function(expect_same what_a a what_b b)
  set(only_a ${a})
  set(only_b ${b})
  if(b)
    list(REMOVE_ITEM only_a ${b})
  endif()
  if(a)
    list(REMOVE_ITEM only_b ${a})
  endif()
  if(only_a OR only_b)
    message(FATAL_ERROR "${what_a} and ${what_b} differ:\n"
      "  only in ${what_a}: ${only_a}\n  only in ${what_b}: ${only_b}")
  endif()
endfunction()

# The header and the list: the same functions, and the 41 API_ ones among them.
expect_same("the header's functions" "${functions}" "${DEF}" "${listed}")
set(api ${listed})
list(FILTER api INCLUDE REGEX "^API_")
list(LENGTH api napi)
if(NOT napi EQUAL 41)
  message(FATAL_ERROR "${DEF} lists ${napi} API_ functions, not 41")
endif()
expect_same("the header's variables" "${variables}" "the Linux-only data exports"
  "${NELU_POSIX_DATA_EXPORTS}")

if(NOT MODE)
  return()
endif()
if(NOT DEFINED TOOL_ARGS)
  if(MODE STREQUAL "elf")
    set(TOOL_ARGS -D --defined-only)
  elseif(MODE STREQUAL "dll")
    set(TOOL_ARGS --coff-exports)
  endif()
endif()
execute_process(COMMAND ${TOOL} ${TOOL_ARGS} ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIB}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")

set(exported)
set(expected ${listed})
if(MODE STREQUAL "elf")
  # nm -D --defined-only: "<address> <type> <name>"
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(APPEND expected ${NELU_POSIX_DATA_EXPORTS})
elseif(MODE STREQUAL "dll")
  # llvm-readobj --coff-exports: one "Name: <name>" per export.
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *Name: (.+)$")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
elseif(MODE STREQUAL "implib")
  # llvm-nm: an import library defines __imp_<name> for each import.
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] __imp_([^ ]+)$")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(READOBJ)
    # Microsoft's short import format (as llvm-dlltool writes it): one
    # import-file member per function, each naming DLL_NAME.
    execute_process(COMMAND ${READOBJ} --coff-imports ${LIB} OUTPUT_VARIABLE objs
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${READOBJ} failed on ${LIB}")
    endif()
    string(REPLACE "\n" ";" objs "${objs}")
    set(file "")
    set(members 0)
    foreach(line IN LISTS objs)
      if(line MATCHES "^File: (.+)$")
        set(file ${CMAKE_MATCH_1})
      elseif(line MATCHES "^Format: COFF-import-file$")
        math(EXPR members "${members} + 1")
        if(NOT file STREQUAL DLL_NAME)
          message(FATAL_ERROR "an import of ${LIB} names the DLL '${file}', not ${DLL_NAME}")
        endif()
      endif()
    endforeach()
    list(LENGTH listed nlisted)
    if(NOT members EQUAL nlisted)
      message(FATAL_ERROR "${LIB} has ${members} short import members for ${nlisted} exports")
    endif()
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
list(REMOVE_DUPLICATES exported)
expect_same("${LIB}" "${exported}" "${DEF}" "${expected}")
list(LENGTH exported n)
message(STATUS "${n} exports in ${LIB} agree with ${DEF} and ${HEADER}")
