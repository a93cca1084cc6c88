# Pitch library, tune effect and instrument engine tests (included by tests/dsp/CMakeLists.txt).
set(_pitch_dir ${CMAKE_CURRENT_LIST_DIR})

tavro_test(dsp_pitch_tests
  SOURCES ${_pitch_dir}/pitch_track_test.cpp
          ${_pitch_dir}/pitch_scale_test.cpp
          ${_pitch_dir}/pitch_notes_test.cpp
          ${_pitch_dir}/pitch_shifter_test.cpp
  LIBS tavro_dsp
  ALLOC_GUARD)
target_include_directories(dsp_pitch_tests PRIVATE ${_pitch_dir})

tavro_test(dsp_tune_fx_tests
  SOURCES ${_pitch_dir}/tune_fx_test.cpp
  LIBS tavro_dsp
  ALLOC_GUARD)
target_include_directories(dsp_tune_fx_tests PRIVATE ${_pitch_dir})

tavro_test(dsp_instrument_tests
  SOURCES ${_pitch_dir}/instrument_engine_test.cpp
  LIBS tavro_dsp
  ALLOC_GUARD)
target_include_directories(dsp_instrument_tests PRIVATE ${_pitch_dir})
