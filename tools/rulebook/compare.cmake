# Runs the generator into the build tree and compares its bytes with the
# committed rulebook.
execute_process(COMMAND ${GEN} --book ${BOOK} --out ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tbx_rulebook_gen failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REF} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "resources/rules.json is not what the book generates; regenerate it with tbx_rulebook_gen --book tools/rulebook/book --out resources/rules.json")
endif()
