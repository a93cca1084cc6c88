# cmake -DCHECKER=<check_layers.cmake> -DWORK=<folder> -P refuse_upward.cmake
# Builds a small tree with four upward includes (dsp into engine, model into ui, ui into the
# application object, the application object into the panels) beside allowed ones, runs the
# layer check on it and passes only when the check fails on exactly those four lines.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src/dsp" "${WORK}/src/model" "${WORK}/src/engine" "${WORK}/src/ui" "${WORK}/src/app"
  "${WORK}/src/panels")
file(WRITE "${WORK}/src/dsp/upward.cpp" "#include \"dsp/fx_kinds.h\"\n#include \"audio/audio_buffer.h\"\n#include \"engine/render_graph.h\"\n")
file(WRITE "${WORK}/src/model/upward.h" "#pragma once\n#include <vector>\n#include \"dsp/fx_kinds.h\"\n#include \"ui/theme.h\"\n")
file(WRITE "${WORK}/src/engine/fine.cpp" "#include \"model/project.h\"\n")
file(WRITE "${WORK}/src/ui/fine.cpp" "#include \"ui/theme.h\"\n#include \"imgui.h\"\n")
file(WRITE "${WORK}/src/ui/upward.cpp" "#include \"ui/dock.h\"\n#include \"app/app.h\"\n")
file(WRITE "${WORK}/src/app/upward.cpp" "#include \"app/app.h\"\n#include \"ui/dock.h\"\n#include \"training/training_state.h\"\n#include \"panels/frame.h\"\n")
file(WRITE "${WORK}/src/panels/fine.cpp" "#include \"app/app.h\"\n#include \"panels/piano_roll_rules.h\"\n#include \"model/project.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECKER}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check accepted upward includes:\n${all}")
endif()
foreach(want "src/dsp/upward.cpp \\(layer dsp\\) includes engine/" "src/model/upward.h \\(layer model\\) includes ui/"
        "src/ui/upward.cpp \\(layer ui\\) includes app/" "src/app/upward.cpp \\(layer app\\) includes panels/"
        "4 upward include")
  if(NOT all MATCHES "${want}")
    message(FATAL_ERROR "missing report '${want}':\n${all}")
  endif()
endforeach()
if(all MATCHES "fine.cpp")
  message(FATAL_ERROR "an allowed include was reported:\n${all}")
endif()
file(REMOVE_RECURSE "${WORK}")
