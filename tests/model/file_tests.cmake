# Project files: effect-chain JSON, the writer, the reader, the project folder with
# backups and media copy. Included at the end of tests/model/CMakeLists.txt.
tavro_test(model_file_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/effect_json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_folder_test.cpp
  LIBS tavro_model)
target_include_directories(model_file_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The reader under libFuzzer (a separate clang build in the build tree), run for a fixed
# number of inputs from the golden documents and a few small seeds. Every accepted input
# must also survive a write and a second read unchanged.
include(${CMAKE_SOURCE_DIR}/tests/fuzz/TavroFuzz.cmake)
file(GLOB TAVRO_FUZZ_MODEL_SOURCES ${CMAKE_SOURCE_DIR}/src/model/*.cpp)
tavro_fuzz_test(project_reader_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/project_reader_fuzz.cpp
  SOURCES
    ${TAVRO_FUZZ_MODEL_SOURCES}
    ${CMAKE_SOURCE_DIR}/src/dsp/fx_kinds.cpp
    ${CMAKE_SOURCE_DIR}/src/dsp/instrument_kinds.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/ids.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/paths.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/text.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/platform_files.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/src
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/make_project_seeds.sh
  MAX_LEN 32768
  RUNS 40000)
