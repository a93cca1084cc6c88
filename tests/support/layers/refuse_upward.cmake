# cmake -DCHECKER=<check_layers.cmake> -DWORK=<folder> -P refuse_upward.cmake
# Builds a small tree with two upward includes (dsp into engine, model into ui) beside
# allowed ones, runs the layer check on it and passes only when the check fails on exactly
# those two lines.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src/dsp" "${WORK}/src/model" "${WORK}/src/engine" "${WORK}/src/ui")
file(WRITE "${WORK}/src/dsp/upward.cpp" "#include \"dsp/fx_kinds.h\"\n#include \"audio/audio_buffer.h\"\n#include \"engine/render_graph.h\"\n")
file(WRITE "${WORK}/src/model/upward.h" "#pragma once\n#include <vector>\n#include \"dsp/fx_kinds.h\"\n#include \"ui/theme.h\"\n")
file(WRITE "${WORK}/src/engine/fine.cpp" "#include \"model/project.h\"\n")
file(WRITE "${WORK}/src/ui/fine.cpp" "#include \"app/app.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECKER}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check accepted upward includes:\n${all}")
endif()
foreach(want "src/dsp/upward.cpp \\(layer dsp\\) includes engine/" "src/model/upward.h \\(layer model\\) includes ui/" "2 upward include")
  if(NOT all MATCHES "${want}")
    message(FATAL_ERROR "missing report '${want}':\n${all}")
  endif()
endforeach()
if(all MATCHES "fine.cpp")
  message(FATAL_ERROR "an allowed include was reported:\n${all}")
endif()
file(REMOVE_RECURSE "${WORK}")
