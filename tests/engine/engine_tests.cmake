# Playback: instance maps, render graph and renderer.
tavro_test(render_tests ALLOC_GUARD
  SOURCES render_graph_test.cpp renderer_test.cpp
  LIBS tavro_engine)

# The live engine's callback and transport, driven period by period without a device.
tavro_test(live_engine_tests ALLOC_GUARD
  SOURCES live_engine_test.cpp
  LIBS tavro_engine)
