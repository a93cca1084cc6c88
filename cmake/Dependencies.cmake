# Targets for the dependencies. Debian 12 packages come through find_package/pkg-config;
# imgui and miniaudio are the Debian 13 sources that scripts/setup unpacks into third_party/.

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

set(_imgui "${TAVRO_THIRD_PARTY}/imgui")
set(_miniaudio "${TAVRO_THIRD_PARTY}/miniaudio")
if(NOT EXISTS "${_imgui}/imgui.h" OR NOT EXISTS "${_miniaudio}/miniaudio.h")
  message(FATAL_ERROR "imgui or miniaudio is missing under ${TAVRO_THIRD_PARTY}: run scripts/setup first")
endif()

# SDL2's config on Debian exports SDL2::SDL2; make sure it exists.
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${SDL2_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES "${SDL2_LIBRARIES}")
endif()

# Dear ImGui 1.90.1 with stdlib helpers, FreeType font loading and the SDL2 + OpenGL3 back-ends.
add_library(imgui STATIC
  ${_imgui}/imgui.cpp
  ${_imgui}/imgui_draw.cpp
  ${_imgui}/imgui_tables.cpp
  ${_imgui}/imgui_widgets.cpp
  ${_imgui}/imgui_demo.cpp
  ${_imgui}/misc/cpp/imgui_stdlib.cpp
  ${_imgui}/misc/freetype/imgui_freetype.cpp
  ${_imgui}/backends/imgui_impl_sdl2.cpp
  ${_imgui}/backends/imgui_impl_opengl3.cpp
  ${CMAKE_SOURCE_DIR}/deps/imgui_item_hooks.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/backends ${_imgui}/misc/cpp ${_imgui}/misc/freetype
  ${CMAKE_SOURCE_DIR}/deps)
# The item hooks let a program walk find the labelled items it clicks (src/ui/item_probe.h);
# they cost nothing while no handler is installed.
target_compile_definitions(imgui PUBLIC IMGUI_ENABLE_FREETYPE IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(imgui PUBLIC SDL2::SDL2 OpenGL::GL Freetype::Freetype ${CMAKE_DL_LIBS})

# miniaudio: one translation unit holds the implementation (WAV, FLAC and MP3 decoders included).
add_library(miniaudio STATIC ${CMAKE_SOURCE_DIR}/deps/miniaudio_impl.c)
target_include_directories(miniaudio SYSTEM PUBLIC ${_miniaudio})
target_link_libraries(miniaudio PUBLIC Threads::Threads m ${CMAKE_DL_LIBS})
# Its FLAC and ADPCM predictors use signed arithmetic that damaged files can overflow; in
# this unit such overflow wraps (giving wrong samples from a wrong file) instead of being
# undefined behaviour.
target_compile_options(miniaudio PRIVATE -fwrapv)

# VST3 interface definitions from juce-modules-source-data (only pluginterfaces is used).
find_path(TAVRO_VST3_SDK_DIR pluginterfaces/base/funknown.h
  PATHS /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
  NO_DEFAULT_PATH REQUIRED)
add_library(vst3_interfaces STATIC
  ${TAVRO_VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp
  ${CMAKE_SOURCE_DIR}/deps/vst3_iids.cpp)
target_include_directories(vst3_interfaces SYSTEM PUBLIC ${TAVRO_VST3_SDK_DIR})
target_link_libraries(vst3_interfaces PUBLIC ${CMAKE_DL_LIBS})

# The three UI fonts, copied from the installed Debian packages into the build tree's
# assets/fonts under the names the program loads. No font binary is kept in the repository.
set(TAVRO_FONT_DIR "${CMAKE_BINARY_DIR}/assets/fonts")
set(_font_pairs
  "/usr/share/fonts/opentype/inter/Inter-Regular.otf|Inter-Regular.ttf"
  "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf|Inter-SemiBold.ttf"
  "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf|JetBrainsMono-Medium.ttf")
set(_font_outputs)
foreach(pair ${_font_pairs})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 src)
  list(GET parts 1 dst)
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "Font ${src} is missing: run scripts/setup (fonts-inter, fonts-jetbrains-mono)")
  endif()
  add_custom_command(OUTPUT "${TAVRO_FONT_DIR}/${dst}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRO_FONT_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${TAVRO_FONT_DIR}/${dst}"
    DEPENDS "${src}" VERBATIM)
  list(APPEND _font_outputs "${TAVRO_FONT_DIR}/${dst}")
endforeach()
add_custom_target(tavro_fonts ALL DEPENDS ${_font_outputs})

# The licence texts of the components the About dialog lists, beside the program in the
# build tree's "licenses" folder: the Debian packages' copyright files, the UI library's own
# licence file, and the licence section at the end of the audio library's single header.
set(TAVRO_LICENSE_DIR "${CMAKE_BINARY_DIR}/licenses")
set(_license_pairs
  "${CMAKE_SOURCE_DIR}/third_party/imgui/LICENSE.txt|Dear-ImGui.txt"
  "/usr/share/doc/libsdl2-2.0-0/copyright|SDL2.txt"
  "/usr/share/doc/nlohmann-json3-dev/copyright|nlohmann-json.txt"
  "/usr/share/doc/fonts-inter/copyright|Inter.txt"
  "/usr/share/doc/fonts-jetbrains-mono/copyright|JetBrains-Mono.txt")
set(_license_outputs)
foreach(pair ${_license_pairs})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 src)
  list(GET parts 1 dst)
  if(EXISTS "${src}")
    add_custom_command(OUTPUT "${TAVRO_LICENSE_DIR}/${dst}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRO_LICENSE_DIR}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${TAVRO_LICENSE_DIR}/${dst}"
      DEPENDS "${src}" VERBATIM)
    list(APPEND _license_outputs "${TAVRO_LICENSE_DIR}/${dst}")
  else()
    message(WARNING "Licence text ${src} is missing: run scripts/setup")
  endif()
endforeach()
set(_ma_header "${CMAKE_SOURCE_DIR}/third_party/miniaudio/miniaudio.h")
if(EXISTS "${_ma_header}")
  file(READ "${_ma_header}" _ma_text)
  string(FIND "${_ma_text}" "This software is available as a choice of the following licenses" _ma_at)
  if(_ma_at GREATER -1)
    string(SUBSTRING "${_ma_text}" ${_ma_at} -1 _ma_license)
    file(WRITE "${TAVRO_LICENSE_DIR}/miniaudio.txt" "${_ma_license}")
  endif()
endif()
add_custom_target(tavro_licenses ALL DEPENDS ${_license_outputs})
