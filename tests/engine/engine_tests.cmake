# Playback: instance maps, render graph and renderer.
tavro_test(render_tests ALLOC_GUARD
  SOURCES render_graph_test.cpp renderer_test.cpp
  LIBS tavro_engine)
