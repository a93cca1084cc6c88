# libFuzzer targets, run by the normal test suite for a fixed number of inputs.
#
# tavro_fuzz_test(<name>
#   ENTRY <file with LLVMFuzzerTestOneInput>
#   SOURCES <the project sources the entry needs, .c and .cpp>
#   [INCLUDES <include folders>] [DEFINES <compile definitions>] [LIBS <system libraries, as -l names>]
#   [SEEDS <script that writes seed inputs into the folder given as its argument>]
#   [RUNS <inputs, default 5000>] [MAX_LEN <bytes, default 8192>] [TIMEOUT <seconds, default 900>])
#
# Adds a ctest test <name> that runs tests/fuzz/run_fuzzer.sh: it configures and builds
# the entry with the sources as a separate clang project (tests/fuzz/project, with
# AddressSanitizer and UndefinedBehaviorSanitizer) under
# <build>/fuzz/<name>, makes the seed corpus and runs the fuzzer with -runs=<RUNS>.
# Without clang the test reports itself skipped. With -DTAVRO_FUZZ=ON and clang as the
# compiler of the main build, the same fuzzer is also an ordinary target <name>_fuzzer
# for longer sessions by hand.

set(TAVRO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tavro_fuzz_test name)
  cmake_parse_arguments(F "" "ENTRY;SEEDS;RUNS;MAX_LEN;TIMEOUT" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 5000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 8192)
  endif()
  if(NOT F_TIMEOUT)
    # The clang build of the entry and its sources runs inside the test: on a machine whose
    # every core is busy it alone can take minutes, while the fuzzing itself stops after
    # -max_total_time (run_fuzzer.sh). The limit is there to catch a hang, not to time the build.
    set(F_TIMEOUT 900)
  endif()
  set(args --name ${name} --work ${CMAKE_BINARY_DIR}/fuzz/${name} --runs ${F_RUNS} --max-len ${F_MAX_LEN})
  if(F_SEEDS)
    list(APPEND args --seeds ${F_SEEDS})
  endif()
  foreach(dir ${F_INCLUDES})
    list(APPEND args --include ${dir})
  endforeach()
  foreach(def ${F_DEFINES})
    list(APPEND args --define ${def})
  endforeach()
  foreach(lib ${F_LIBS})
    list(APPEND args --lib ${lib})
  endforeach()
  add_test(NAME ${name}
    COMMAND bash ${TAVRO_FUZZ_DIR}/run_fuzzer.sh ${args} -- ${F_ENTRY} ${F_SOURCES})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${F_TIMEOUT} SKIP_RETURN_CODE 77 LABELS fuzz PROCESSORS 4)

  if(TAVRO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name}_fuzzer ${F_ENTRY} ${F_SOURCES})
    target_include_directories(${name}_fuzzer PRIVATE ${F_INCLUDES})
    target_compile_definitions(${name}_fuzzer PRIVATE ${F_DEFINES})
    set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined)
    target_compile_options(${name}_fuzzer PRIVATE ${sanitizers} -g)
    target_link_options(${name}_fuzzer PRIVATE ${sanitizers})
    foreach(src ${F_SOURCES})
      if(src MATCHES "miniaudio_impl\\.c$")
        set_source_files_properties(${src} TARGET_DIRECTORY ${name}_fuzzer PROPERTIES COMPILE_OPTIONS -fwrapv)
      endif()
    endforeach()
    target_link_libraries(${name}_fuzzer PRIVATE Threads::Threads m ${CMAKE_DL_LIBS} ${F_LIBS})
  endif()
endfunction()
