# Tests of the child-process runner, the file dialogs and shell open.

# The child the runner tests start (argument echo, silent and flooding children with a
# grandchild, descriptor listing, long lines).
add_executable(foundation_process_child ${CMAKE_CURRENT_LIST_DIR}/process_child.cpp)
target_compile_options(foundation_process_child PRIVATE ${TAVRO_WARNINGS})

tavro_test(process_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_dialogs_test.cpp
  LIBS tavro_foundation)
add_dependencies(process_tests foundation_process_child)
target_compile_definitions(process_tests PRIVATE
  TAVRO_PROCESS_CHILD="$<TARGET_FILE:foundation_process_child>")
