# Builds the API reference afresh with the test's Doxyfile (warnings fail the
# run), then checks what it holds.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(warnings "")
if(EXISTS ${OUT}/warnings.log)
  file(READ ${OUT}/warnings.log warnings)
endif()
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen failed (${rc}):\n${warnings}\n${out}\n${err}")
endif()
execute_process(COMMAND ${PYTHON} ${CHECK} ${OUT} ${DEF} ${HEADER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the API reference is incomplete")
endif()
