# Runs a machine headless until it halts, captures its screen, and compares the text
# capture with a golden file. Variables: HEADLESS, VM, OUT (PNG path), GOLDEN.
# When the firmware's screen changes on purpose, copy ${OUT}.txt over the golden file.
execute_process(COMMAND ${HEADLESS} ${VM} --until-halt --timeout 120 --screen ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zel-headless exited with ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.txt ${GOLDEN} RESULT_VARIABLE differs)
if(differs)
  file(READ ${OUT}.txt got)
  file(READ ${GOLDEN} want)
  message(FATAL_ERROR "screen differs from ${GOLDEN}\n--- captured:\n${got}\n--- expected:\n${want}")
endif()
