# tavro_engine: playback on top of the project model (instance maps, render graph,
# renderer, and later the device and transport).
tavro_library(tavro_engine
  ${CMAKE_CURRENT_SOURCE_DIR}/instance_maps.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/render_graph.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/renderer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/audio_engine.cpp
)
target_link_libraries(tavro_engine PUBLIC tavro_model tavro_dsp tavro_audio)
