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
