# The public headers as a Visual Studio project compiles them: clang in
# Microsoft mode for x64 Windows (_MSC_VER, no __GNUC__), without any system
# header but the compiler's freestanding ones, as C99/C11 and as C++17,
# warnings as errors. A C++ header needs the C++ library, which has no
# Microsoft-mode form on this machine: those are compiled by the Windows
# build; here every public header is searched for GNU-only constructs.
#   cmake -DCLANG=<clang> -DINCLUDE_DIR=<include> -DABI_CHECK=<windows_abi_check.c>
#         -DWORK_DIR=<scratch dir> -P check_headers_msvc.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(msvc --target=x86_64-pc-windows-msvc -fms-extensions -ffreestanding -fsyntax-only
  -Wall -Wextra -pedantic -Wgnu -Werror -I${INCLUDE_DIR})

function(compile what)
  execute_process(COMMAND ${CLANG} ${msvc} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} does not compile in Microsoft mode:\n${err}")
  endif()
endfunction()

file(GLOB headers ${INCLUDE_DIR}/*.h ${INCLUDE_DIR}/*.hpp)
if(NOT headers)
  message(FATAL_ERROR "no public header in ${INCLUDE_DIR}")
endif()
# Tokens a Microsoft compiler does not know, or treats differently.
set(gnu_only "__attribute__" "__builtin_" "__extension__" "__typeof__" "typeof("
  "__PRETTY_FUNCTION__" "#include_next" "__int128" "__restrict__" "__asm__" "({")
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME)
  # Comments may name anything; only code counts.
  file(READ ${header} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" code "${text}")
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  # The visibility attribute of the non-Windows branch is the one allowed.
  string(REPLACE "__attribute__((visibility(\"default\")))" "" code "${code}")
  foreach(token IN LISTS gnu_only)
    string(FIND "${code}" "${token}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name} uses the GNU-only construct '${token}'")
    endif()
  endforeach()
  if(name MATCHES "\\.h$")
    set(tu ${WORK_DIR}/${name}.c)
    file(WRITE ${tu} "#include \"${name}\"\n#include \"${name}\"\nint nelu_header_check;\n")
    compile(${name} -x c -std=c99 ${tu})
    compile(${name} -x c++ -std=c++17 ${tu})
  endif()
endforeach()
compile(${ABI_CHECK} -x c -std=c11 ${ABI_CHECK})
compile(${ABI_CHECK} -x c++ -std=c++17 ${ABI_CHECK})
list(LENGTH headers n)
message(STATUS "${n} public headers compile in Microsoft mode")
