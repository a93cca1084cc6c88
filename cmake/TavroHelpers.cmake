# Helpers shared by every CMakeLists of the project.

# Warnings for our own code only (third-party targets keep their own flags).
set(TAVRO_WARNINGS -Wall -Wextra -Wshadow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # -Wrestrict is off: GCC 12 reports false overlaps inside std::string's own inlined code.
  list(APPEND TAVRO_WARNINGS -Wno-restrict)
endif()

# tavro_library(<target> FOLDER <folder> SOURCES <files...>): the static library of one
# subsystem, whose sources live in src/<folder>/.
# Headers are included as "<folder>/<file>.h". Each library publishes an include root of
# its own that holds only its folder (<build>/include_roots/<folder>/<folder> links to
# src/<folder>), and sees the roots of the libraries it links; so a library can include
# itself and the layers below it, and an include that points upward does not compile.
function(tavro_library target)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES" ${ARGN})
  if(NOT L_FOLDER)
    message(FATAL_ERROR "tavro_library(${target}): FOLDER is required")
  endif()
  set(root "${CMAKE_BINARY_DIR}/include_roots/${L_FOLDER}")
  if(NOT EXISTS "${root}/${L_FOLDER}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${L_FOLDER}" "${root}/${L_FOLDER}" SYMBOLIC)
  endif()
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC "${root}")
  target_compile_options(${target} PRIVATE ${TAVRO_WARNINGS})
endfunction()

# tavro_test(<name> SOURCES <files...> LIBS <targets...> [ALLOC_GUARD] [UI] [RUN_SERIAL])
# One GoogleTest binary; its tests are listed one by one in ctest.
# ALLOC_GUARD links the counting operator new/delete used to prove real-time code
# allocates nothing. UI links the Xvfb/SDL2/OpenGL fixture.
function(tavro_test name)
  cmake_parse_arguments(T "ALLOC_GUARD;UI;RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVRO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavro_test_support GTest::gtest GTest::gmock)
  if(T_ALLOC_GUARD)
    target_link_libraries(${name} PRIVATE tavro_alloc_guard)
  endif()
  if(T_UI)
    target_link_libraries(${name} PRIVATE tavro_ui_fixture)
  endif()
  target_compile_definitions(${name} PRIVATE
    TAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TAVRO_TSAN)
    # ThreadSanitizer runs the code several times slower: the heaviest tests (the mastering
    # judgements, the generated command lines) need more than the release build's limit there.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(TAVRO_SANITIZE)
    # System libraries below SDL (D-Bus, Mesa) keep allocations until exit.
    list(APPEND props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  endif()
  if(TAVRO_TSAN)
    # Reports from inside Mesa's software GL driver are not ours (see tests/tsan.supp).
    list(APPEND props ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endif()
  if(T_RUN_SERIAL OR T_UI)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# tavro_bench(<name> SOURCES <files...> LIBS <targets...>): a Google Benchmark program.
function(tavro_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVRO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE TAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
