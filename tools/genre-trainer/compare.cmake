# Runs the model generator into the build tree and compares its bytes with
# the committed model source.
execute_process(COMMAND ${GEN} --seed ${SEED} --out ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tbx_genre_model_gen failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REF} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "src/analysis/genre_model_set1.cpp is not what the generator writes; regenerate it with tbx_genre_model_gen --seed ${SEED} --out src/analysis/genre_model_set1.cpp")
endif()
